// LirvanIvra protocol 7 captures: the 384 x 512 array at 10 frames a second
// under the default calibration. 7.1 and 7.2 send one column of `channels`
// rows per datagram (512 a frame), 7.3 the 192 x 256 binned array in 6 x 16
// blocks (512 a frame), 7.4 the full array in 12 x 16 blocks (1,024 a frame,
// each sent once per echo with --dual).
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_ivra.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace nimbulo::capture {

namespace {

// Writes whole frames of the array as datagrams whose pixels lie on the test scene. parseIvra
// settles the options, and writeIvra then derives the array size, the datagrams per frame and the
// datagram length from the minor before its loops begin. Each datagram covers one column or one
// block, and rawAt casts each pixel's calibrated direction into the scene for its range. One
// buffer is cleared and reused, and its header must be filled first because the tail position is
// computed from it.
struct IvraOptions {
    int minor = 4;
    int frames = 3;
    int channels = 190;  // rows of a 7.1 or 7.2 column
    int port = 2368;
    bool dual = false;
    double start = 1614834367.0;  // 2021-03-04 05:06:07 UTC
};

constexpr int kFrameMs = 100;
constexpr int kUnitMm = 4;

// Inverts the datagram lengths in writeIvra, 6 bytes a row plus 54 for 7.1 and 5 plus 74 for 7.2,
// so the largest accepted column still fits. Both places have to change together.
int maxChannels(int minor)
{
    using namespace zelto::LirvanIvra;
    const int fit = minor == 1 ? (int(kMaxDatagram) - 54) / 6 : (int(kMaxDatagram) - 74) / 5;
    return std::min(fit, int(kRows));
}

// channels is checked for 7.1 and 7.2 alone, since 7.3 and 7.4 take their rows from the array.
bool parseIvra(const CaptureOptions& options, IvraOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("minor")) o.minor = std::atoi(v);
    if (const char* v = get("frames")) o.frames = std::atoi(v);
    if (const char* v = get("channels")) o.channels = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    o.dual = get("dual") != nullptr;
    return o.minor >= 1 && o.minor <= 4 && o.frames >= 1 && o.port >= 1 && o.port <= 65535 &&
           (o.minor > 2 || (o.channels >= 1 && o.channels <= maxChannels(o.minor)));
}

CaptureStatus writeIvra(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    using namespace zelto::LirvanIvra;
    IvraOptions o;
    if (!parseIvra(options, o)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "LirvanIvra takes minor 1..4, at least one frame, a port 1..65535 and 1..%d channels "
                      "(7.1) or 1..%d (7.2)",
                      maxChannels(1), maxChannels(2));
        message = text;
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    const auto corrections = std::make_unique<LirvanIvraCorrections>();
    const std::uint8_t minor = std::uint8_t(o.minor);
    const bool columns = minor <= kMinor72;
    const unsigned rows = columns ? unsigned(o.channels) : minor == kMinor73 ? kRows / 2 : kRows;
    const unsigned cols = minor == kMinor73 ? kColumns / 2 : kColumns;
    // 7.3 gives 192 / 6 = 32 blocks down by 256 / 16 = 16 across, and 7.4 gives 384 / 12 = 32 by
    // 512 / 16 = 32.
    const unsigned perFrame = columns ? cols : minor == kMinor73 ? (rows / 6) * (cols / 16) : (rows / 12) * (cols / 16);
    const unsigned echoes = o.dual ? 2 : 1;
    const std::uint32_t length = minor == kMinor71   ? std::uint32_t(6 * rows + 54)
                                 : minor == kMinor72 ? std::uint32_t(5 * rows + 74)
                                 : minor == kMinor73 ? std::uint32_t(HeaderV3::packetSize())
                                                     : std::uint32_t(HeaderV4::packetSize());
    // The 7.4 tail has one more position byte, so the fields from the frame number on lie one byte
    // later.
    const std::uint32_t shift = minor == kMinor74 ? 1 : 0;
    // Spreads the datagrams evenly over the frame time: 100 ms / 512 is about 195 microseconds,
    // and 7.4 with two echoes has 100 ms / 2048, about 49.
    const double packetSeconds = kFrameMs / 1000.0 / double(perFrame * echoes);
    std::vector<std::uint8_t> p(length, 0);
    std::uint32_t sequence = 0;
    long written = 0;

    // The raw distance of pixel (r, c) as the decoder's angle geometry sees it.
    const auto rawAt = [&](unsigned r, unsigned c, std::uint8_t& reflectivity) -> std::uint16_t {
        const LirvanIvraAnglePixel& unit = corrections->anglePixels(r, c);
        const double d = scene::cast(double(unit.x), double(unit.y), double(unit.z), reflectivity);
        // A ray that hits nothing gives 0, and so does a range too long for 16 bits. In 4 mm steps
        // 10 m is 2500, and 65535 is about 262 m.
        const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
        return raw > 0 && raw < 65536 ? std::uint16_t(raw) : 0;
    };

    for (int f = 0; f < o.frames; ++f)
        for (unsigned k = 0; k < perFrame; ++k)
            for (unsigned e = 1; e <= echoes; ++e) {
                const double t = o.start + double(written) * packetSeconds;
                std::fill(p.begin(), p.end(), 0);
                p[0] = 0xEE, p[1] = 0xFF, p[2] = 7, p[3] = minor;
                storeLE16(p.data() + 6, std::uint16_t(cols));
                p[12] = std::uint8_t(o.dual ? e : 1);
                p[13] = kUnitMm;
                storeLE16(p.data() + 15, std::uint16_t(rows));
                // tailOffset works from the header bytes, so they have to be stored before this
                // call.
                std::uint8_t* tail = p.data() + tailOffset(p.data());
                unsigned r0 = 0, c0 = 0, blockRows = rows, blockCols = 1;
                if (columns) {
                    c0 = k;
                    storeLE16(tail + 7, std::uint16_t(k));
                } else if (minor == kMinor73) {
                    blockRows = 6, blockCols = 16;
                    // Blocks run down the rows first: datagram 33 is the second block of the
                    // second block column, at row 6 and column 16.
                    r0 = 6 * (k % (rows / 6)), c0 = 16 * (k / (rows / 6));
                    tail[7] = std::uint8_t(c0 / 16), tail[8] = std::uint8_t(r0 / 6);
                } else {
                    blockRows = 12, blockCols = 16;
                    r0 = 12 * (k % (rows / 12)), c0 = 16 * (k / (rows / 12));
                    // The column is split over two bytes, a 32-column group and the half within
                    // it. Datagram 33 starts at column 16 and stores 0 and 1; datagram 64 starts
                    // at column 32 and stores 1 and 0.
                    tail[7] = std::uint8_t(c0 / 32), tail[8] = std::uint8_t(r0 / 12), tail[9] = std::uint8_t(c0 / 16 % 2);
                }
                if (!columns)
                    tail[9 + shift] = std::uint8_t(f);
                tail[11 + shift] = o.dual ? 0x39 : 0x37;
                storeLE16(tail + 12 + shift, kFrameMs);
                std::uint32_t micros = 0;
                utcFields(t, tail + 14 + shift, micros);
                storeLE32(tail + 20 + shift, micros);
                // Counts datagrams, so the two echoes of one block get different numbers.
                storeLE32(tail + 25 + shift, sequence++);
                const std::uint32_t record = recordSize(minor);
                for (unsigned i = 0; i < blockRows * blockCols; ++i) {
                    // Pixels go down a column before moving to the next: in a 12-row block, pixel
                    // 13 is row r0 + 1, column c0 + 1. A column datagram stays in column c0.
                    const unsigned r = r0 + i % blockRows, c = c0 + i / blockRows;
                    std::uint8_t reflectivity = 0;
                    // Both echoes get the same range and reflectivity; their pixels differ in the
                    // last byte, 40 or 80.
                    const std::uint16_t raw = rawAt(r, c, reflectivity);
                    std::uint8_t* px = p.data() + kPixelsOffset + record * i;
                    storeLE16(px, raw);
                    px[2] = reflectivity;
                    if (minor == kMinor71) {
                        // A repeatable pattern, so a pixel's value can be predicted: row 100,
                        // column 50 gives 750 here, and 750 % 256 = 238 in the one-byte field of
                        // the other minors.
                        storeLE16(px + 3, std::uint16_t((r * 7 + c) % 2048));
                        px[5] = std::uint8_t(e * 40);
                    } else {
                        px[3] = std::uint8_t((r * 7 + c) % 256);
                        px[4] = std::uint8_t(e * 40);
                    }
                }
                writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p);
                ++written;
            }
    writer.close();
    char summary[160];
    std::snprintf(summary, sizeof summary, ": %ld packets, %d frames of a LirvanIvra 7.%d array of %u x %u%s",
                  written, o.frames, o.minor, rows, cols, o.dual ? ", two echoes" : "");
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

// --dual is marked false because it takes no value; parseIvra tests it for presence alone.
NIMBULO_CAPTURE_MODEL(lirvanIvra){
    "LirvanIvra",
    "[--minor 1..4] [--frames N] [--channels N] [--dual] [--port N] [--start SECONDS]",
    {{"minor"}, {"frames"}, {"channels"}, {"dual", false}, {"port"}, {"start"}},
    {{{"minor", "1"}, {"frames", "1"}},
     {{"minor", "2"}, {"frames", "1"}, {"channels", "286"}},
     {{"minor", "3"}, {"frames", "1"}},
     {{"minor", "4"}, {"frames", "1"}, {"dual", ""}}},
    &writeIvra,
};

} // namespace nimbulo::capture
