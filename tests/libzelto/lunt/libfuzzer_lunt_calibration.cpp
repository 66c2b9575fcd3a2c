// Coverage-guided: the LirvanLunt corrections reader and the binary
// firing-time reader. Whatever corrections are accepted must write back
// byte for byte and decode a packet of either side to finite points within
// one turn; accepted firing times must be finite and at most 65535 us.
#include <zelto/lirvan_lunt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Builds one packet of 12 header bytes, two 387-byte blocks (3 bytes of azimuth, then 128 units of
// 3) and 40 closing bytes, 826 in all.
std::vector<std::uint8_t> packet(int side)
{
    std::vector<std::uint8_t> p(2 * (128 * 3 + 3) + 52, 0);
    // Bytes 6 and 7 must agree with the 128 channels and 2 blocks that size the buffer.
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = 7, p[6] = 128, p[7] = 2, p[9] = 4, p[10] = 1;
    for (int b = 0; b < 2; ++b) {
        std::uint8_t* block = p.data() + 12 + b * (128 * 3 + 3);
        // The second block gets 61000, which still fits in 16 bits.
        zelto::storeLE16(block, std::uint16_t(1000 + 60000 * b));
        // Distances run from 1000 to 1127; a zero would make the decoder skip the coordinates.
        for (unsigned i = 0; i < 128; ++i)
            zelto::storeLE16(block + 3 + 3 * i, std::uint16_t(1000 + i));
    }
    std::uint8_t* tail = p.data() + 12 + 2 * (128 * 3 + 3) + 4;
    tail[10] = std::uint8_t(side);
    zelto::storeLE16(tail + 18, std::uint16_t(-8000));
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once and shared by all runs, while the calibration is new each time, so no accepted
    // input leaks into the next.
    static const auto base = std::make_unique<zelto::LirvanLuntCorrections>();
    static const std::vector<std::uint8_t> packets[2] = {packet(0), packet(1)};
    auto c = std::make_unique<zelto::LirvanLuntCalibration>();
    if (zelto::LirvanLunt::parseCorrections(data, size, *base, c->corrections)) {
        std::vector<std::uint8_t> written;
        // Sizes are compared first, so std::equal cannot read past the input.
        if (!zelto::LirvanLunt::writeCorrections(c->corrections, written) || written.size() != size ||
            !std::equal(written.begin(), written.end(), data))
            std::abort();
        // By the formula in lunt_before.h, speed -8000 gives 8000 * 1e-9 / 8 = 1e-6, so 600000
        // shifts azimuth by 0.6 degrees; odd times are negated there, hence the opposite sign.
        c->firetimes.firetime_correction = true;
        c->firetimes.firetime_even.fill(600000.f);
        c->firetimes.firetime_odd.fill(-600000.f);
        zelto::LirvanLuntStatus status;
        for (const auto& p : packets)
            zelto::LirvanLuntModel::decode(*c, status, p.data(), std::uint32_t(p.size()), 0,
                                           [](int, int, const zelto::LirvanLuntPointInfo& q) {
                                               // The negated comparisons also catch NaN, and
                                               // exactly 360 aborts.
                                               if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
                                                   !(q.azimuthCalib >= 0.0f) || !(q.azimuthCalib < 360.0f))
                                                   std::abort();
                                           });
    }
    // The same bytes go to the second reader whether or not the first accepted them.
    std::array<float, zelto::LirvanLunt::kMaxChannels> even{}, odd{};
    if (zelto::LirvanLunt::parseFiretimes(data, size, even, odd))
        for (std::size_t i = 0; i < even.size(); ++i)
            if (!(even[i] >= 0.f && even[i] <= 65535.f) || !(odd[i] >= 0.f && odd[i] <= 65535.f))
                std::abort();
    return 0;
}
