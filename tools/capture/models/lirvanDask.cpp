// LirvanDask captures of every generation: `lasers` x `blocks` points per
// datagram, the blocks 0.2 degrees apart at 600 rpm (scaled with the speed;
// with --dual each pair of blocks shares its azimuth), the optional parts
// the flags byte switches in, under the default calibration.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_dask.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nimbulo::capture {

namespace {

// `lasers` and `flags` start as placeholders that depend on the generation. parseDask resolves
// them, so code after it can use both as they are.
struct DaskOptions {
    unsigned minor = 2;
    unsigned lasers = 0; // 0: the generation's own (128, or 48 and 64 for minors 49 and 50)
    unsigned blocks = 2;
    int flags = -1; // -1: the sequence number, and for 3.2 function safety and confidence
    bool dual = false;
    int rotations = 5;
    int rpm = 600;
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

// The minor version is settled first because the laser limit and the default flags follow from it.
// A false return may leave `o` partly filled.
bool parseDask(const CaptureOptions& options, DaskOptions& o)
{
    using namespace zelto::LirvanDask;
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("minor")) o.minor = unsigned(std::atoi(v));
    if (const char* v = get("lasers")) o.lasers = unsigned(std::atoi(v));
    if (const char* v = get("blocks")) o.blocks = unsigned(std::atoi(v));
    // Base 0 lets the byte be written as 0x15, as 21 or, with a leading zero, in octal.
    if (const char* v = get("flags")) o.flags = int(std::strtol(v, nullptr, 0));
    // Only the presence of the switch counts; its value is ignored.
    if (get("dual")) o.dual = true;
    if (const char* v = get("rotations")) o.rotations = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (o.minor != kMinor31 && !isV4Layout(std::uint8_t(o.minor)))
        return false;
    const unsigned most = o.minor == kMinor49 ? kLasers49 : o.minor == kMinor50 ? kLasers50 : kMaxLasers;
    if (o.lasers == 0)
        o.lasers = most;
    // 0x15 is bit 0 for the sequence number, bit 2 for function safety and bit 4 for confidence.
    // Any negative value given also ends up here.
    if (o.flags < 0)
        o.flags = o.minor == kMinor31 ? 0x01 : 0x15;
    // Lasers and blocks are bounded one by one before they are multiplied, so the product cannot
    // overflow. Blocks up to 255 and flags up to 0xFF also fit their single header bytes.
    return o.lasers >= 1 && o.lasers <= most && o.blocks >= 1 && o.blocks <= 255 &&
           o.lasers * o.blocks <= kMaxPointsPerPacket && (!o.dual || o.blocks % 2 == 0) && o.flags <= 0xFF &&
           o.rotations >= 1 && o.rpm >= 60 && o.rpm <= 1200 && o.port >= 1 && o.port <= 65535;
}

// The laser a slot fires in, as the decoders find it with the default
// calibration (no channel configuration is loaded).
unsigned laserOf(const zelto::LirvanDaskCorrections& corrections, const DaskOptions& o, std::uint8_t loop,
                 unsigned block, unsigned c)
{
    using namespace zelto::LirvanDask;
    // Outside minors 49 and 50 the slot number is the laser number.
    if (o.minor != kMinor49 && o.minor != kMinor50)
        return c;
    const unsigned echo = blockEcho(1, o.dual ? 2 : 1, block);
    // With a non-zero echo the blocks count in pairs: 2 and 3 both count as 1, so two blocks at
    // one azimuth use the same table. Otherwise the tables alternate from block to block.
    const unsigned parity = (loop + (echo > 0 ? block / 2 : block)) % 2;
    // Odd parity takes table 0 and even parity table 1: loop 1 with block 0 gives table 0, loop 2
    // with block 0 gives table 1.
    const unsigned table = parity == 1 ? 0 : 1;
    return o.minor == kMinor49 ? corrections.laserIndex49[table][c] : corrections.laserIndex50[table][c];
}

CaptureStatus writeDask(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    DaskOptions o;
    if (!parseDask(options, o)) {
        message = "LirvanDask takes minor 1, 2, 49 or 50, 1 to 128 lasers (48 for minor 49, 64 for minor 50), "
                  "at most 512 points a datagram, an even block count with --dual, flags 0..255, "
                  "at least one rotation, 60 to 1200 rpm and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    const LirvanDaskCorrections corrections;
    constexpr double kRad = M_PI / 180.0;
    constexpr std::uint8_t kUnitMm = 4;
    const bool v31 = o.minor == LirvanDask::kMinor31;
    // For 3.1 only the sequence bit survives, so the header byte and the later test for the
    // counter agree.
    const std::uint8_t flags = std::uint8_t(v31 ? o.flags & 0x01 : o.flags);
    // A slot is distance and reflectivity, 3 bytes, plus one byte each for flag bits 4 and 5: 0x15
    // gives 4 and 0x30 gives 5. In 3.1 it is fixed at 4.
    const unsigned unit = v31 ? 4 : 3 + (flags >> 4 & 1) + (flags >> 5 & 1);
    const unsigned blockSize = 2 + unit * o.lasers;
    // With --dual both blocks of an azimuth carry the same (only) return.
    const unsigned perAzimuth = o.dual ? 2 : 1;
    const double stepDeg = 0.2 * o.rpm / 600.0;
    // The step time does not depend on the speed: 0.2 / 3600 at 600 rpm and 0.4 / 7200 at 1200 rpm
    // are both about 55.6 us.
    const double stepSeconds = stepDeg / (o.rpm * 6.0);
    const long stepsPerTurn = std::lround(360.0 / stepDeg);
    const long totalSteps = stepsPerTurn * o.rotations;
    // Never zero, since parseDask demands an even block count with --dual. Zero would keep the
    // datagram loop from advancing.
    const unsigned stepsPerPacket = o.blocks / perAzimuth;

    // Where the layout puts each part.
    const std::size_t blocksEnd = 12 + std::size_t(o.blocks) * blockSize;
    const std::size_t safetyAt = blocksEnd + 4;
    // Function safety sits before the tail, the other optional parts behind it. By default the
    // blocks end at 12 + 2 * 514 = 1040, safety is at 1044, the tail at 1061 and the sequence
    // number at 1091, for 1095 bytes.
    const std::size_t tailAt = v31 ? blocksEnd : safetyAt + ((flags & 0x04) ? 17 : 0);
    std::size_t size = tailAt + (v31 ? 24 : 30);
    // An absent part takes no room and its offset equals that of the next one. Each write below
    // must therefore test the same flag as the size does here.
    const std::size_t imuAt = size;
    if (!v31 && (flags & 0x02))
        size += 22;
    const std::size_t seqAt = size;
    if (flags & 0x01)
        size += 4;
    const std::size_t signatureAt = size;
    if (!v31 && (flags & 0x08))
        size += 32;

    std::vector<std::uint8_t> p(size, 0);
    std::uint32_t sequence = 0;
    long packets = 0;
    for (long first = 0; first < totalSteps; first += stepsPerPacket, ++packets) {
        // Slots without a return and bytes not written below must read as zero, not as leftovers
        // of the previous datagram.
        std::fill(p.begin(), p.end(), 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 3, p[3] = std::uint8_t(o.minor);
        p[6] = std::uint8_t(o.lasers), p[7] = std::uint8_t(o.blocks), p[8] = 1, p[9] = kUnitMm;
        p[10] = std::uint8_t(perAzimuth), p[11] = flags;
        // Cycles 0 to 3 and is also stored in the 3.2 tail, where a reader can find it to choose
        // the same laser table. The cycle length is even, so the parity keeps alternating when it
        // wraps.
        const std::uint8_t loop = std::uint8_t(packets % 4);
        for (unsigned b = 0; b < o.blocks; ++b) {
            // The integer division gives both blocks of a pair the same step: with --dual, blocks
            // 2 and 3 are both one step after `first`.
            const double azimuth = std::fmod(double(first + b / perAzimuth) * stepDeg, 360.0);
            std::uint8_t* block = p.data() + 12 + b * blockSize;
            storeLE16(block, std::uint16_t(std::lround(azimuth * 100.0) % 36000));
            for (unsigned c = 0; c < o.lasers; ++c) {
                // The corrections are looked up by laser, while the point is stored by slot `c`.
                // The two differ for minors 49 and 50.
                const unsigned li = laserOf(corrections, o, loop, b, c);
                const double az = (azimuth + corrections.azimuth[li]) * kRad;
                const double el = corrections.elevation[li] * kRad;
                std::uint8_t reflectivity = 0;
                const double d = scene::cast(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az),
                                             std::sin(el), reflectivity);
                const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
                // Misses and distances past 65535 units of 4 mm, about 262 m, leave the slot zero,
                // its optional bytes included.
                if (raw > 0 && raw < 65536) {
                    std::uint8_t* u = block + 2 + unit * c;
                    storeLE16(u, std::uint16_t(raw));
                    u[2] = reflectivity;
                    if (unit > 3)
                        u[3] = std::uint8_t(c % 3); // confidence, or the weight factor nobody reads
                }
            }
        }
        // The time of the first step in the datagram, computed from its index so that rounding
        // does not build up over a long capture.
        const double t = o.start + double(first) * stepSeconds;
        std::uint32_t micros = 0;
        std::uint8_t* tail = p.data() + tailAt;
        storeLE16(tail, std::uint16_t(3300 + packets % 7)); // monitor values cycle over their ids
        tail[2] = std::uint8_t(packets % 24);
        // Both tails hold the same speed, mode and time, but at different offsets. utcFields must
        // run before `micros` is stored, as it fills that value too.
        if (v31) {
            storeLE16(tail + 10, std::uint16_t(o.rpm));
            tail[16] = o.dual ? 0x39 : 0x37;
            utcFields(t, tail + 18, micros);
            storeLE32(tail + 12, micros);
        } else {
            tail[5] = loop;
            tail[12] = o.dual ? 0x39 : 0x37;
            storeLE16(tail + 13, std::uint16_t(o.rpm));
            utcFields(t, tail + 15, micros);
            storeLE32(tail + 21, micros);
            if (flags & 0x04) {
                // Two faults take turns: codes 3 and 18, the lidar running.
                std::uint8_t* f = p.data() + safetyAt;
                f[0] = 1;
                // The shifts bind tighter than the |, so even datagrams get 0x20 and odd ones
                // 0x28. Bit 3 thus flips together with the fault code.
                f[1] = std::uint8_t(1 << 5 | (packets % 2) << 3);
                f[2] = 0x05;
                storeLE16(f + 3, packets % 2 ? 18 : 3);
            }
            // A ramp that moves on by one with each datagram and wraps at 256, so byte 0 of
            // datagram 300 is 44. It is filler, not a motion of the scene.
            if (flags & 0x02)
                for (std::size_t k = 0; k < 22; ++k)
                    p[imuAt + k] = std::uint8_t(k + packets);
            // The same fixed pattern in every datagram, not computed from its contents.
            if (flags & 0x08)
                for (std::size_t k = 0; k < 32; ++k)
                    p[signatureAt + k] = std::uint8_t(0xA5 ^ k);
        }
        if (flags & 0x01)
            storeLE32(p.data() + seqAt, sequence++);
        writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p);
    }
    writer.close();
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  ": %ld packets of %zu bytes, %d rotations of a %u-laser LirvanDask 3.%u at %d rpm", packets, size,
                  o.rotations, o.lasers, o.minor, o.rpm);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

// The option names must match the keys parseDask reads, and `false` marks a switch without a
// value. Options a set leaves out keep their defaults, so those without a minor are 3.2: the bare
// one is 12 + 2 * (2 + 3 * 128) + 4 + 30 = 818 bytes.
NIMBULO_CAPTURE_MODEL(lirvanDask){
    "LirvanDask",
    "[--minor 1|2|49|50] [--lasers N] [--blocks N] [--flags BYTE] [--dual]\n"
    "       [--rotations N] [--rpm N] [--port N] [--start SECONDS]",
    {{"minor"}, {"lasers"}, {"blocks"}, {"flags"}, {"dual", false}, {"rotations"}, {"rpm"}, {"port"}, {"start"}},
    // Every layout: 3.1 with and without the sequence number; 3.2 bare
    // (818 bytes), with confidence (1074), confidence and weight factor
    // (1330), confidence, function safety and sequence number (1095), the
    // sequence number alone (822) and everything; the customer generations.
    {{{"minor", "1"}, {"rotations", "1"}},
     {{"minor", "1"}, {"flags", "0"}, {"dual", ""}, {"rotations", "1"}},
     {{"flags", "0x00"}, {"rotations", "1"}},
     {{"flags", "0x10"}, {"rotations", "1"}},
     {{"flags", "0x30"}, {"dual", ""}, {"rotations", "1"}},
     {{"flags", "0x15"}, {"rotations", "1"}},
     {{"flags", "0x01"}, {"rotations", "1"}},
     {{"flags", "0x7F"}, {"dual", ""}, {"rotations", "1"}},
     {{"minor", "49"}, {"dual", ""}, {"rotations", "1"}},
     {{"minor", "50"}, {"blocks", "4"}, {"rotations", "1"}}},
    &writeDask,
};

} // namespace nimbulo::capture
