// LirvanBelk (64-channel) and LirvanArno (40-channel) captures in any of
// their seven layouts: one block every 0.1 degree at 600 rpm (scaled with
// the speed), under the default calibration. The 1256-byte layout's counter
// runs free from 2000-01-01 UTC, so a capture started near a multiple of
// 2^32 us wraps it.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_belk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nimbulo::capture {

namespace {

// Values used where an option is not given. writeLayouts replaces `layout` with the default of its
// caller before parseBelk applies the options.
struct BelkOptions {
    unsigned layout = 1194;
    int rotations = 5;
    int rpm = 600;
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

// The header carries this unit and the distances are divided by it, so both must keep using the
// same constant.
constexpr std::uint8_t kBelkUnitMm = 2;

// `lasers` 0 takes the layouts of either family.
bool parseBelk(const CaptureOptions& options, unsigned lasers, BelkOptions& o)
{
    // A null value means the option was not given and the field keeps its default. Text without a
    // number becomes 0 through atoi, which the checks on rotations, rpm and port refuse.
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("layout")) o.layout = unsigned(std::atoi(v));
    if (const char* v = get("rotations")) o.rotations = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    const unsigned layoutLasers = zelto::LirvanBelk::lasersOf(o.layout);
    // The bound on the start is 2000-01-01 UTC in Unix seconds. It keeps the microsecond count of
    // the 1256-byte layout from going negative before its unsigned cast.
    return layoutLasers != 0 && (lasers == 0 || layoutLasers == lasers) && o.rotations >= 1 && o.rpm >= 300 &&
           o.rpm <= 1200 && o.port >= 1 && o.port <= 65535 && o.start >= 946684800.0;
}

// Shared writer of both families. Options are checked before the file is opened, so a refused call
// leaves whatever is at `path` untouched. `message` receives the reason on failure and the summary
// on success.
CaptureStatus writeLayouts(const std::string& path, const CaptureOptions& options, std::string& message,
                           unsigned family, unsigned defaultLayout)
{
    using namespace zelto;
    BelkOptions o;
    o.layout = defaultLayout;
    if (!parseBelk(options, family, o)) {
        message = family == 0 ? "LirvanBelk takes a layout of 1194, 1198, 1388, 1392, 1262, 1266 or 1256 bytes"
                              : "LirvanArno takes a layout of 1262, 1266 or 1256 bytes";
        message += ", at least one rotation, 300 to 1200 rpm, a port 1..65535 and a start from 2000 on";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    const unsigned lasers = LirvanBelk::lasersOf(o.layout);
    const LirvanBelkCorrections corrections;
    constexpr double kRad = M_PI / 180.0;
    const bool belk = lasers == 64;
    const unsigned blocks = LirvanBelk::blocksOf(o.layout);
    // A 64-channel block is 2 azimuth bytes and 64 slots of 3, 194 in all, after an 8-byte header.
    // A 40-channel block has no header before it but starts with a 2-byte marker: 2 + 2 + 40 * 3 =
    // 124.
    const std::uint32_t firstBlock = belk ? 8 : 0, blockSize = belk ? 194 : 124, azimuthAt = belk ? 0 : 2;
    const std::uint32_t tail = firstBlock + blocks * blockSize;
    // With ten 124-byte blocks the tail starts at 1240 and has 16 bytes left in this layout, so
    // date fields at tail + 16 would begin past the end of the buffer.
    const bool dated = o.layout != 1256;
    const bool sequenced = o.layout == 1198 || o.layout == 1392 || o.layout == 1266;
    const double unitMm = belk ? kBelkUnitMm : 4.0;
    const double stepDeg = 0.1 * o.rpm / 600.0;          // block spacing
    // The speed cancels out: 0.1 / 3600 at 600 rpm and 0.2 / 7200 at 1200 rpm both give about 27.8
    // us, so a faster rotor means wider steps, not quicker blocks.
    const double blockSeconds = stepDeg / (o.rpm * 6.0); // 6 deg per second per rpm
    const long totalBlocks = std::lround(360.0 / stepDeg) * o.rotations;
    std::vector<std::uint8_t> p(o.layout, 0);
    std::uint32_t sequence = 0;
    long packets = 0;

    // Datagrams are always full, so the last one may run past the requested turns: 3600 blocks at
    // 7 a datagram take 515 datagrams, or 3605 blocks.
    for (long first = 0; first < totalBlocks; first += blocks, ++packets) {
        // The buffer is reused. Without clearing it, a slot with no return would keep the point of
        // the previous datagram.
        std::fill(p.begin(), p.end(), 0);
        if (belk)
            p[0] = 0xEE, p[1] = 0xFF, p[2] = 64, p[3] = std::uint8_t(blocks), p[4] = 1, p[5] = kBelkUnitMm;
        for (unsigned b = 0; b < blocks; ++b) {
            const double azimuth = std::fmod(double(first + b) * stepDeg, 360.0);
            std::uint8_t* block = p.data() + firstBlock + b * blockSize;
            if (!belk)
                block[0] = 0xFF, block[1] = 0xEE;
            // The modulo catches rounding up to a full turn: 359.997 degrees becomes 36000 and is
            // stored as 0.
            storeLE16(block + azimuthAt, std::uint16_t(std::lround(azimuth * 100.0) % 36000));
            for (unsigned c = 0; c < lasers; ++c) {
                // The corrections only aim the ray. The block stores the uncorrected azimuth, so a
                // reader must add the same corrections to land on the scene.
                const double az = (azimuth + corrections.azimuth[c]) * kRad;
                const double el = corrections.elevation[c] * kRad;
                std::uint8_t reflectivity = 0;
                const double d =
                    scene::cast(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el), reflectivity);
                const double raw = std::isfinite(d) ? std::round(d * 1000.0 / unitMm) : 0.0;
                // A miss or a distance beyond 16 bits leaves the slot zero instead of wrapping. In
                // 2 mm units 10 m is stored as 5000, while 140 m would be 70000 and is dropped.
                if (raw > 0 && raw < 65536) {
                    storeLE16(block + azimuthAt + 2 + 3 * c, std::uint16_t(raw));
                    block[azimuthAt + 4 + 3 * c] = reflectivity;
                }
            }
        }
        const double t = o.start + double(first) * blockSeconds;
        storeLE16(p.data() + tail + 8, std::uint16_t(o.rpm));
        p[tail + 14] = 0x37;
        if (dated) {
            std::uint32_t micros = 0;
            utcFields(t, p.data() + tail + 16, micros);
            storeLE32(p.data() + tail + 10, micros);
        } else {
            // Only the low 32 bits are kept, so the counter wraps about every 71.6 minutes.
            const auto sinceBase = std::uint64_t(std::llround((t - 946684800.0) * 1e6));
            storeLE32(p.data() + tail + 10, std::uint32_t(sinceBase & 0xFFFFFFFFu));
        }
        // The counter takes the last four bytes, which are what 1198 adds to 1194.
        if (sequenced)
            storeLE32(p.data() + o.layout - 4, sequence++);
        writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p);
    }
    writer.close();
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  ": %ld packets, %d rotations of a %u-channel %s in %u-byte packets at %d rpm", packets, o.rotations, lasers, belk ? "LirvanBelk" : "LirvanArno", o.layout, o.rpm);
    message = path + summary;
    return CaptureStatus::Written;
}

CaptureStatus writeBelk(const std::string& path, const CaptureOptions& options, std::string& message)
{
    return writeLayouts(path, options, message, 0, 1194);
}

} // namespace

// The LirvanArno entry (lirvanArno.cpp) writes through the same code.
CaptureStatus writeLirvanArno(const std::string& path, const CaptureOptions& options, std::string& message)
{
    // The 40 makes parseBelk refuse the 64-channel layouts, which writeBelk accepts along with
    // these.
    return writeLayouts(path, options, message, 40, 1262);
}

// One stack reads both families: LirvanBelk writes any of the seven
// layouts and its samples hold them all.
NIMBULO_CAPTURE_MODEL(lirvanBelk){
    "LirvanBelk",
    "[--layout 1194|1198|1388|1392|1262|1266|1256]\n"
    "       [--rotations N] [--rpm N] [--port N] [--start SECONDS]",
    {{"layout"}, {"rotations"}, {"rpm"}, {"port"}, {"start"}},
    {{{"layout", "1194"}, {"rotations", "1"}},
     {{"layout", "1198"}, {"rotations", "1"}},
     {{"layout", "1388"}, {"rotations", "1"}},
     {{"layout", "1392"}, {"rotations", "1"}, {"rpm", "1200"}},
     {{"layout", "1262"}, {"rotations", "1"}},
     {{"layout", "1266"}, {"rotations", "1"}},
     {{"layout", "1256"}, {"rotations", "1"}}},
    &writeBelk,
};

} // namespace nimbulo::capture
