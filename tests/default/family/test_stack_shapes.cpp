/*
 * Makes the datagrams of the wide variant, whose laser count needs two bytes.
 */
#include "test_stack_shapes.h"

namespace zelto::nimbulo {

std::vector<std::uint8_t> testWidePacket(std::uint16_t azimuth, std::uint64_t timeUs, std::uint16_t lasers,
                                         std::uint8_t blocks)
{
    std::vector<std::uint8_t> p(TestModelWideTraits::kLength, 0);
    p[0] = 0xEE;
    p[1] = 0xFF;
    p[2] = 'W';
    storeLE16(p.data() + 4, azimuth);
    storeLE16(p.data() + 6, lasers);
    storeLE64(p.data() + 8, timeUs);
    // The laser count fills bytes 6 and 7, so the blocks follow the time.
    p[16] = blocks;
    return p;
}

} // namespace zelto::nimbulo
