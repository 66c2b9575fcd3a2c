// Obel 8.1 captures: `frames` sweeps of `packets` datagrams across the
// +-60 degree field (the packets' azimuth holds +-64), one group a sweep
// (the group byte is the frame key; it counts the sweeps modulo the groups
// the 512 channels hold for the laser count), `rpm` in the tail, three returns a
// laser, under the default corrections. --safety adds the function-safety
// block, --all-parts the UDP sequence, IMU and signature parts too; a
// datagram above 1472 bytes is written as IPv4 fragments, as it arrives on
// the wire. Each return's direction is the decoder's own (decoded once at
// a probe distance), so decoded points land on the scene's surfaces; the
// second and third returns lie a little beyond the first, on the same ray.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/obel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nimbulo::capture {

namespace {

struct ObelOptions {
    unsigned lasers = zelto::ObelCorrections::kDefaultLasers;
    bool safety = false, allParts = false;
    int frames = 4;
    int packets = 360;
    int rpm = 600;
    int port = 2368;
    double start = 1614834367.0;  // 2021-03-04 05:06:07 UTC
};

bool parseObel(const CaptureOptions& options, ObelOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("lasers")) o.lasers = unsigned(std::atoi(v));
    if (const char* v = get("frames")) o.frames = std::atoi(v);
    if (const char* v = get("packets")) o.packets = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    o.safety = get("safety") != nullptr;
    o.allParts = get("all-parts") != nullptr;
    return o.lasers <= zelto::Obel::kMaxLasers && o.frames >= 1 && o.packets >= 1 && o.packets <= 36000 &&
           o.rpm >= 60 && o.rpm <= 1200 && o.port >= 1 && o.port <= 65535;
}

CaptureStatus writeObel(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    ObelOptions o;
    if (!parseObel(options, o)) {
        message = "Obel takes at most 255 lasers, at least one frame, 1 to 36000 packets a frame, "
                  "60 to 1200 rpm and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    constexpr std::uint8_t kUnitMm = 4;
    constexpr std::uint32_t kUnfragmented = 1500 - 28;
    std::vector<std::uint8_t> p(Obel::kMaxDatagram, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = Obel::kMajor, p[3] = Obel::kMinor;
    p[6] = std::uint8_t(o.lasers), p[7] = 1, p[9] = kUnitMm, p[10] = 0x01;
    p[11] = std::uint8_t((o.safety || o.allParts ? 4 : 0) | (o.allParts ? 1 | 2 | 8 : 0));
    const Obel::Header header(p.data());
    const std::uint32_t length = header.packetSize();
    const std::uint32_t tailAt = header.tailOffset();
    const unsigned groups = o.lasers ? std::min(256u, Obel::kChannels / o.lasers) : 256u;
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }

    ObelCalibration calibration;
    ObelStatus status;
    const double frameSeconds = 0.1, packetSeconds = frameSeconds / o.packets;
    constexpr std::uint16_t kProbe = 250;  // 1 m
    std::vector<float> direction(std::size_t(o.lasers) * 3 * 3);
    long written = 0, fragmented = 0;
    std::uint32_t sequence = 0;
    for (int r = 0; r < o.frames; ++r)
        for (int j = 0; j < o.packets; ++j, ++written) {
            std::fill(p.begin() + 12, p.end(), 0);
            p[12] = std::uint8_t(unsigned(r) % groups);
            const double azimuth = -60.0 + 120.0 * (j + 0.5) / o.packets;
            storeLE16(&p[13], std::uint16_t(std::int16_t(std::lround(azimuth * 512))));
            for (unsigned i = 0; i < o.lasers; ++i)
                for (unsigned k = 0; k < 3; ++k)
                    storeLE16(&p[Obel::kRecordsOffset + Obel::kRecordSize * i + 3 * k], kProbe);
            const double t = o.start + r * frameSeconds + j * packetSeconds;
            std::uint8_t* tail = &p[tailAt];
            tail[10] = 0x39;
            storeLE16(tail + 11, std::uint16_t(o.rpm));
            std::uint32_t micros = 0;
            utcFields(t, tail + 13, micros);
            storeLE32(tail + 19, micros);
            if (o.allParts)
                storeLE32(tail + Obel::kTailSize, sequence++);
            parsePoints(calibration.corrections, status, p.data(), length, 0,
                        [&](int, int index, const ObelPointInfo& q) {
                            const std::size_t at = std::size_t(index) * 3;
                            direction[at] = q.x, direction[at + 1] = q.y, direction[at + 2] = q.z;
                        });
            for (unsigned i = 0; i < o.lasers; ++i)
                for (unsigned k = 0; k < 3; ++k) {
                    const std::size_t n = 3 * i + k;
                    std::uint8_t reflectivity = 0;
                    const std::uint16_t raw = scene::rangeSteps(direction[3 * n], direction[3 * n + 1],
                                                                direction[3 * n + 2], kUnitMm / 1000.0, reflectivity);
                    // Later returns: the same surface seen through a little haze.
                    std::uint8_t* unit = &p[Obel::kRecordsOffset + Obel::kRecordSize * i + 3 * k];
                    storeLE16(unit, raw && raw < 65536 - 5 * k ? std::uint16_t(raw + 5 * k) : 0);
                    unit[2] = std::uint8_t(reflectivity >> k);
                }
            const std::int64_t ns = std::int64_t(t * 1e9);
            if (length > kUnfragmented) {
                writer.fragmentedUdp(ns, std::uint16_t(o.port), p.data(), length);
                ++fragmented;
            } else {
                writer.udp(ns, std::uint16_t(o.port), p.data(), length);
            }
        }
    writer.close();
    char summary[192];
    std::snprintf(summary, sizeof summary, ": %ld packets of %u bytes%s, %d frames of a %u-laser Obel at %d rpm",
                  written, length, fragmented ? " (fragmented)" : "", o.frames, o.lasers, o.rpm);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

NIMBULO_CAPTURE_MODEL(obel){
    "Obel",
    "[--lasers N] [--safety] [--all-parts] [--frames N] [--packets N] [--rpm N] [--port N]\n"
    "       [--start SECONDS]",
    {{"lasers"}, {"safety", false}, {"all-parts", false}, {"frames"}, {"packets"}, {"rpm"}, {"port"}, {"start"}},
    // The default 96 lasers without and with the function-safety block, and
    // 255 lasers with every part: 2,928-byte datagrams in fragments.
    {{{"frames", "2"}, {"packets", "8"}},
     {{"safety", ""}, {"frames", "2"}, {"packets", "8"}},
     {{"lasers", "255"}, {"all-parts", ""}, {"frames", "3"}, {"packets", "8"}}},
    &writeObel,
};

} // namespace nimbulo::capture
