// Coverage-guided: the FMCW corrections and calibration-parameter readers.
// Each input goes to both; whatever a reader takes must hold finite values
// within a turn, and then drives the decoder over a packet of each layout.
#include <default/fmcw_calibration.h>

#include <zelto/fmcw.h>

#include <QByteArray>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

// Aborts instead of using assert, so the check also runs in builds that define NDEBUG, and
// libFuzzer reports a failure as a crash and keeps the input.
void fmcwFuzzRequire(bool ok)
{
    if (!ok)
        std::abort();
}

// Minor 1 picks the 5.1 length and any other value the 5.2 length; bytes not set below stay zero.
std::vector<std::uint8_t> fmcwFuzzPacket(std::uint8_t minor)
{
    std::vector<std::uint8_t> p(minor == 1 ? zelto::FMCW::kLength51 : zelto::FMCW::kLength52, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 5, p[3] = minor, p[6] = 8, p[7] = 20;
    zelto::storeLE32(p.data() + 8, 100);
    zelto::storeLE32(p.data() + 12, 100);
    for (int b = 0; b < zelto::FMCW::kBlocks; ++b) {
        std::uint8_t* blk = p.data() + zelto::FMCW::blocksAt(minor) + zelto::FMCW::kBlockBytes * std::uint32_t(b);
        // The 20 blocks get ids 0, 2000, up to 38000, so one packet spreads over the 40000 angle
        // ids instead of touching one corner of them.
        zelto::storeLE16(blk, std::uint16_t(b * 2000));
        for (int k = 0; k < zelto::FMCW::kUnits; ++k)
            zelto::storeLE16(blk + zelto::FMCW::kUnitsAt + zelto::FMCW::kUnitBytes * std::uint32_t(k), 500);
    }
    return p;
}

void fmcwFuzzDecode(const zelto::FMCWCorrections& c)
{
    for (std::uint8_t minor : {1, 2}) {
        const auto p = fmcwFuzzPacket(minor);
        zelto::FMCWStatus s;
        // The points are thrown away: only a crash or a sanitizer report inside the decoder
        // matters here.
        zelto::FMCWParser::decode(c, s, p.data(), std::uint32_t(p.size()),
                                  [](int, int, const zelto::FMCWPointInfo&) {});
    }
}

template <class Read>
void fmcwFuzzRead(const QByteArray& bytes, Read&& read)
{
    zelto::FMCWCorrections c;
    QByteArray copy = bytes;
    QTextStream in(&copy, QIODevice::ReadOnly);
    try {
        // A std::exception is how a reader refuses its input, so it ends the run quietly. Anything
        // else thrown escapes and counts as a crash.
        read(in, c);
    } catch (const std::exception&) {
        return;
    }
    // A NaN fails every <= comparison and an infinity exceeds 360, so this one bound also rejects
    // values that are not finite.
    for (std::size_t k = 0; k < c.elevation.size(); ++k)
        fmcwFuzzRequire(std::fabs(c.elevation[k]) <= 360 && std::fabs(c.azimuth[k]) <= 360);
    for (const auto& table : c.slowAngles)
        for (float v : table)
            fmcwFuzzRequire(std::fabs(v) <= 360);
    fmcwFuzzDecode(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The cap of 1 MiB bounds the work for each input and keeps the length well inside int.
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(std::min<std::size_t>(size, 1 << 20)));
    fmcwFuzzRead(bytes, zelto::nimbulo::readFmcwCorrections);
    fmcwFuzzRead(bytes, zelto::nimbulo::readFmcwCalibParas);
    return 0;
}
