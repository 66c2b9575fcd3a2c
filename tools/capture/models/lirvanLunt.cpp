// LirvanLunt captures of version 4.7: the two-sided mirror sweeping the
// block azimuth from 30 to 150 degrees once per frame, the sides taking
// turns frame by frame (the first one chosen with --start-side), `lasers` x
// `blocks` units per datagram, and with --corrections 1, 2 or 3 a
// corrections file of that version (553, 809 or 949 bytes) as a captured
// Dorvo reply first. Each beam's direction is the decoder's own at a probe
// distance under the corrections the stack then holds, so decoded points
// land on the scene.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_lunt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace nimbulo::capture {

namespace {

// Settings of one capture; the initialisers stand for keys that are not given. With them a
// datagram holds 256 units and a frame takes 10000 / 10 = 1000 datagrams.
struct LuntOptions {
    unsigned lasers = 128;
    unsigned blocks = 2;
    int flags = 0x11; // the sequence number and the confidence byte
    int frames = 3;
    int frameRate = 10;     // frames a second
    int packetRate = 10000; // datagrams a second
    int startSide = 0;
    int corrections = 0; // 0: none in the capture; else its version
    bool longer = false; // the form with eight further bytes
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

// Overwrites the defaults key by key, then checks the ranges once at the end, so `o` may hold
// refused values when this returns false. The datagram size depends on several options together
// and is checked in writeLunt instead.
bool parseLunt(const CaptureOptions& options, LuntOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("lasers")) o.lasers = unsigned(std::atoi(v));
    if (const char* v = get("blocks")) o.blocks = unsigned(std::atoi(v));
    // Base 0 lets the byte be given in hex, as 0x3F, or in decimal.
    if (const char* v = get("flags")) o.flags = int(std::strtol(v, nullptr, 0));
    if (const char* v = get("frames")) o.frames = std::atoi(v);
    if (const char* v = get("frame-rate")) o.frameRate = std::atoi(v);
    if (const char* v = get("rate")) o.packetRate = std::atoi(v);
    if (const char* v = get("start-side")) o.startSide = std::atoi(v);
    if (const char* v = get("corrections")) o.corrections = std::atoi(v);
    if (get("longer")) o.longer = true;
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    // frameRate is at least 1 and packetRate no lower than it, which keeps the division in
    // writeLunt defined and gives each frame a datagram.
    return o.lasers >= 1 && o.lasers <= zelto::LirvanLunt::kMaxChannels && o.blocks >= 1 &&
           o.blocks * o.lasers <= zelto::LirvanLunt::kMaxPointsPerPacket && o.flags >= 0 && o.flags <= 0xFF &&
           o.frames >= 1 && o.frameRate >= 1 && o.frameRate <= 100 && o.packetRate >= o.frameRate &&
           o.packetRate <= 100000 && (o.startSide == 0 || o.startSide == 1) && o.corrections >= 0 &&
           o.corrections <= 3 && o.port >= 1 && o.port <= 65535;
}

// The corrections the capture carries: per-side offsets of half a degree,
// a channel offset of a quarter for version 1, a gentle section table.
void luntCaptureCorrections(zelto::LirvanLuntCorrections& c, unsigned version)
{
    // The version goes into the header first; the values below are the same for each version.
    c.header.bytes[3] = std::uint8_t(version);
    for (int i = 0; i < zelto::LirvanLuntCorrections::kChannels; ++i) {
        c.azimuth[std::size_t(i)] = 128;
        c.azimuth_even[std::size_t(i)] = -256;
        c.azimuth_odd[std::size_t(i)] = 256;
    }
    // The table repeats every seven sections, from -48 to 48 in steps of 16, so neighbouring
    // sections differ and a lookup in the wrong one shows up in the points.
    for (int n = 0; n < zelto::LirvanLuntCorrections::kSections; ++n)
        c.azimuth_section[std::size_t(n)] = std::int16_t(((n % 7) - 3) * 16);
    for (std::size_t i = 0; i < c.signature.size(); ++i)
        c.signature[i] = std::uint8_t(0xA0 + i);
}

// Works in two passes per datagram: it writes a complete datagram with a probe range in every
// unit, has the decoder turn that into beam directions, and then replaces each range with what the
// scene returns along its beam. The azimuth encoding and the corrections therefore never have to
// be inverted here.
CaptureStatus writeLunt(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    LuntOptions o;
    if (!parseLunt(options, o)) {
        message = "LirvanLunt takes 1 to 128 lasers, at most 512 units a datagram, flags 0..255, at least one "
                  "frame, 1 to 100 frames a second, up to 100000 datagrams a second, start side 0 or 1, "
                  "corrections 1, 2 or 3 and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    const std::uint8_t flags = std::uint8_t(o.flags);
    // Flag bits 4 and 5 each add a byte to the three of range and reflectivity, so the default
    // 0x11 gives 4. A block is its units plus 3 bytes of azimuth: 4 x 128 + 3 = 515.
    const unsigned unit = 3 + (flags >> 4 & 1) + (flags >> 5 & 1);
    const unsigned blockSize = unit * o.lasers + 3;
    const std::size_t tailAt = 12 + std::size_t(blockSize) * o.blocks + 4;
    // The defaults give 2 x 515 + 4 + 52 = 1086 bytes.
    const std::size_t size = std::size_t(blockSize) * o.blocks + ((flags & 4) ? 17 : 0) + ((flags & 2) ? 22 : 0) +
                             ((flags & 1) ? 4 : 0) + ((flags & 8) ? 32 : 0) + 52 + (o.longer ? 8 : 0);
    // The unit limit alone does not keep a datagram small enough: 128 lasers x 4 blocks pass
    // parseLunt, but at 4 bytes a unit the blocks alone take 2060 bytes. Checking before the
    // writer opens means refused options leave no file behind.
    if (size > LirvanLunt::kMaxDatagram) {
        message = "a LirvanLunt datagram holds at most 1500 bytes";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }

    const auto calibration = std::make_unique<LirvanLuntCalibration>();
    // Without this option the calibration keeps its initial corrections, and the directions below
    // are computed under those. With it, the same object is both written to the capture and used
    // for decoding, so the two cannot differ. The reply is stamped half a second before the first
    // datagram.
    if (o.corrections > 0) {
        luntCaptureCorrections(calibration->corrections, unsigned(o.corrections));
        std::vector<std::uint8_t> file;
        LirvanLunt::writeCorrections(calibration->corrections, file);
        writeCorrectionsReply(writer, o.start - 0.5, file);
    }
    // Read after the corrections are filled in, so that the azimuths are encoded for the same
    // corrections the decoder is given.
    const std::int64_t res = calibration->corrections.resolution();
    LirvanLuntStatus status;

    constexpr std::uint8_t kUnitMm = 4;
    constexpr std::uint16_t kProbe = 1000; // 4 m
    // Integer division drops the rest: 10000 datagrams at 3 frames a second make 3333 a frame.
    // Timestamps follow packetRate, so a frame then lasts slightly less than its nominal time.
    const long packetsPerFrame = std::max(1L, long(o.packetRate / o.frameRate));
    // Angles are counted in ticks of 1/25600 degree. The sweep is divided evenly over the blocks
    // of a frame: 3072000 / (1000 x 2) = 1536 ticks, or 0.06 degree, by default. The last block
    // stops one step short of 150 degrees.
    const double sweepFirst = 30.0 * 25600.0, sweepSpan = 120.0 * 25600.0;
    const double stepTicks = sweepSpan / double(packetsPerFrame * long(o.blocks));
    const unsigned slots = o.lasers * o.blocks;
    std::vector<float> direction(std::size_t(slots) * 3);
    std::vector<std::uint8_t> p(size);
    std::uint32_t sequence = 0;
    long packets = 0;
    for (int frame = 0; frame < o.frames; ++frame) {
        const int side = (o.startSide + frame) % 2;
        for (long k = 0; k < packetsPerFrame; ++k, ++packets) {
            // Time comes from the running datagram count, not from `k`, so it continues across
            // frames.
            const double t = o.start + double(packets) / double(o.packetRate);
            // Clears the previous datagram; bytes not set below, such as the eight of the longer
            // form, go out as zero.
            std::fill(p.begin(), p.end(), 0);
            p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = LirvanLunt::kMinor47;
            p[6] = std::uint8_t(o.lasers), p[7] = std::uint8_t(o.blocks);
            p[8] = 1, p[9] = kUnitMm, p[10] = 1, p[11] = flags;
            for (unsigned b = 0; b < o.blocks; ++b) {
                std::uint8_t* block = p.data() + 12 + b * blockSize;
                // a = fine + coarse / resolution x 25,600: whole counts and the rest.
                const std::int64_t a = std::llround(sweepFirst + double(k * long(o.blocks) + long(b)) * stepTicks);
                // Ticks in one coarse count. At a resolution of 100 that is 256, so 30 degrees,
                // 768000 ticks, is stored as 3000 with a rest of 0. The rest fits its byte as long
                // as a count is at most 256 ticks.
                const std::int64_t perCount = 25600 / res;
                storeLE16(block, std::uint16_t(a / perCount));
                block[2] = std::uint8_t(a % perCount);
                for (unsigned i = 0; i < o.lasers; ++i)
                    storeLE16(block + 3 + unit * i, kProbe);
            }
            std::uint8_t* tail = p.data() + tailAt;
            // The two monitor values cycle with periods 69 and 20, and each is stored beside its
            // id, so a value minus its base of 200 or 100 gives the id back.
            const unsigned up = unsigned(packets % 69), down = unsigned(packets % 20);
            storeLE16(tail, std::uint16_t(200 + up));
            tail[2] = std::uint8_t(up);
            storeLE16(tail + 3, std::uint16_t(100 + down));
            tail[5] = std::uint8_t(down);
            tail[10] = std::uint8_t(side);
            storeLE16(tail + 18, std::uint16_t(std::int16_t(600 * 8)));
            tail[24] = 0x37;
            std::uint32_t micros = 0;
            // utcFields also sets `micros`, so the store has to come after it.
            utcFields(t, tail + 26, micros);
            storeLE32(tail + 20, micros);
            if (flags & 1)
                storeLE32(tail + 32, sequence++);

            // Each beam's direction at the probe distance, then its range.
            std::fill(direction.begin(), direction.end(), 0.0f);
            // Runs once the azimuths and the side are in place, since the datagram is what the
            // decoder gets them from. `status` lives outside the loops and is carried from one
            // datagram to the next.
            LirvanLuntModel::decode(*calibration, status, p.data(), std::uint32_t(p.size()), 0,
                                    [&](int, int slot, const LirvanLuntPointInfo& q) {
                                        // Such a slot keeps the zero vector filled in above rather
                                        // than a direction left over from the previous datagram.
                                        if (q.channel == 0)
                                            return;
                                        const std::size_t i = std::size_t(slot) * 3;
                                        // These are positions at the 4 m probe range, not unit
                                        // vectors.
                                        direction[i] = q.x, direction[i + 1] = q.y, direction[i + 2] = q.z;
                                    });
            for (unsigned s = 0; s < slots; ++s) {
                // Slots run through the lasers of one block before the next. With 128 lasers and
                // 4-byte units, slot 130 is unit 2 of block 1, at byte 12 + 515 + 3 + 8 = 538.
                std::uint8_t* u = p.data() + 12 + (s / o.lasers) * blockSize + 3 + unit * (s % o.lasers);
                std::uint8_t reflectivity = 0;
                // Replaces the probe range with the scene's, in 4 mm steps.
                storeLE16(u, scene::rangeSteps(direction[3 * s], direction[3 * s + 1], direction[3 * s + 2],
                                               kUnitMm / 1000.0, reflectivity));
                u[2] = reflectivity;
                if (unit > 3)
                    u[3] = std::uint8_t(s % 8);
            }
            // Near this date a double resolves about a quarter of a microsecond, well below the 10
            // microseconds between datagrams at the highest rate.
            writer.udp(std::int64_t(std::llround(t * 1e9)), std::uint16_t(o.port), p);
        }
    }
    writer.close();
    char summary[200];
    std::snprintf(summary, sizeof summary, ": %ld packets of %zu bytes, %d frames of a LirvanLunt 4.7 from side %d",
                  packets, size, o.frames, o.startSide);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

// Keys marked false take no value. At rate 2000 a frame has 200 datagrams, so the captures stay
// short while still covering a full sweep of 0.3 degree blocks, or 0.6 degree with one block.
NIMBULO_CAPTURE_MODEL(lirvanLunt){
    "LirvanLunt",
    "[--lasers N] [--blocks N] [--flags BYTE] [--frames N] [--frame-rate N] [--rate N] [--start-side 0|1]\n"
    "       [--corrections 1|2|3] [--longer] [--port N] [--start SECONDS]",
    {{"lasers"}, {"blocks"}, {"flags"}, {"frames"}, {"frame-rate"}, {"rate"}, {"start-side"}, {"corrections"},
     {"longer", false}, {"port"}, {"start"}},
    // Both starting sides, each corrections version, the optional sections
    // and the longer form.
    {{{"frames", "3"}, {"rate", "2000"}},
     {{"frames", "3"}, {"rate", "2000"}, {"start-side", "1"}, {"corrections", "1"}},
     {{"frames", "2"}, {"rate", "2000"}, {"corrections", "2"}, {"flags", "0x3F"}, {"blocks", "1"}},
     {{"frames", "2"}, {"rate", "2000"}, {"corrections", "3"}, {"longer", ""}, {"flags", "0"}}},
    &writeLunt};

} // namespace nimbulo::capture
