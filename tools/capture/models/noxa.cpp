// Noxa captures of layouts 2.1 and 2.2: `frames` frames of `packets`
// datagrams. Each block is one scan position of the frame (positions rise
// through a frame and start again, which is how layout 2.1 marks frames;
// layout 2.2 counts them in its tail), the mirror azimuth sweeping -40..40
// degrees over the frame and each group looking at its own elevation band,
// under the default corrections. With --echo 1 or 2 (layout 2.1) pairs of
// blocks carry the two echoes of one position. Each beam's direction is the
// decoder's own for the datagram (decoded once at a probe distance), so
// decoded points land on the scene's surfaces.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/noxa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nimbulo::capture {

namespace {

struct NoxaOptions {
    unsigned minor = 1;
    unsigned echo = 0;
    unsigned channels = 0;  // 0: the layout's own
    int frames = 10;
    int packets = 50;
    int port = 2368;
    double start = 1614834367.0;  // 2021-03-04 05:06:07 UTC
};

bool parseNoxa(const CaptureOptions& options, NoxaOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("minor")) o.minor = unsigned(std::atoi(v));
    if (const char* v = get("echo")) o.echo = unsigned(std::atoi(v));
    if (const char* v = get("channels")) o.channels = unsigned(std::atoi(v));
    if (const char* v = get("frames")) o.frames = std::atoi(v);
    if (const char* v = get("packets")) o.packets = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (o.minor != 1 && o.minor != 2)
        return false;
    const zelto::Noxa::Shape& s = o.minor == 1 ? zelto::Noxa::kV1 : zelto::Noxa::kV2;
    if (!o.channels)
        o.channels = s.channels;
    return o.echo <= 2 && o.channels <= s.channels && o.frames >= 1 && o.packets >= 1 &&
           long(o.packets) * long(s.blocks) <= long(zelto::Noxa::kPositions) && o.port >= 1 && o.port <= 65535;
}

CaptureStatus writeNoxa(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    NoxaOptions o;
    if (!parseNoxa(options, o)) {
        message = "Noxa takes minor 1 or 2, echo 0 to 2, at most the layout's channels (8 or 57), at least one "
                  "frame and packet, at most 30000 scan positions a frame and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    const Noxa::Shape& s = o.minor == 1 ? Noxa::kV1 : Noxa::kV2;
    constexpr std::uint8_t kUnitMm = 4;
    std::vector<std::uint8_t> p(s.size, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = Noxa::kMajor, p[3] = std::uint8_t(o.minor);
    p[6] = std::uint8_t(o.channels), p[8] = std::uint8_t(o.echo), p[9] = kUnitMm, p[14] = std::uint8_t(s.blocks);
    if (NoxaModel::check(p.data(), s.size) != 0) {
        message = "the Noxa layout does not pass its own check";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }

    NoxaCalibration calibration;
    NoxaStatus status;
    const unsigned groups = (o.channels + s.unitsPerGroup - 1) / s.unitsPerGroup;
    const bool dual = o.echo != 0 && o.minor == 1;
    // Scan positions a frame: one a block, or one a pair of blocks in dual echo.
    const unsigned perPacket = dual ? s.blocks / 2 : s.blocks;
    const long positions = long(o.packets) * perPacket;
    const unsigned step = unsigned(std::max(1L, long(Noxa::kPositions) / positions));
    const double frameSeconds = 0.1, packetSeconds = frameSeconds / o.packets;
    constexpr std::uint16_t kProbe = 250;  // 1 m
    std::vector<float> direction(std::size_t(s.blocks) * s.channels * 3);
    long written = 0;
    for (int f = 0; f < o.frames; ++f)
        for (int j = 0; j < o.packets; ++j, ++written) {
            std::fill(p.begin() + Noxa::kBlocksOffset, p.end(), 0);
            for (unsigned b = 0; b < s.blocks; ++b) {
                std::uint8_t* block = &p[Noxa::kBlocksOffset + s.blockSize * b];
                const long position = long(j) * perPacket + (dual ? b / 2 : b);
                storeLE16(block, std::uint16_t(position * step));
                const double sweep = double(position) / double(positions);
                for (unsigned g = 0; g < groups; ++g) {
                    std::uint8_t* group = block + 2 + s.groupSize * g;
                    const double az = -40.0 + 80.0 * sweep;
                    const double el = -10.0 + 20.0 * (g + 0.5) / groups + 0.25 * std::sin(f * 0.7);
                    storeLE16(group, std::uint16_t(std::int16_t(std::lround(az * s.stepsPerDegree))));
                    storeLE16(group + 2, std::uint16_t(std::int16_t(std::lround(el * s.stepsPerDegree))));
                    for (unsigned u = 0; u < s.unitsPerGroup && g * s.unitsPerGroup + u < o.channels; ++u)
                        storeLE16(group + 4 + 4 * u, kProbe);
                }
            }
            const double t = o.start + f * frameSeconds + j * packetSeconds;
            std::uint8_t* tail = &p[Noxa::tailAt(s)];
            std::uint32_t micros = 0;
            storeLE16(tail, std::uint16_t(3300 + written % 7)), tail[2] = std::uint8_t(written % 17);
            tail[6] = std::uint8_t(f), tail[8] = dual ? 0x39 : 0x37;
            utcFields(t, tail + 9, micros);
            storeLE32(tail + 15, micros);
            // The beams' directions at the probe distance, then each one's range.
            std::fill(direction.begin(), direction.end(), 0.0f);
            unsigned n = 0;
            NoxaParser::decode(calibration.corrections, status, p.data(), [&](int, int, int, const NoxaPointInfo& q) {
                const std::size_t i = std::size_t(n++) * 3;
                direction[i] = q.x, direction[i + 1] = q.y, direction[i + 2] = q.z;
            });
            n = 0;
            for (unsigned b = 0; b < s.blocks; ++b)
                for (unsigned c = 0; c < o.channels; ++c, ++n) {
                    std::uint8_t* unit = &p[Noxa::kBlocksOffset + s.blockSize * b + 2 + s.groupSize * (c / s.unitsPerGroup) +
                                            4 + 4 * (c % s.unitsPerGroup)];
                    storeLE16(unit, scene::rangeSteps(direction[3 * n], direction[3 * n + 1], direction[3 * n + 2],
                                                      kUnitMm / 1000.0, unit[2]));
                }
            writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p.data(), s.size);
        }
    writer.close();
    char summary[160];
    std::snprintf(summary, sizeof summary, ": %ld packets of %u bytes, %d frames of a %u-channel Noxa %u.%u%s",
                  written, s.size, o.frames, o.channels, unsigned(Noxa::kMajor), o.minor, dual ? ", dual echo" : "");
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

NIMBULO_CAPTURE_MODEL(noxa){
    "Noxa",
    "[--minor 1|2] [--echo 0..2] [--channels N] [--frames N] [--packets N] [--port N]\n"
    "       [--start SECONDS]",
    {{"minor"}, {"echo"}, {"channels"}, {"frames"}, {"packets"}, {"port"}, {"start"}},
    // Layout 2.1 single and dual echo (both first echoes), layout 2.2.
    {{{"minor", "1"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "1"}, {"echo", "1"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "1"}, {"echo", "2"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "2"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "2"}, {"echo", "1"}, {"channels", "40"}, {"frames", "2"}, {"packets", "8"}}},
    &writeNoxa,
};

} // namespace nimbulo::capture
