// LirvanKelo captures of every minor: minor 3 in its fixed 2 x 128 layout
// (808 bytes, 812 with --sequence) and the self-describing minors 4, 5 and 6
// with `lasers` x `blocks` points and the optional parts the flags byte
// switches in. Blocks lie 0.2 degrees apart at 600 rpm (scaled with the
// speed; with --dual each pair of blocks shares its azimuth). The points are
// cast under the default calibration, or under the one --corrections embeds
// as the sensor's corrections reply (a TCP record after the first datagram).
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_kelo.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nimbulo::capture {

namespace {

struct KeloOptions {
    unsigned minor = 4;
    unsigned lasers = 128;
    unsigned blocks = 2;
    int flags = -1; // -1: minor 4 with confidence and function safety, 5 and 6 with function safety
    bool dual = false;
    bool sequence = false; // minor 3: the 812-byte layout
    bool corrections = false;
    unsigned segment = zelto::PcapSaver::kDefaultSegment;
    int rotations = 5;
    int rpm = 600;
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

bool parseKelo(const CaptureOptions& options, KeloOptions& o)
{
    using namespace zelto::LirvanKelo;
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("minor")) o.minor = unsigned(std::atoi(v));
    if (const char* v = get("lasers")) o.lasers = unsigned(std::atoi(v));
    if (const char* v = get("blocks")) o.blocks = unsigned(std::atoi(v));
    if (const char* v = get("flags")) o.flags = int(std::strtol(v, nullptr, 0));
    if (get("dual")) o.dual = true;
    if (get("sequence")) o.sequence = true;
    if (get("corrections")) o.corrections = true;
    if (const char* v = get("segment")) o.segment = unsigned(std::atoi(v));
    if (const char* v = get("rotations")) o.rotations = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (o.minor < kMinor3 || o.minor > kMinor6)
        return false;
    if (o.flags < 0)
        o.flags = o.minor == kMinor4 ? 0x14 : 0x04;
    const unsigned most = o.minor == kMinor3 ? 2 : 255;
    return o.lasers >= 1 && o.lasers <= kMaxLasers && o.blocks >= 1 && o.blocks <= most &&
           o.lasers * o.blocks <= kMaxPointsPerPacket && (!o.dual || o.blocks % 2 == 0) && o.flags <= 0xFF &&
           o.segment >= 1 && o.rotations >= 1 && o.rpm >= 60 && o.rpm <= 1200 && o.port >= 1 && o.port <= 65535;
}

// The corrections reply: a fan unlike the default one, as the sensor's text
// ("Channel,Elevation,Azimuth", then one row per channel in %g form). The
// angles are read back from the text, so the points are cast with exactly
// what a reader of the reply gets.
std::string correctionsText(zelto::LirvanKeloChannelCorrections& angles)
{
    std::string text = "Channel,Elevation,Azimuth\n";
    std::array<float, zelto::LirvanKeloChannelCorrections::kChannels> el{}, az{};
    for (int c = 0; c < zelto::LirvanKeloChannelCorrections::kChannels; ++c) {
        char row[64];
        const double e = 12.0 - 37.0 * c / 127.0 + 0.013 * (c % 3);
        const double a = (c % 2 ? -1.0 : 1.0) * (0.5 + 0.75 * (c % 4)) + 0.0101;
        std::snprintf(row, sizeof row, "%d,%g,%g\n", c + 1, e, a);
        text += row;
        char es[32], as[32];
        std::snprintf(es, sizeof es, "%g", e);
        std::snprintf(as, sizeof as, "%g", a);
        el[std::size_t(c)] = std::strtof(es, nullptr);
        az[std::size_t(c)] = std::strtof(as, nullptr);
    }
    angles.setAngles(el, az);
    return text;
}

CaptureStatus writeKelo(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    KeloOptions o;
    if (!parseKelo(options, o)) {
        message = "LirvanKelo takes minor 3, 4, 5 or 6, 1 to 128 lasers, 1 or 2 blocks for minor 3, "
                  "at most 512 points a datagram, an even block count with --dual, flags 0..255, "
                  "a segment of at least 1 byte, at least one rotation, 60 to 1200 rpm and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    LirvanKeloChannelCorrections angles;
    const std::string reply = o.corrections ? correctionsText(angles) : std::string();
    constexpr double kRad = M_PI / 180.0;
    constexpr std::uint8_t kUnitMm = 4;
    const bool v3 = o.minor == LirvanKelo::kMinor3;
    const std::uint8_t flags = std::uint8_t(o.flags);
    const unsigned perAzimuth = o.dual ? 2 : 1;
    const double stepDeg = 0.2 * o.rpm / 600.0;
    const double stepSeconds = stepDeg / (o.rpm * 6.0);
    const long totalSteps = std::lround(360.0 / stepDeg) * o.rotations;
    const unsigned stepsPerPacket = o.blocks / perAzimuth;

    // Where the layout puts each part.
    unsigned unit = 3;
    std::size_t blockStride = 386, tailAt = 784, safetyAt = 0, size = o.sequence ? 812 : 808;
    std::size_t imuAt = 0, seqAt = 808, signatureAt = 0;
    if (!v3) {
        std::vector<std::uint8_t> header(12, 0);
        header[3] = std::uint8_t(o.minor), header[6] = std::uint8_t(o.lasers), header[7] = std::uint8_t(o.blocks);
        header[11] = flags;
        const LirvanKelo::Layout l = LirvanKelo::Layout::of(header.data());
        unit = l.unit, blockStride = l.blockSize, tailAt = l.tailAt, safetyAt = l.safetyAt, size = l.size;
        imuAt = tailAt + LirvanKelo::kTailSize;
        seqAt = imuAt + ((flags & 0x02) ? LirvanKelo::kImuSize : 0);
        signatureAt = seqAt + ((flags & 0x01) ? LirvanKelo::kSeqNumSize : 0);
    }

    std::vector<std::uint8_t> p(size, 0);
    std::uint32_t sequence = 0;
    long packets = 0;
    for (long first = 0; first < totalSteps; first += stepsPerPacket, ++packets) {
        std::fill(p.begin(), p.end(), 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 1, p[3] = std::uint8_t(o.minor), p[4] = 0x12;
        p[6] = std::uint8_t(o.lasers), p[7] = std::uint8_t(o.blocks), p[8] = 1, p[9] = kUnitMm;
        p[10] = std::uint8_t(perAzimuth), p[11] = v3 ? 0 : flags;
        for (unsigned b = 0; b < o.blocks; ++b) {
            const double azimuth = std::fmod(double(first + b / perAzimuth) * stepDeg, 360.0);
            std::uint8_t* block = p.data() + 12 + b * blockStride;
            storeLE16(block, std::uint16_t(std::lround(azimuth * 100.0) % 36000));
            if (b % perAzimuth != 0) {
                // The second return of a dual pair: the same rays, the same bytes.
                std::memcpy(block + 2, block + 2 - blockStride, std::size_t(unit) * o.lasers);
                continue;
            }
            for (unsigned c = 0; c < o.lasers; ++c) {
                const double az = (azimuth + angles.azimuth[c]) * kRad;
                const double el = angles.elevation[c] * kRad;
                std::uint8_t reflectivity = 0;
                const double d = scene::cast(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az),
                                             std::sin(el), reflectivity);
                const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
                if (raw > 0 && raw < 65536) {
                    std::uint8_t* u = block + 2 + unit * c;
                    storeLE16(u, std::uint16_t(raw));
                    u[2] = reflectivity;
                    for (unsigned k = 3; k < unit; ++k)
                        u[k] = std::uint8_t(c % 5 + k); // confidence, weight factor, light; unread in 5 and 6
                }
            }
        }
        const double t = o.start + double(first) * stepSeconds;
        std::uint32_t micros = 0;
        std::uint8_t* tail = p.data() + tailAt;
        // Monitor values cycle over their ids; operation mode 0, the angle
        // states counting through 0..3 from block to block.
        const std::uint8_t id = std::uint8_t(packets % 24);
        storeLE16(tail, std::uint16_t(3300 + packets % 7));
        tail[2] = id;
        storeLE16(tail + 3, std::uint16_t(1200 + packets % 5));
        tail[5] = id;
        if (v3) {
            tail[6] = std::uint8_t(((packets % 4) << 6) | (((packets + 1) % 4) << 4));
            storeLE16(tail + 7, std::uint16_t(packets % 3));
            tail[9] = id;
            storeLE16(tail + 10, std::uint16_t(o.rpm));
            tail[16] = o.dual ? 0x39 : 0x37;
            utcFields(t, tail + 18, micros);
            storeLE32(tail + 12, micros);
            if (o.sequence)
                storeLE32(p.data() + seqAt, sequence++);
        } else {
            storeLE16(tail + 6, std::uint16_t(packets % 3));
            tail[8] = id;
            std::uint16_t states = 0;
            for (unsigned b = 0; b < 8; ++b)
                states = std::uint16_t(states | ((b + packets) % 4) << (2 * (7 - b)));
            storeLE16(tail + 9, states);
            tail[11] = 0;
            tail[12] = o.dual ? 0x39 : 0x37;
            storeLE16(tail + 13, std::uint16_t(o.rpm));
            utcFields(t, tail + 15, micros);
            storeLE32(tail + 21, micros);
            if (flags & 0x04) {
                // Two faults take turns: codes 3 and 18, the lidar running.
                std::uint8_t* f = p.data() + safetyAt;
                f[0] = 1;
                f[1] = std::uint8_t(1 << 5 | (packets % 2) << 3);
                f[2] = 0x02;
                storeLE16(f + 3, packets % 2 ? 18 : 3);
            }
            if (flags & 0x02)
                for (std::size_t k = 0; k < LirvanKelo::kImuSize; ++k)
                    p[imuAt + k] = std::uint8_t(k + packets);
            if (flags & 0x01)
                storeLE32(p.data() + seqAt, sequence++);
            if (flags & 0x08)
                for (std::size_t k = 0; k < LirvanKelo::kSignatureSize; ++k)
                    p[signatureAt + k] = std::uint8_t(0xA5 ^ k);
        }
        writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p);
        if (packets == 0 && o.corrections) {
            // The reply as a recording carries it: the Dorvo response header
            // for command 0x05, the text's length big-endian, the text.
            std::vector<std::uint8_t> frame = {0x47, 0x74, 0x05, 0x00};
            const std::uint32_t n = std::uint32_t(reply.size());
            for (int k = 3; k >= 0; --k)
                frame.push_back(std::uint8_t(n >> (8 * k)));
            frame.insert(frame.end(), reply.begin(), reply.end());
            writer.tcp(std::int64_t(t * 1e9), 2368, frame.data(), std::uint32_t(frame.size()), o.segment);
        }
    }
    writer.close();
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  ": %ld packets of %zu bytes, %d rotations of a %u-laser LirvanKelo 1.%u at %d rpm%s", packets, size,
                  o.rotations, o.lasers, o.minor, o.rpm, o.corrections ? ", with its corrections" : "");
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

NIMBULO_CAPTURE_MODEL(lirvanKelo){
    "LirvanKelo",
    "[--minor 3|4|5|6] [--lasers N] [--blocks N] [--flags BYTE] [--dual] [--sequence]\n"
    "       [--corrections] [--segment BYTES] [--rotations N] [--rpm N] [--port N] [--start SECONDS]",
    {{"minor"}, {"lasers"}, {"blocks"}, {"flags"}, {"dual", false}, {"sequence", false}, {"corrections", false},
     {"segment"}, {"rotations"}, {"rpm"}, {"port"}, {"start"}},
    // Every layout: minor 3 in both lengths; minor 4 bare, with each point
    // byte, with everything; minors 5 and 6 bare and with every block; one
    // capture that carries its corrections.
    {{{"minor", "3"}, {"rotations", "1"}},
     {{"minor", "3"}, {"sequence", ""}, {"dual", ""}, {"lasers", "64"}, {"rotations", "1"}},
     {{"flags", "0x00"}, {"lasers", "64"}, {"blocks", "4"}, {"rotations", "1"}},
     {{"flags", "0x14"}, {"rotations", "1"}},
     {{"flags", "0x35"}, {"dual", ""}, {"rotations", "1"}},
     {{"flags", "0x7F"}, {"lasers", "96"}, {"dual", ""}, {"rotations", "1"}},
     {{"minor", "5"}, {"flags", "0x00"}, {"lasers", "64"}, {"rotations", "1"}},
     {{"minor", "5"}, {"flags", "0x3F"}, {"lasers", "32"}, {"blocks", "8"}, {"dual", ""}, {"rotations", "1"}},
     {{"minor", "6"}, {"flags", "0x00"}, {"rotations", "1"}},
     {{"minor", "6"}, {"flags", "0x2F"}, {"lasers", "64"}, {"dual", ""}, {"rotations", "1"}},
     {{"corrections", ""}, {"rotations", "1"}}},
    &writeKelo,
};

} // namespace nimbulo::capture
