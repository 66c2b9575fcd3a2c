// Coverage-guided: the LirvanHulo binary corrections reader and the channel
// configuration reader. Whatever corrections are accepted must write back
// byte for byte and decode a 4.9 packet to finite points within one turn.
#include <zelto/lirvan_hulo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A one-block 4.9 datagram of 1,148 bytes with three-byte units. Distances run from 1,000 to 1,359
// units of 4 mm, none zero, since a zero distance yields no position and would leave the finite
// check nothing to test.
std::vector<std::uint8_t> packet()
{
    std::vector<std::uint8_t> p(360 * 3 + 3 + 65, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = 9, p[8] = 1, p[9] = 1, p[10] = 4, p[11] = 1;
    zelto::storeLE16(p.data() + 13, 9000);
    for (unsigned i = 0; i < 360; ++i)
        zelto::storeLE16(p.data() + 16 + 3 * i, std::uint16_t(1000 + i));
    return p;
}

void exercise(const std::uint8_t* data, std::size_t size)
{
    static const auto base = std::make_unique<zelto::LirvanHuloCorrections>();
    static const std::vector<std::uint8_t> p = packet();
    // The record holds two adjust tables of 120,000 entries, so it lives on the heap.
    auto c = std::make_unique<zelto::LirvanHuloCalibration>();
    if (!zelto::LirvanHulo::parseCorrections(data, size, *base, c->corrections))
        return;
    std::vector<std::uint8_t> written;
    // Length is compared first, so std::equal cannot read past the input.
    if (!zelto::LirvanHulo::writeCorrections(c->corrections, written) || written.size() != size ||
        !std::equal(written.begin(), written.end(), data))
        std::abort();
    zelto::LirvanHuloStatus status;
    // Mode 2 takes the uncalibrated angles, mode 0 the calibrated ones.
    for (std::uint8_t mode : {0, 2}) {
        status.currentMode = mode;
        zelto::LirvanHuloModel::decode(*c, status, p.data(), std::uint32_t(p.size()), 0,
                                       [](int, int, const zelto::LirvanHuloPointInfo& q) {
                                           // The range tests are negated so that NaN, which fails
                                           // every comparison, also aborts.
                                           if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
                                               !(q.azimuthCalib >= 0.0f) || !(q.azimuthCalib < 360.0f))
                                               std::abort();
                                       });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise(data, size);
    zelto::LirvanHuloChannelConfig config;
    std::vector<int> channels;
    if (zelto::LirvanHulo::parseChannelConfig(std::string(reinterpret_cast<const char*>(data), size), config, channels)) {
        zelto::LirvanHuloChannelConfig back;
        std::vector<int> again;
        // Import takes lower-case delimiters and CRLF, which export does not reproduce, so the
        // parsed tables are compared and not the text.
        if (!zelto::LirvanHulo::parseChannelConfig(zelto::LirvanHulo::writeChannelConfig(config), back, again) ||
            back.table != config.table || again != channels)
            std::abort();
    }
    return 0;
}
