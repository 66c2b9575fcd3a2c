// FMCW captures: `frames` scans of `packets` datagrams, ten scans a second,
// 20 blocks of 8 channels each, under the default corrections. 5.1 sweeps
// the fast axis across +-20 degrees and steps the slow axis over the frame,
// its angle ids counting from 1, its beams from 20 degrees down to 10 up;
// 5.2 splits each frame between its four
// sub-lidars (ids from 1, 10001, 20001 and 30001), 400 packets a frame as
// its file scan counts them. Each unit's direction is the decoder's own
// (decoded once at a probe distance), so decoded points land on the scene;
// beams that leave the hall through its open top return from a backdrop
// 25 m away (5.1 looks upwards).
// Points whose hit lies left of the sensor (x between -6 and -2 m) approach
// at `speed`, those right of it (x between 2 and 6 m) recede; the rest stand
// still. `platform` is the platform velocity the headers carry.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/fmcw.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nimbulo::capture {

namespace {

struct FmcwOptions {
    int minor = 1;
    int frames = 4;
    int packets = 0; // 0: 500 for 5.1, 400 for 5.2
    double speed = 5.0, platform = 0.0;
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

bool parseFmcw(const CaptureOptions& options, FmcwOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("layout")) o.minor = std::strcmp(v, "5.1") == 0 ? 1 : std::strcmp(v, "5.2") == 0 ? 2 : 0;
    if (const char* v = get("frames")) o.frames = std::atoi(v);
    if (const char* v = get("packets")) o.packets = std::atoi(v);
    if (const char* v = get("speed")) o.speed = std::atof(v);
    if (const char* v = get("platform")) o.platform = std::atof(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (o.packets == 0)
        o.packets = o.minor == 2 ? 400 : 500;
    // A frame's angle ids stay below 40000, 5.2's within each sub-lidar's 10000.
    const int most = o.minor == 2 ? 4 * (10000 / zelto::FMCW::kBlocks) : 39999 / zelto::FMCW::kBlocks;
    return o.minor != 0 && o.frames >= 1 && o.packets >= 1 && o.packets <= most &&
           (o.minor == 1 || o.packets % 4 == 0) &&
           std::fabs(o.speed) <= 300 && std::fabs(o.platform) <= 300 && o.port >= 1 && o.port <= 65535;
}

// The layouts' angle encodings (degrees).
std::uint16_t fmcwAngle51(double degrees)
{
    const long r = std::lround(degrees * 1024);
    return r >= 0 ? std::uint16_t(0x8000 | (r & 0x7FFF)) : std::uint16_t(r + 32768);
}
std::uint16_t fmcwAngle52(double degrees) { return std::uint16_t(std::int16_t(std::lround(degrees * 1024))); }

CaptureStatus writeFmcw(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    FmcwOptions o;
    if (!parseFmcw(options, o)) {
        message = "FMCW takes --layout 5.1 or 5.2, at least one frame, up to 1999 packets a 5.1 frame or 2000 "
                  "(a multiple of four) a 5.2 frame, speeds up to 300 m/s and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    const bool v51 = o.minor == 1;
    const std::uint32_t length = v51 ? FMCW::kLength51 : FMCW::kLength52;
    constexpr std::uint32_t kScale = 100; // 1 cm and 0.01 m/s steps
    constexpr std::uint16_t kProbe = 100; // 1 m
    constexpr double kBackdrop = 25.0;    // m
    std::vector<std::uint8_t> p(length, 0);
    std::uint8_t* d = p.data();
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 5, d[3] = std::uint8_t(o.minor);
    d[6] = FMCW::kUnits, d[7] = FMCW::kBlocks;
    storeLE32(d + 8, kScale);
    storeLE32(d + 12, kScale);
    // Raw velocities: the decoder turns the sign, so an approaching point
    // (negative radial velocity) is sent as a positive count.
    const auto rawVelocity = [](double metresPerSecond) {
        return std::int16_t(std::lround(-metresPerSecond * 10000.0 / kScale));
    };
    storeLE16(d + (v51 ? 4 : 28), std::uint16_t(rawVelocity(o.platform)));

    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    FMCWCorrections calibration;
    FMCWStatus status;
    // Ten frames a second, as the stack's window takes them.
    const double packetSeconds = 0.1 / o.packets;
    const int quarter = o.packets / 4;
    std::array<std::array<float, 3>, FMCW::kPoints> direction{};
    long written = 0;
    for (int f = 0; f < o.frames; ++f)
        for (int j = 0; j < o.packets; ++j, ++written) {
            // The sweep position of this packet within its part of the frame.
            const int part = v51 ? 0 : std::min(j / quarter, 3);
            const int k = v51 ? j : j - part * quarter;
            const int span = v51 ? o.packets : quarter;
            const std::uint16_t firstId = std::uint16_t(1 + part * 10000 + k * FMCW::kBlocks);
            for (int b = 0; b < FMCW::kBlocks; ++b) {
                std::uint8_t* blk = d + FMCW::blocksAt(std::uint8_t(o.minor)) + FMCW::kBlockBytes * std::uint32_t(b);
                std::memset(blk, 0, FMCW::kBlockBytes);
                const int step = k * FMCW::kBlocks + b;
                // Twenty sweeps of the fast axis a frame, the slow axis over it.
                const int sweep = std::max(1, span * FMCW::kBlocks / 20);
                const double fast = -20.0 + 40.0 * double(step % sweep) / sweep;
                // 5.1's mirror model looks 45 degrees up at a slow angle of 0,
                // and its angles reach 32 degrees: -30 to 0 look 15 to 45 up.
                const double slow = v51 ? -30.0 + 30.0 * double(step / sweep) / 20.0
                                        : -8.0 + 16.0 * double(step / sweep) / 20.0;
                storeLE16(blk, std::uint16_t(firstId + b));
                storeLE16(blk + 4, v51 ? fmcwAngle51(fast) : fmcwAngle52(fast));
                storeLE16(blk + 12, v51 ? fmcwAngle51(slow) : fmcwAngle52(slow));
                for (int u = 0; u < FMCW::kUnits; ++u) {
                    std::uint8_t* unit = blk + FMCW::kUnitsAt + FMCW::kUnitBytes * std::uint32_t(u);
                    storeLE16(unit, kProbe);
                }
            }
            std::uint8_t* tail = d + FMCW::tailAt(std::uint8_t(o.minor));
            const double t = o.start + (double(f) * o.packets + j) * packetSeconds;
            // Monitor values: up-board ids 0..13 and down-board ids 0..10 in turn.
            const int up = int(written % 14), down = int(written % 11);
            storeLE16(tail, std::uint16_t(250 + up));
            tail[2] = std::uint8_t(up);
            storeLE16(tail + 3, std::uint16_t(1000 + down));
            tail[5] = std::uint8_t(down);
            std::uint32_t micros = 0;
            utcFields(t, tail + 11, micros);
            storeLE32(tail + 6, micros);

            int n = 0;
            status.resetLatch();
            FMCWParser::decode(calibration, status, d, length, [&](int, int, const FMCWPointInfo& q) {
                direction[std::size_t(n++)] = {q.x, q.y, q.z};
            });
            for (int i = 0; i < FMCW::kPoints; ++i) {
                const auto& v = direction[std::size_t(i)];
                std::uint8_t reflectivity = 0;
                std::uint16_t raw = scene::rangeSteps(v[0], v[1], v[2], kScale / 10000.0, reflectivity);
                if (raw == 0 && std::isfinite(v[0]) && (v[0] != 0 || v[1] != 0 || v[2] != 0)) {
                    // A beam out of the hall's open top meets the backdrop.
                    const double probe = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
                    raw = std::uint16_t(std::lround(kBackdrop / probe * kProbe));
                    reflectivity = 40;
                }
                // Where the hit lies, in metres: the probe's 1 m scaled.
                const double x = double(v[0]) * raw * kScale / 10000.0;
                const double speed = x > -6 && x < -2 ? -o.speed : x > 2 && x < 6 ? o.speed : 0.0;
                std::uint8_t* unit = d + FMCW::blocksAt(std::uint8_t(o.minor)) +
                                     FMCW::kBlockBytes * std::uint32_t(i / FMCW::kUnits) + FMCW::kUnitsAt +
                                     FMCW::kUnitBytes * std::uint32_t(i % FMCW::kUnits);
                storeLE16(unit, raw);
                storeLE16(unit + 2, std::uint16_t(rawVelocity(raw ? speed + o.platform : 0.0)));
                unit[4] = reflectivity;
            }
            writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), d, length);
        }
    writer.close();
    char summary[160];
    std::snprintf(summary, sizeof summary, ": %ld FMCW %s packets of %u bytes, %d frames, targets at %.2f m/s",
                  written, v51 ? "5.1" : "5.2", length, o.frames, o.speed);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

NIMBULO_CAPTURE_MODEL(fmcw){
    "FMCW",
    "[--layout 5.1|5.2] [--frames N] [--packets N] [--speed M/S] [--platform M/S] [--port N]\n"
    "       [--start SECONDS]",
    {{"layout"}, {"frames"}, {"packets"}, {"speed"}, {"platform"}, {"port"}, {"start"}},
    // Both layouts, each with approaching and receding targets.
    {{{"layout", "5.1"}, {"frames", "2"}, {"packets", "40"}},
     {{"layout", "5.2"}, {"frames", "2"}, {"packets", "40"}, {"platform", "1.5"}}},
    &writeFmcw,
};

} // namespace nimbulo::capture
