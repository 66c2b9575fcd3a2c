// LirvanEvro 6.1 captures: `lasers` x `blocks` points per datagram, one block
// every 0.2 degrees at 600 rpm (scaled with the speed), with or without the
// sequence number, under the default calibration.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_evro.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace nimbulo::capture {

namespace {

// Values used where an option is not given: 32 x 8 points with the sequence number.
struct EvroOptions {
    unsigned lasers = 32, blocks = 8;
    bool seq = true;
    int rotations = 5;
    int rpm = 600;
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

// Fills `o` from the options and then checks the result as a whole, so the defaults pass through
// the same checks. On false the caller must not use `o`.
bool parseEvro(const CaptureOptions& options, EvroOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("lasers")) o.lasers = unsigned(std::atoi(v));
    if (const char* v = get("blocks")) o.blocks = unsigned(std::atoi(v));
    // A switch: its presence drops the number, whatever its value.
    if (get("no-seq")) o.seq = false;
    if (const char* v = get("rotations")) o.rotations = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    return (o.lasers == 16 || o.lasers == 32) && o.blocks >= 1 &&
           o.lasers * o.blocks <= zelto::LirvanEvro::kMaxPointsPerPacket && o.rotations >= 1 && o.rpm >= 60 &&
           o.port >= 1 && o.port <= 65535;
}

CaptureStatus writeEvro(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    EvroOptions o;
    if (!parseEvro(options, o)) {
        message = "LirvanEvro takes 16 or 32 lasers, at least one block and at most 512 points a datagram, "
                  "at least one rotation, at least 60 rpm and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    const LirvanEvroCorrections corrections;
    constexpr double kRad = M_PI / 180.0;
    constexpr std::uint8_t kUnitMm = 4;
    const double stepDeg = 0.2 * o.rpm / 600.0;         // block spacing
    // At 600 rpm this is 0.2 / 3600, about 55.6 us. It stays the same at other speeds because the
    // step widens in proportion.
    const double blockSeconds = stepDeg / (o.rpm * 6.0); // 6 deg per second per rpm
    const int blocksPerTurn = int(std::lround(360.0 / stepDeg));
    const long totalBlocks = long(blocksPerTurn) * o.rotations;
    // Four bytes a point, two of azimuth a block, a 12-byte header and a 24-byte tail, plus 4 for
    // the sequence number. 32 x 8 gives 1024 + 16 + 40 = 1080 bytes.
    const std::size_t size = 4 * o.lasers * o.blocks + 2 * o.blocks + (o.seq ? 40 : 36);
    std::vector<std::uint8_t> p(size, 0);
    std::uint32_t sequence = 0;

    // `first` counts blocks, not datagrams. The last datagram is filled up: 1800 blocks at 11 each
    // need 164 datagrams, which carry 1804 blocks.
    for (long first = 0; first < totalBlocks; first += o.blocks) {
        std::fill(p.begin(), p.end(), 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
        p[6] = std::uint8_t(o.lasers), p[7] = std::uint8_t(o.blocks), p[8] = 1, p[9] = kUnitMm, p[10] = 1;
        // Tells a reader whether the four bytes after the tail exist, so it must follow the same
        // option as `size`.
        p[11] = o.seq ? 1 : 0;
        for (unsigned b = 0; b < o.blocks; ++b) {
            const long n = first + b;
            const double azimuth = std::fmod(n * stepDeg, 360.0);
            std::uint8_t* block = p.data() + 12 + b * (2 + 4 * o.lasers);
            // Rounding can reach 36000 just below a full turn, and the modulo brings that back to
            // 0.
            storeLE16(block, std::uint16_t(std::lround(azimuth * 100.0) % 36000));
            for (unsigned c = 0; c < o.lasers; ++c) {
                // The ray uses the corrected angles while the block keeps the plain azimuth,
                // leaving the correction to the reader.
                const double az = (azimuth + corrections.azimuth[c]) * kRad;
                const double el = corrections.elevation[c] * kRad;
                std::uint8_t reflectivity = 0;
                const double d = scene::cast(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az),
                                             std::sin(el), reflectivity);
                const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
                // Zero stands for no return. A distance that does not fit 16 bits is dropped too,
                // because the cast would wrap it to a false short one.
                if (raw > 0 && raw < 65536) {
                    // Of the four bytes of a slot, two hold the distance and one the reflectivity;
                    // the last stays zero.
                    storeLE16(block + 2 + 4 * c, std::uint16_t(raw));
                    block[4 + 4 * c] = reflectivity;
                }
            }
        }
        const double t = o.start + first * blockSeconds;
        std::uint8_t* tail = p.data() + 12 + o.blocks * (2 + 4 * o.lasers);
        // The division turns the block index into the datagram number before the modulo: block 80
        // at 8 a datagram is datagram 10, id 2.
        tail[2] = std::uint8_t(first / o.blocks % 8);        // monitor ids cycle
        storeLE16(tail + 0, std::uint16_t(3300 + first % 7)); // up board: supply voltage
        tail[10] = 0x37;
        storeLE16(tail + 11, std::uint16_t(o.rpm));
        std::uint32_t micros = 0;
        // Writes the date into the tail and the fraction of the second into `micros`, so it has to
        // come before the store below.
        utcFields(t, tail + 13, micros);
        storeLE32(tail + 19, micros);
        // The last four bytes, directly behind the 24-byte tail: offset 1076 of 1080 for 32 x 8.
        if (o.seq)
            storeLE32(p.data() + size - 4, sequence++);
        writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p);
    }
    writer.close();
    char summary[128];
    // Rounds up to match the loop, which sends a full datagram for a remainder: (1800 + 10) / 11 =
    // 164.
    std::snprintf(summary, sizeof summary, ": %ld packets, %d rotations of a %u-laser LirvanEvro at %d rpm",
                  (totalBlocks + o.blocks - 1) / o.blocks, o.rotations, o.lasers, o.rpm);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

// The names listed must match the keys parseEvro reads, with `false` for a switch that takes no
// value. The three sets give datagrams of 1080, 564 and 1470 bytes.
NIMBULO_CAPTURE_MODEL(lirvanEvro){
    "LirvanEvro",
    "[--lasers 32|16] [--blocks N]\n"
    "       [--no-seq] [--rotations N] [--rpm N] [--port N] [--start SECONDS]",
    {{"lasers"}, {"blocks"}, {"no-seq", false}, {"rotations"}, {"rpm"}, {"port"}, {"start"}},
    // 32 x 8 with the sequence number, 16 x 8 without, and 32 x 11: the
    // largest datagram of the default heads.
    {{{"rotations", "1"}},
     {{"lasers", "16"}, {"no-seq", ""}, {"rotations", "1"}},
     {{"blocks", "11"}, {"rotations", "1"}}},
    &writeEvro,
};

} // namespace nimbulo::capture
