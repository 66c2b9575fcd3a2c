// Coverage-guided: the LirvanFenn binary corrections reader. Each input is
// read as it is and once more refitted to the size its header announces, so
// mutations of the header reach every layout. Whatever is accepted must
// write back byte for byte and decode a packet of each version to finite
// points within one turn.
#include <zelto/lirvan_fenn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

std::vector<std::uint8_t> packet(std::uint8_t minor)
{
    const unsigned lasers = 8, blocks = 2;
    const unsigned block = minor == 1 ? 4 * lasers + 2 : 4 * lasers + 3;
    std::vector<std::uint8_t> p(minor == 1 ? 12 + blocks * block + 24 : blocks * block + 52, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = minor;
    p[6] = lasers, p[7] = blocks, p[8] = 1, p[9] = 4, p[10] = 1, p[11] = minor == 1 ? 0 : 0x10;
    for (unsigned b = 0; b < blocks; ++b) {
        std::uint8_t* at = p.data() + 12 + b * block;
        zelto::storeLE16(at, std::uint16_t(b * 17999));
        for (unsigned i = 0; i < lasers; ++i)
            zelto::storeLE16(at + (minor == 1 ? 2 : 3) + 4 * i, std::uint16_t(1000 + i));
    }
    return p;
}

void exercise(const std::uint8_t* data, std::size_t size)
{
    static const zelto::LirvanFennCorrections base;
    static const std::vector<std::uint8_t> p41 = packet(1), p43 = packet(3);
    zelto::LirvanFennCalibration c;
    if (!zelto::LirvanFenn::parseCorrections(data, size, base, c.corrections))
        return;
    std::vector<std::uint8_t> written;
    if (!zelto::LirvanFenn::writeCorrections(c.corrections, written) || written.size() != size ||
        !std::equal(written.begin(), written.end(), data))
        std::abort();
    c.firetimes.enabled = true;
    zelto::LirvanFennStatus status;
    for (const auto* p : {&p41, &p43})
        for (std::uint8_t mode : {0, 2}) {
            status.currentMode = mode;
            zelto::LirvanFennModel::decode(c, status, p->data(), std::uint32_t(p->size()), 0,
                                           [](int, int, const zelto::LirvanFennPointInfo& q) {
                                               if (!std::isfinite(q.x) || !std::isfinite(q.y) ||
                                                   !std::isfinite(q.z) || !(q.azimuthCalib >= 0.0f) ||
                                                   !(q.azimuthCalib < 360.0f))
                                                   std::abort();
                                           });
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise(data, size);
    if (size >= 16) {
        const std::size_t fitted = zelto::LirvanFenn::correctionsSize(data[3], data[5], data[4]);
        if (fitted >= 16 && fitted <= zelto::LirvanFenn::kMaxCorrectionsSize && fitted != size) {
            std::vector<std::uint8_t> refit(fitted, 0);
            std::copy(data, data + std::min(size, fitted), refit.begin());
            exercise(refit.data(), refit.size());
        }
    }
    return 0;
}
