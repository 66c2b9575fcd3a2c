// Coverage-guided: the four LirvanDask calibration readers (the first byte
// picks one), and what a decoder or view would read of what each took.
#include <default/lirvanDask_calibration.h>
#include <default/lirvanDask_tables.h>

#include <QByteArray>
#include <QTextStream>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// abort() makes the fuzzer report the input, also in builds where assert() is compiled out.
void require(bool ok)
{
    if (!ok)
        std::abort();
}

bool sane(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The selecting byte is left out of the text, so an input of one byte tests an empty file.
    QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    QTextStream in(&text);
    using namespace zelto::nimbulo;
    // invalid_argument is how a reader refuses a file; another exception leaves the function and
    // ends the run as a finding.
    try {
        switch (data[0] % 4) {
        case 0: {
            const DaskCorrectionsFile f = parseDaskCorrections(in);
            for (std::size_t i = 0; i < f.elevation.size(); ++i)
                require(sane(f.elevation[i], 360.f) && sane(f.azimuth[i], 360.f));
            static BackgroundLightTable table{};
            // One lit cell keeps the table's largest level above zero, so the image is drawn from
            // a table that is not all dark.
            table[0][0] = 1;
            std::vector<std::uint8_t> image(kBackgroundLightBytes);
            drawBackgroundLight(table, f.elevation.data(), 128, image.data());
            break;
        }
        case 1: {
            const DaskChannelConfigFile f = parseDaskChannelConfig(in);
            // A taken configuration has at most 4 loops of 1 to 128 lasers, and its channels are
            // numbered from 1, not 0.
            require(f.config.loops.size() <= 4 && f.config.laserNum >= 1 && f.config.laserNum <= 128);
            for (const auto& loop : f.config.loops) {
                require(loop.size() == f.config.laserNum);
                for (float v : loop)
                    require(v >= 1.f && v <= 128.f);
            }
            for (int c : f.channelMap)
                require(c >= 1 && c <= 128);
            break;
        }
        case 2: {
            const DaskFiretimesFile f = parseDaskFiretimes(in);
            require(f.loopNum <= 4);
            // Goes over the whole table and not just the first loopNum loops.
            for (const auto& loop : f.firetime)
                for (float v : loop)
                    require(sane(v, 600000.f));
            break;
        }
        default: {
            const QMatrix4x4 m = parseDaskTransform(in);
            for (int k = 0; k < 16; ++k)
                require(std::isfinite(m.constData()[k]));
            break;
        }
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
