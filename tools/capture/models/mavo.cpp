// Mavo captures of minors 3 to 7: `frames` frames of `packets` datagrams,
// the mirror azimuth sweeping -55..55 degrees over each frame and each group
// looking at its own elevation band, under the default calibration. Each
// beam's direction is the decoder's own for the datagram (decoded once at a
// probe distance), so decoded points land on the scene's surfaces. With
// --corrections a binary corrections file of --corrections-version 1 to 4 is
// written beside the capture.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/mavo.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace nimbulo::capture {

namespace {

// Writes a capture from one reusable datagram buffer. Options are parsed into concrete counts, the
// counts become byte offsets, and the fixed header is written once and checked before the capture
// file is opened. For each packet the part after the header is then cleared and refilled with
// angles, a probe distance and the tail. Decoding that datagram gives each beam's direction, a ray
// cast into the scene gives its range, and the range replaces the probe distance before the packet
// is written. The offset list that places the distances must therefore run in the same order as
// the decoder's point index.
struct MavoOptions {
    unsigned minor = 5;
    unsigned channels = 0, blocks = 0, groups = 0, records = 0;  // 0: the minor's own
    int frames = 10;
    int packets = 40;
    int port = 2368;
    double start = 1614834367.0;  // 2021-03-04 05:06:07 UTC
    std::string corrections;
    unsigned correctionsVersion = 2;
};

// Fills `o` with usable counts and returns false if they cannot form a layout. A zero count, also
// what atoi gives for text that is no number, picks the default. A negative count wraps to a huge
// unsigned value and fails the upper bounds: -1 channels becomes 4294967295.
bool parseMavo(const CaptureOptions& options, MavoOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("minor")) o.minor = unsigned(std::atoi(v));
    if (const char* v = get("channels")) o.channels = unsigned(std::atoi(v));
    if (const char* v = get("blocks")) o.blocks = unsigned(std::atoi(v));
    if (const char* v = get("groups")) o.groups = unsigned(std::atoi(v));
    if (const char* v = get("records")) o.records = unsigned(std::atoi(v));
    if (const char* v = get("frames")) o.frames = std::atoi(v);
    if (const char* v = get("packets")) o.packets = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (const char* v = get("corrections")) o.corrections = v;
    if (const char* v = get("corrections-version")) o.correctionsVersion = unsigned(std::atoi(v));
    if (o.minor < 3 || o.minor > 7)
        return false;
    // Minor 3 has a fixed shape, so given blocks and groups are overwritten. Given records are
    // refused here, whereas minors 4, 5 and 7 drop them silently.
    if (o.minor == 3) {
        o.channels = o.channels ? o.channels : 16, o.blocks = 15, o.groups = 4;
        return o.channels <= 16 && o.records == 0 && o.frames >= 1 && o.packets >= 1;
    }
    if (!o.channels)
        o.channels = 32;
    if (!o.groups)
        o.groups = 8;
    if (!o.blocks)
        o.blocks = o.minor == 7 ? 1 : 8;
    if (o.minor != 6)
        o.records = 0;
    // Zero records is a valid request in minor 6, so the default depends on whether the option was
    // given and not on its value.
    if (o.minor == 6 && !get("records"))
        o.records = 2;
    // At least one group, and no more groups than channels, keeps the later channels / groups
    // division defined and its result at least 1. The 255 limits match counts stored in one header
    // byte; minors 6 and 7 store the channels in two.
    return o.groups >= 1 && o.groups <= 255 && o.groups <= o.channels && o.blocks <= 255 &&
           (o.minor == 6 || o.minor == 7 || o.channels <= 255) && o.channels <= 65535 && o.records <= 255 &&
           o.frames >= 1 && o.packets >= 1 && o.port >= 1 && o.port <= 65535 && o.correctionsVersion >= 1 &&
           o.correctionsVersion <= 4;
}

// The layout's byte positions, computed from the header fields as written.
struct Where {
    // blocksAt and tailAt count from the start of the datagram and unitsAt from the start of a
    // group. The three sizes are strides. Groups begin 2 bytes into a block, after its position
    // number.
    std::size_t length, blocksAt, blockSize, groupSize, unitsAt, unitSize, tailAt;
};

// Needs options that parseMavo accepted, since it divides by the groups. Minor 5 with 32 channels,
// 8 groups and 8 blocks gives blocks of 3*32 + 5*8 + 2 = 138 bytes, groups of 3*4 + 5 = 17, the
// tail at 17 + 8*138 = 1121 and a length of 1184.
Where whereOf(const MavoOptions& o)
{
    const std::size_t c = o.channels, g = o.groups, b = o.blocks, k = c / g, n = o.records;
    switch (o.minor) {
    case 3: return {1294, 40, 82, 20, 4, 4, 40 + 82 * b};
    case 4: return {b * (4 * c + 4 * g + 2) + 48, 13, 4 * c + 4 * g + 2, 4 * k + 4, 4, 4, 17 + b * (4 * c + 4 * g + 2)};
    case 6: {
        const std::size_t s = 3 * c + 4 * g * n + 6 * g + 2;
        return {b * s + 72, 14, s, 3 * k + 4 * n + 6, 6, 3, 14 + b * s};
    }
    default: {
        const std::size_t s = 3 * c + 5 * g + 2;
        // Minor 7 counts only 5 bytes of angles and the like per block in its length, yet its
        // blocks are laid out by groups. With the default channels and groups, one block gives
        // length 183 and the tail at 155; two would give length 284 and the tail at 293, beyond
        // the end.
        return {o.minor == 5 ? b * s + 80 : b * (3 * c + 5) + 82, 13, s, 3 * k + 5, 5, 3, 17 + b * s};
    }
    }
}

// A binary corrections file of the default calibration at resolution 100,
// with small adjustment grids, its digest over every byte before it.
bool writeCorrections(const std::string& path, unsigned version, unsigned channels)
{
    zelto::MavoCorrections k;
    constexpr int kR = 100;
    // Versions 1 and 2 hold the channel count in one byte, so a larger count is clamped to 255 and
    // the remaining channels are left out.
    const unsigned n = version <= 2 ? std::min(channels, 255u) : std::min(channels, zelto::Mavo::kMaxChannels);
    std::uint8_t* h = version == 3 ? k.headerV3.bytes.data() : version == 4 ? k.headerV4.bytes.data() : k.header.bytes.data();
    h[0] = 0xEE, h[1] = 0xFF, h[2] = 3, h[3] = std::uint8_t(version);
    // For versions 3 and 4 `h` points at another header array, so the version bytes are set in the
    // common header as well.
    k.header.bytes[2] = 3, k.header.bytes[3] = std::uint8_t(version);
    if (version <= 2) {
        h[6] = std::uint8_t(n);
        zelto::storeLE16(h + 8, kR);
        // Negative values are stored as two's complement: -30 becomes 65506, or 0xFFE2.
        zelto::storeLE16(h + 10, 50), zelto::storeLE16(h + 12, std::uint16_t(-30)), zelto::storeLE16(h + 14, 20);
    } else if (version == 3) {
        zelto::storeLE16(h + 6, std::uint16_t(n));
        zelto::storeLE16(h + 9, kR);
        zelto::storeLE16(h + 11, 50), zelto::storeLE16(h + 13, std::uint16_t(-30)), zelto::storeLE16(h + 15, 20);
    } else {
        zelto::storeLE16(h + 6, std::uint16_t(n));
        h[8] = 4, h[9] = 4;
        zelto::storeLE16(h + 10, kR);
        zelto::storeLE16(h + 12, 50), zelto::storeLE16(h + 14, std::uint16_t(-30));
        for (int m = 0; m < 4; ++m) {
            k.rawGamma[std::size_t(m)] = std::int16_t(-40 - 5 * m);
            k.rawMirrorAzimuth[std::size_t(m)] = std::int16_t(m);
            k.rawMirrorElevation[std::size_t(m)] = std::int16_t(-m);
        }
    }
    // The angle tables are read three entries in, so raw entry 0 comes from entry 3. Rounding
    // matters, as a plain cast would cut towards zero: 1.239 degrees is stored as 124, not 123.
    for (unsigned c = 0; c < n; ++c) {
        k.rawAzimuth[c] = std::int16_t(std::lround(double(k.azimuth[c + 3]) * kR));
        k.rawElevation[c] = std::int16_t(std::lround(double(k.elevation[c + 3]) * kR));
    }
    if (version >= 2) {
        k.azimuthStep = version == 4 ? 10 : 4;
        k.elevationStep = version == 4 ? 8 : 2;
        // The steps must be set first, because the number of grid values depends on them. The
        // azimuth values cycle through -3..3 and the elevation values through -2..2, so a pair
        // repeats only after 35 entries.
        const std::uint64_t values = zelto::Mavo::adjustValues(std::uint8_t(version), k.azimuthStep, k.elevationStep, 4);
        for (std::uint64_t i = 0; i < values; ++i) {
            k.azimuthAdjust[i] = std::int16_t(int(i % 7) - 3);
            k.elevationAdjust[i] = std::int16_t(int(i % 5) - 2);
        }
    }
    std::vector<std::uint8_t> bytes;
    if (!zelto::Mavo::datBody(k, bytes))
        return false;
    // fromRawData does not copy, so `bytes` must stay unchanged until the hash is done. Appending
    // the digest may reallocate the vector and therefore comes afterwards.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())),
        QCryptographicHash::Sha256);
    bytes.insert(bytes.end(), digest.begin(), digest.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Bad options and layouts are turned down before the writer opens `path`, so they leave a capture
// already there untouched. `message` is set on each way out, with the summary on success.
CaptureStatus writeMavo(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    MavoOptions o;
    if (!parseMavo(options, o)) {
        message = "Mavo takes minor 3 to 7, at least one channel per group (at most 16 channels in minor 3), "
                  "1 to 255 groups and blocks, second-echo records in minor 6 only, at least one frame and "
                  "packet, a port 1..65535 and corrections version 1 to 4";
        return CaptureStatus::BadOptions;
    }
    const Where w = whereOf(o);
    // The longest tail written below ends 27 bytes after tailAt. In minor 7 that can lie beyond
    // the datagram's length, and the buffer has to cover it.
    std::vector<std::uint8_t> p(std::max(w.length, w.tailAt + 27), 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 2, p[3] = std::uint8_t(o.minor);
    constexpr std::uint8_t kUnitMm = 4;
    // These fields all lie before blocksAt, so they survive the clearing done for each packet. The
    // two-byte channel count of minors 6 and 7 moves the block count from byte 7 to byte 8.
    switch (o.minor) {
    case 3: p[6] = std::uint8_t(o.channels), p[7] = 15, p[8] = 0, p[9] = kUnitMm, p[14] = 15; break;
    case 4:
    case 5:
        p[6] = std::uint8_t(o.channels), p[7] = std::uint8_t(o.blocks), p[9] = kUnitMm, p[11] = std::uint8_t(o.groups);
        break;
    case 6:
        storeLE16(&p[6], std::uint16_t(o.channels)), p[8] = std::uint8_t(o.blocks), p[9] = o.records ? 0x39 : 0x37;
        p[10] = kUnitMm, p[11] = std::uint8_t(o.groups), p[12] = std::uint8_t(o.records);
        break;
    default:
        storeLE16(&p[6], std::uint16_t(o.channels)), p[8] = std::uint8_t(o.blocks), p[9] = kUnitMm;
        p[11] = std::uint8_t(o.groups);
    }
    if (MavoModel::check(p.data(), std::uint32_t(w.length)) != 0) {
        message = "the Mavo layout does not fit its datagram (at most 384 points; a minor-7 datagram holds its "
                  "blocks and tail laid out by its groups)";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    if (!o.corrections.empty() && !writeCorrections(o.corrections, o.correctionsVersion, o.channels)) {
        message = "cannot write " + o.corrections;
        return CaptureStatus::CannotWrite;
    }

    MavoCalibration calibration;
    MavoStatus status;
    const unsigned groups = o.minor == 3 ? 4 : o.groups;
    // Minor 3 groups stay four units wide even with fewer channels. Elsewhere the division rounds
    // down: 10 channels in 4 groups give 2 units each, and the last 2 channels are not filled.
    const unsigned perGroup = o.minor == 3 ? 4 : o.channels / o.groups;
    const double frameSeconds = 0.1, packetSeconds = frameSeconds / o.packets;
    // The distance field of each running index, in packet order.
    std::vector<std::size_t> distanceAt;
    // With 10 channels in minor 3, groups 0 and 1 add four offsets each, group 2 adds two and
    // group 3 none. The default minor 5 puts unit 2 of group 1 in block 0 at 13 + 2 + 17 + 5 + 6 =
    // 43.
    for (unsigned b = 0; b < o.blocks; ++b)
        for (unsigned g = 0; g < groups; ++g) {
            const std::size_t group = w.blocksAt + b * w.blockSize + 2 + g * w.groupSize;
            for (unsigned u = 0; u < perGroup && (o.minor != 3 || g * 4 + u < o.channels); ++u)
                distanceAt.push_back(group + w.unitsAt + w.unitSize * u);
            // Second-echo records follow the group's units. Each takes 4 bytes and starts with a
            // channel number, so its distance lies one byte in.
            for (unsigned j = 0; j < o.records; ++j)
                distanceAt.push_back(group + w.unitsAt + 3 * perGroup + 4 * j + 1);
        }
    constexpr std::uint16_t kProbe = 250;  // 1 m
    std::uint32_t sequence = 0;
    long written = 0;
    const std::size_t cellsPerPacket = std::size_t(o.blocks) * groups;
    for (int f = 0; f < o.frames; ++f)
        for (int j = 0; j < o.packets; ++j, ++written) {
            // Removes the previous packet's ranges and reflectivities, which the probe decode
            // would otherwise read.
            std::fill(p.begin() + std::ptrdiff_t(w.blocksAt), p.end(), 0);
            for (unsigned b = 0; b < o.blocks; ++b) {
                std::uint8_t* block = &p[w.blocksAt + b * w.blockSize];
                storeLE16(block, std::uint16_t(o.minor == 5 || o.minor == 7 ? b % 16 : b));
                for (unsigned g = 0; g < groups; ++g) {
                    std::uint8_t* group = block + 2 + g * w.groupSize;
                    // Each group of each block gets its own step of the sweep. By default a frame
                    // has 40 * 64 = 2560 steps, so packet 20 starts at 0 degrees and the last step
                    // stops just short of +55.
                    const double sweep = double(std::size_t(j) * cellsPerPacket + b * groups + g) / double(o.packets * cellsPerPacket);
                    const double az = -55.0 + 110.0 * sweep;
                    // Eight groups are centred on -7, -5 and so on up to 7 degrees. The sine
                    // shifts the whole set by at most a quarter degree from frame to frame.
                    const double el = -8.0 + 16.0 * (g + 0.5) / groups + 0.25 * std::sin(f * 0.7);
                    // Angles are signed steps of 1/512 degree: -55 degrees is -28160, which fits
                    // 16 bits.
                    storeLE16(group, std::uint16_t(std::int16_t(std::lround(az * 512))));
                    storeLE16(group + 2, std::uint16_t(std::int16_t(std::lround(el * 512))));
                    // Minor 6 has two bytes between the angles and the units, minors 5 and 7 have
                    // one, and minors 3 and 4 have none, so a write there would hit the first
                    // distance.
                    if (o.minor == 6)
                        storeLE16(group + 4, std::uint16_t(1000 + g));
                    else if (o.minor >= 5)
                        group[4] = std::uint8_t(100 + g);
                    // Record r of group g names a channel counted from the group's first one: by
                    // default group 3 names 12 and 13. The modulo keeps the number below the
                    // channel count and within a byte.
                    for (unsigned r = 0; r < o.records; ++r)
                        group[w.unitsAt + 3 * perGroup + 4 * r] = std::uint8_t((g * perGroup + r) % std::min(o.channels, 256u));
                }
            }
            // A direction is the decoded point divided by its length, so the distances must be
            // non-zero before the decode.
            for (std::size_t at : distanceAt)
                storeLE16(&p[at], kProbe);
            const double t = o.start + f * frameSeconds + j * packetSeconds;
            std::uint8_t* tail = &p[w.tailAt];
            std::uint32_t micros = 0;
            if (o.minor == 3) {
                storeLE16(tail, std::uint16_t(3300 + written % 7)), tail[2] = std::uint8_t(written % 17);
                tail[6] = std::uint8_t(f), tail[8] = 0x37;
                // utcFields supplies `micros`, so it has to run before the value is stored; the
                // same holds in the other two branches.
                utcFields(t, tail + 9, micros);
                storeLE32(tail + 15, micros);
            } else if (o.minor == 6) {
                tail[9] = std::uint8_t(f);
                utcFields(t, tail + 11, micros);
                storeLE32(tail + 17, micros);
                storeLE32(tail + 22, sequence++);
            } else {
                // The frame number is stored twice, modulo 4 in bits 4 and 5 and modulo 256 in a
                // byte of its own: frame 6 gives 0x20 and 6.
                tail[3] = std::uint8_t((f % 4) << 4), tail[9] = std::uint8_t(f), tail[11] = o.minor == 4 ? 0x37 : 0;
                utcFields(t, tail + 12, micros);
                storeLE32(tail + 18, micros);
                storeLE32(tail + 23, sequence++);
            }
            // The beams' directions at the probe distance, then each one's range.
            std::vector<float> direction(distanceAt.size() * 3, 0.0f);
            // A beam for which the decoder reports no point keeps the direction (0, 0, 0). Its
            // norm is then zero, no ray is cast and its range is written as 0.
            MavoModel::decode(calibration, status, p.data(), std::uint32_t(w.length), 0,
                              [&](int, int index, const MavoPointInfo& point) {
                                  const std::size_t i = std::size_t(index) * 3;
                                  direction[i] = point.x, direction[i + 1] = point.y, direction[i + 2] = point.z;
                              });
            for (std::size_t i = 0; i < distanceAt.size(); ++i) {
                const double dx = direction[3 * i], dy = direction[3 * i + 1], dz = direction[3 * i + 2];
                const double norm = std::sqrt(dx * dx + dy * dy + dz * dz);
                std::uint8_t reflectivity = 0;
                const double d = norm > 0 ? scene::cast(dx / norm, dy / norm, dz / norm, reflectivity) : INFINITY;
                // A hit at 25 m becomes 25000 / 4 = 6250 steps; a miss is infinite and becomes 0.
                const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
                std::uint8_t* unit = &p[distanceAt[i]];
                // The range is tested before the cast, since converting a double that does not fit
                // is undefined. Anything beyond 65535 steps, about 262 m, is written as 0.
                storeLE16(unit, raw > 0 && raw < 65536 ? std::uint16_t(raw) : 0);
                unit[2] = reflectivity;
                // Only the four-byte units of minors 3 and 4 have this byte. In the three-byte
                // units it would belong to whatever follows, such as the next unit's distance.
                if (o.minor <= 4)
                    unit[3] = std::uint8_t(i % 3);
            }
            // Only the datagram's own length is sent, even where the buffer is longer.
            writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p.data(), std::uint32_t(w.length));
        }
    writer.close();
    char summary[160];
    std::snprintf(summary, sizeof summary, ": %ld packets of %zu bytes, %d frames of a %u-channel Mavo minor %u",
                  written, w.length, o.frames, o.channels, o.minor);
    // The path is joined outside the fixed buffer, so a long one cannot cut the summary short.
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

// The option names listed here must match the keys parseMavo looks up. The sample runs use two
// frames of eight packets to stay small, and the uneven one has 10 channels in 4 groups.
NIMBULO_CAPTURE_MODEL(mavo){
    "Mavo",
    "[--minor 3..7] [--channels N] [--blocks N] [--groups N] [--records N]\n"
    "       [--frames N] [--packets N] [--port N] [--start SECONDS]\n"
    "       [--corrections FILE [--corrections-version 1..4]]",
    {{"minor"}, {"channels"}, {"blocks"}, {"groups"}, {"records"}, {"frames"}, {"packets"}, {"port"}, {"start"},
     {"corrections"}, {"corrections-version"}},
    // Every minor: 3 (1294 bytes), 4 (1344), 5 (1184), 6 with two
    // second-echo records per group (1752), 7 in the one block its length
    // holds, and uneven groups.
    {{{"minor", "3"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "4"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "5"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "5"}, {"channels", "10"}, {"groups", "4"}, {"blocks", "2"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "6"}, {"frames", "2"}, {"packets", "8"}},
     {{"minor", "7"}, {"frames", "2"}, {"packets", "8"}}},
    &writeMavo,
};

} // namespace nimbulo::capture
