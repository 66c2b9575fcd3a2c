/*
 * Fills packets with zeros and then writes the fields a decoder or check looks at, so a test can
 * patch single bytes of the returned vector afterwards. The date is fixed to the second that kT0s
 * names, which lets expected times be written as kT0s plus the microseconds.
 */
#pragma once
// LirvanSuvo datagrams built byte by byte from the layout, for the tests of
// the decoder and of the stack.
#include <zelto/lirvan_suvo.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace zelto::test::suvo {

struct Channel {
    std::uint16_t distance = 0; // 4 mm units
    std::uint8_t reflectivity = 0;
    std::uint8_t confidence = 0; // 2 bits
};

// 2021-03-04 05:06:07 UTC plus `micros`.
inline std::vector<std::uint8_t> suvoPacket(std::uint8_t type, std::uint16_t azimuth, std::uint32_t micros,
                                     const std::vector<Channel>& channels = {}, std::uint8_t minor = 8)
{
    std::vector<std::uint8_t> p(LirvanSuvo::kPacketSize, 0);
    p[0] = 0xEE;
    p[1] = 0xFF;
    p[2] = 1;
    p[3] = minor;
    p[5] = type;
    const std::uint8_t cal[] = {121, 3, 4, 5, 6, 7};
    std::copy(std::begin(cal), std::end(cal), p.begin() + 6);
    storeLE32(p.data() + 12, micros);
    storeLE16(p.data() + 16, azimuth);
    std::uint32_t confidence = 0;
    // Channels beyond the given ones stay zero, and those past sixteen are ignored. A unit takes
    // three bytes, so channel 15 ends at byte 65, just before the confidence word.
    for (std::size_t c = 0; c < channels.size() && c < 16; ++c) {
        storeLE16(p.data() + 18 + 3 * c, channels[c].distance);
        p[20 + 3 * c] = channels[c].reflectivity;
        confidence |= std::uint32_t(channels[c].confidence & 3) << (2 * c);
    }
    storeLE32(p.data() + 66, confidence);
    return p;
}

inline std::vector<std::uint8_t> shortPacket(std::uint8_t minor = 8)
{
    std::vector<std::uint8_t> p(LirvanSuvo::kShortSize, 0);
    p[0] = 0xEE;
    p[1] = 0xFF;
    p[2] = 1;
    p[3] = minor;
    return p;
}

constexpr std::int64_t kT0s = 1614834367; // 2021-03-04 05:06:07 UTC

} // namespace zelto::test::suvo
