// LirvanGavo captures of every packet form: the three-face mirror of the
// default corrections turning at `rpm`, datagrams sent while a face's window
// is in view (with --gaps also between them). --corrections carries minor-6
// corrections as a captured Dorvo reply, and the points are then placed for
// them (the mirror formula of the later forms needs loaded corrections);
// --channel-config FILE writes the 4.6 channel configuration there and
// places 4.6 points through it; --intensity-map writes 4.10 and 0x18.27/44
// intensities as six-bit codes with two confidence bits; --prefixed sends
// the 0x18 forms behind the 21-byte 0xA2 prefix. Every beam's direction is
// taken from the model's decoder at a probe distance, then its range in the
// scene is written, so decoded points land on it.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_gavo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace nimbulo::capture {

namespace {

// Simulates the sensor one motor step at a time and sends datagrams whose points lie on the test
// scene. parseGavo checks the options, and writeGavo builds a header from which layoutOf derives
// the block and tail positions and the size. One set of corrections then serves both the window
// test and the decoder. Each step writes azimuths with a probe distance, fills the tail, decodes
// the datagram to learn the beam directions, and replaces the probes with scene ranges. That order
// is needed, because decoding must happen while the probes are in place.
struct GavoOptions {
    unsigned major = 4, minor = 4;
    unsigned lasers = 240;
    unsigned blocks = 1;
    int flags = 0x11;
    int turns = 3;
    int fields = 0;         // 0: every field of the turns; else only the first N
    bool fromSplit = false; // the motor starts at the frame split azimuth, not at 0
    int rpm = 600;
    int packetRate = 30000;
    bool gaps = false;
    bool corrections = false;
    bool intensityMap = false;
    bool prefixed = false;
    std::string channelConfig;
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

// Major and minor are read as separate integers, so 4.10 gives minor 10 and stays distinct from
// 4.1. The 0x18 forms must be written 24.N: %u stops at the x of 0x18 and the separator test then
// refuses it. On false, o may already hold the refused version.
bool parseVersion(const char* v, GavoOptions& o)
{
    unsigned major = 0, minor = 0;
    char dot = 0;
    if (std::sscanf(v, "%u%c%u", &major, &dot, &minor) != 3 || dot != '.')
        return false;
    if (major == 0x18 || major == 24) {
        o.major = 24, o.minor = minor;
        return minor <= 255;
    }
    o.major = major, o.minor = minor;
    return major == 4 && (minor == 1 || minor == 3 || minor == 4 || minor == 5 || minor == 6 || minor == 8 ||
                          minor == 10);
}

// Options not given keep the defaults of GavoOptions, and the final return checks the ranges
// together. Text without a number becomes 0 through atoi, which is refused for lasers, blocks,
// turns, rpm, rate and port.
bool parseGavo(const CaptureOptions& options, GavoOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("version"))
        if (!parseVersion(v, o))
            return false;
    if (const char* v = get("lasers")) o.lasers = unsigned(std::atoi(v));
    if (const char* v = get("blocks")) o.blocks = unsigned(std::atoi(v));
    if (const char* v = get("flags")) o.flags = int(std::strtol(v, nullptr, 0));
    if (const char* v = get("turns")) o.turns = std::atoi(v);
    if (const char* v = get("fields")) o.fields = std::atoi(v);
    o.fromSplit = get("from-split") != nullptr;
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("rate")) o.packetRate = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (const char* v = get("channel-config")) o.channelConfig = v;
    o.gaps = get("gaps") != nullptr;
    o.corrections = get("corrections") != nullptr;
    o.intensityMap = get("intensity-map") != nullptr;
    o.prefixed = get("prefixed") != nullptr;
    if (o.major == 4 && o.minor == 1)
        o.flags &= 0x01;
    return o.lasers >= 1 && o.lasers <= 0xFFFF && o.blocks >= 1 && o.blocks <= 255 && o.flags >= 0 &&
           o.flags <= 0xFF && o.turns >= 1 && o.fields >= 0 && o.rpm >= 60 && o.rpm <= 3000 && o.packetRate >= 100 &&
           o.packetRate <= 100000 && o.port >= 1 && o.port <= 65535 && (!o.prefixed || o.major == 24) &&
           (o.channelConfig.empty() || (o.major == 4 && o.minor == 6));
}

// The default geometry as corrections of minor 6, with no adjustment.
std::vector<std::uint8_t> minor6Corrections(const zelto::LirvanGavoCorrections& base)
{
    using namespace zelto;
    // Works on a copy, so the caller's corrections keep their own header. The header bytes and the
    // version field must agree on 1.6.
    auto c = std::make_unique<LirvanGavoCorrections>(base);
    const std::uint8_t header[16] = {0xEE, 0xFF, 1, 6, 0x00, 0x02, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(c->headerV6.bytes, header, sizeof header);
    c->version[0] = 1, c->version[1] = 6;
    std::vector<std::uint8_t> out;
    LirvanGavo::writeCorrections(*c, out);
    return out;
}

// Three loops of 354 rows: loop 0 the channels 1 to 354, loops 1 and 2 the
// channels from 355 on, in turn.
std::string channelConfigText()
{
    std::string t = "EEFF,1,0\nLaserNum,354,BlockNum,1\nAngle1,Angle2,Angle3\n";
    // The second and third columns run through the 158 channels 355 to 512, half of them (79)
    // apart, so a row never names one channel twice. Row 0 gives 1,355,434, row 79 gives
    // 80,434,355 and the last row 354,392,471.
    for (int r = 0; r < 354; ++r)
        t += std::to_string(r + 1) + "," + std::to_string(355 + r % 158) + "," + std::to_string(355 + (r + 79) % 158) +
             "\n";
    return t;
}

CaptureStatus writeGavo(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    GavoOptions o;
    if (!parseGavo(options, o)) {
        message = "LirvanGavo takes version 4.1, 4.3, 4.4, 4.5, 4.6, 4.8, 4.10 or 24.N, 1 to 65535 lasers, 1 to 255 "
                  "blocks, flags 0..255, --prefixed only with 24.N, --channel-config only with 4.6, at least one "
                  "turn, 60 to 3000 rpm, 100 to 100000 datagrams a second and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    const bool v41 = o.major == 4 && o.minor == 1;
    // 4.1 and 4.3 share the short header with one-byte laser and block counts. 4.1 still needs its
    // own flag, as it alone has two-byte azimuths and a different tail.
    const bool sixByte = o.major == 4 && (o.minor == 1 || o.minor == 3);
    const std::uint8_t flags = std::uint8_t(o.flags);
    constexpr std::uint8_t kUnitMm = 4;

    // The header, then the layout the check reads from it.
    const std::uint32_t headerAt = sixByte || (o.major == 4 && o.minor <= 6) ? 6 : 10;
    // Seven bytes from headerAt on hold what layoutOf needs, so it can be called on the bare
    // header before the full size is known.
    std::vector<std::uint8_t> p(headerAt + 7, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = std::uint8_t(o.major), p[3] = std::uint8_t(o.minor);
    if (sixByte) {
        p[6] = std::uint8_t(o.lasers), p[7] = std::uint8_t(o.blocks), p[8] = 1, p[9] = kUnitMm, p[10] = 1;
        p[11] = flags;
        // The count was already cut to one byte above, so 300 would stand in the header as 44;
        // this return keeps it from being sent.
        if (o.lasers > 255)
            return message = "versions 4.1 and 4.3 count at most 255 lasers", CaptureStatus::BadOptions;
    } else {
        storeLE16(p.data() + headerAt, std::uint16_t(o.lasers));
        p[headerAt + 2] = std::uint8_t(o.blocks), p[headerAt + 3] = 1, p[headerAt + 4] = kUnitMm;
        p[headerAt + 5] = 1, p[headerAt + 6] = flags;
    }
    const LirvanGavo::Layout l = LirvanGavo::layoutOf(p.data(), std::uint32_t(p.size()));
    if (l.form == LirvanGavo::kNone || l.size > LirvanGavo::kMaxDatagram)
        return message = "a LirvanGavo datagram holds at most 1500 bytes", CaptureStatus::BadOptions;
    {
        // assign clears the buffer, so the header is set aside and copied back. It then stays for
        // the whole run, since the loop clears from blocksAt on.
        const std::vector<std::uint8_t> header(p);
        p.assign(std::size_t(l.size), 0);
        std::copy(header.begin(), header.end(), p.begin());
    }

    auto calibration = std::make_unique<LirvanGavoCalibration>();
    // A reference into calibration, so the corrections and channel lists loaded below are the ones
    // decode uses.
    LirvanGavoCorrections& corr = calibration->corrections;
    std::vector<std::uint8_t> file;
    if (o.corrections) {
        file = minor6Corrections(corr);
        // Parsed into a separate object, because corr is the base being read; corr is replaced as
        // a whole once the parse has succeeded.
        auto next = std::make_unique<LirvanGavoCorrections>();
        if (!LirvanGavo::parseCorrections(file.data(), file.size(), corr, *next))
            return message = "the corrections do not pass their own check", CaptureStatus::BadOptions;
        corr = *next;
    }
    if (!o.channelConfig.empty()) {
        // The channel lists are filled in after the corrections, because the assignment above
        // replaces all of corr.
        const std::string text = channelConfigText();
        std::ofstream out(o.channelConfig, std::ios::binary | std::ios::trunc);
        if (!(out << text))
            return message = "cannot write " + o.channelConfig, CaptureStatus::CannotWrite;
        if (!LirvanGavo::parseChannelConfig(text, corr.channelConfig, corr.channelList))
            return message = "the channel configuration does not pass its own check", CaptureStatus::BadOptions;
        corr.channelConfigLoaded = true;
    }

    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    // Stamped half a second before start, so the corrections precede the first datagram that
    // relies on them.
    if (o.corrections)
        writeCorrectionsReply(writer, o.start - 0.5, file);

    const double turnSeconds = 60.0 / o.rpm;
    // At 600 rpm a turn takes 0.1 s, so 30000 datagrams a second give 3000 steps, each 360 / 3000
    // = 0.12 degrees with one block. The rate includes the steps that are skipped between windows.
    const long packetsPerTurn = std::max(1L, std::lround(o.packetRate * turnSeconds));
    const double blockStep = double(LirvanGavo::kTurn) / double(packetsPerTurn * o.blocks);
    const MirrorField::Windows windows = corr.windows();
    // At this distance the decoded coordinates are about unit length, so they serve as a direction
    // without rescaling.
    constexpr std::uint16_t kProbe = 250; // 1 m
    const unsigned slots = l.lasers * l.blocks;
    std::vector<float> direction(std::size_t(slots) * 3);
    LirvanGavoStatus status;
    std::uint32_t sequence = 0;
    long packets = 0;
    // Starts at a value other than kNoField, so the first datagram sent counts as a change even if
    // its first block lies outside the windows.
    int fieldsSeen = 0, lastField = MirrorField::kNoField - 1;
    const std::int64_t startAzimuth = o.fromSplit ? corr.getFrameSplitAzimuth() : 0;
    for (long k = 0; k < packetsPerTurn * o.turns; ++k) {
        const double t = o.start + double(k) * turnSeconds / double(packetsPerTurn);
        bool inView = false;
        // Clears blocks and tail together, so nothing carries over from the previous step and
        // bytes a form leaves unset stay zero.
        std::fill(p.begin() + l.blocksAt, p.end(), 0);
        for (unsigned b = 0; b < l.blocks; ++b) {
            // Computed from the running block number, so rounding does not add up. With 300
            // datagrams a turn and two blocks the step is 0.6 degrees, and datagram 1 has blocks
            // at 1.2 and 1.8.
            std::int64_t a = (std::llround((double(k) * l.blocks + b) * blockStep) + startAzimuth) % LirvanGavo::kTurn;
            // The fraction is dropped before the window test, so the test sees the azimuth that a
            // 4.1 datagram can carry.
            if (v41)
                a -= a % 256; // whole hundredths
            inView = inView || windows.fieldOf(a) != MirrorField::kNoField;
            std::uint8_t* block = p.data() + l.blocksAt + b * l.blockSize;
            storeLE16(block, std::uint16_t(a / 256));
            if (!v41)
                block[2] = std::uint8_t(a % 256);
            for (unsigned i = 0; i < l.lasers; ++i)
                storeLE16(block + (v41 ? 2 : 3) + l.unit * i, kProbe);
        }
        // Skipped steps leave sequence and packets untouched, so the numbers in the capture run
        // without holes.
        if (!inView && !o.gaps)
            continue;
        if (o.fields > 0) {
            const std::int64_t first = v41 ? std::int64_t(loadLE16(p.data() + l.blocksAt)) * 256
                                            : LirvanGavo::firstAzimuth(p.data(), l);
            const int f = windows.fieldOf(first);
            if (f != lastField) {
                lastField = f;
                ++fieldsSeen;
            }
            // The first datagram past the limit ends the capture, remaining turns included, and is
            // not sent.
            if (fieldsSeen > o.fields)
                break;
        }
        std::uint8_t* tail = p.data() + l.tailAt;
        std::uint32_t micros = 0;
        if (v41) {
            storeLE16(tail + 10, std::uint16_t(o.rpm));
            tail[16] = 0x37;
            // utcFields also sets micros, so it has to run before micros is stored.
            utcFields(t, tail + 18, micros);
            storeLE32(tail + 12, micros);
            if (flags & 1)
                storeLE32(tail + 24, sequence++);
        } else {
            // The ordered comparisons of forms in this branch rely on the enumerators standing in
            // version order.
            if (l.form == LirvanGavo::k48 || l.form == LirvanGavo::k410)
                tail[7] = 16;
            else if (l.form >= LirvanGavo::k18)
                storeLE16(tail + 7, 16);
            // Cycles over datagrams sent, not motor steps: two states in 4.5, five in the other
            // forms of this branch.
            tail[10] = std::uint8_t(l.form == LirvanGavo::k45 ? packets % 2 : packets % 5);
            // Ten times the rpm in a signed 16-bit value: the limit of 3000 gives 30000, below
            // 32767.
            storeLE16(tail + 18, std::uint16_t(std::int16_t(o.rpm * 10)));
            tail[24] = 0x37;
            if (l.form <= LirvanGavo::k46) {
                utcFields(t, tail + 26, micros);
                storeLE32(tail + 20, micros);
            } else {
                const double whole = std::floor(t);
                storeLE32(tail + 26, std::uint32_t(whole));
                storeLE32(tail + 20, std::uint32_t(std::llround((t - whole) * 1e9)) % 1000000000u);
            }
            if (flags & 1)
                storeLE32(tail + 32, sequence++);
        }
        // Each beam's direction at the probe distance, then its range.
        std::fill(direction.begin(), direction.end(), 0.0f);
        // Runs the real decoder on the datagram, so the channel order, mirror geometry and
        // corrections need no second implementation here. The directions were zeroed first, so a
        // slot that is not reported keeps none from an earlier datagram.
        LirvanGavoModel::decode(*calibration, status, p.data(), std::uint32_t(p.size()), 0,
                                [&](int, int slot, const LirvanGavoPointInfo& q) {
                                    if (q.channel == 0)
                                        return;
                                    const std::size_t i = std::size_t(slot) * 3;
                                    direction[i] = q.x, direction[i + 1] = q.y, direction[i + 2] = q.z;
                                });
        const bool coded = o.intensityMap && (l.form == LirvanGavo::k410 || l.form == LirvanGavo::k27);
        for (unsigned s = 0; s < slots; ++s) {
            // Slots count through the lasers of one block, then the next: with 150 lasers, slot
            // 160 is unit 10 of block 1.
            std::uint8_t* u = p.data() + l.blocksAt + (s / l.lasers) * l.blockSize + (v41 ? 2 : 3) +
                              l.unit * (s % l.lasers);
            std::uint8_t reflectivity = 0;
            storeLE16(u, scene::rangeSteps(direction[3 * s], direction[3 * s + 1], direction[3 * s + 2],
                                           kUnitMm / 1000.0, reflectivity));
            // The confidence goes into the top two bits: slot 5 with reflectivity 200 gives 1 << 6
            // | 50 = 114.
            u[2] = coded ? std::uint8_t((s % 4) << 6 | reflectivity >> 2) : reflectivity;
            if (!v41 && l.hasConfidence())
                u[3] = std::uint8_t(s % 8);
        }
        const std::int64_t when = std::int64_t(std::llround(t * 1e9));
        if (o.prefixed) {
            // The prefix is added after decoding, which works on the bare datagram; the size in
            // the summary leaves it out too.
            std::vector<std::uint8_t> wrapped(LirvanGavo::kPrefixSize, 0);
            wrapped[0] = LirvanGavo::kPrefixByte;
            wrapped.insert(wrapped.end(), p.begin(), p.end());
            writer.udp(when, std::uint16_t(o.port), wrapped);
        } else {
            writer.udp(when, std::uint16_t(o.port), p);
        }
        ++packets;
    }
    writer.close();
    char summary[200];
    std::snprintf(summary, sizeof summary, ": %ld packets of %zu bytes, %d turns of a %u-laser LirvanGavo %u.%u at %d rpm%s",
                  packets, p.size(), o.turns, l.lasers, o.major, o.minor, o.rpm, o.prefixed ? ", 0xA2 prefixed" : "");
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

// The names have to match the keys parseGavo reads. Those marked false take no value, and
// parseGavo tests them for presence alone. At rate 3000 and the default 600 rpm a sample has 300
// steps a turn.
NIMBULO_CAPTURE_MODEL(lirvanGavo){
    "LirvanGavo",
    "[--version 4.1|4.3|4.4|4.5|4.6|4.8|4.10|24.N] [--lasers N] [--blocks N] [--flags BYTE] [--gaps]\n"
    "       [--turns N] [--fields N] [--from-split] [--rpm N] [--rate N] [--port N] [--start SECONDS] [--corrections]\n"
    "       [--channel-config FILE] [--intensity-map] [--prefixed]",
    {{"version"}, {"lasers"}, {"blocks"}, {"flags"}, {"gaps", false}, {"turns"}, {"fields"}, {"from-split", false}, {"rpm"}, {"rate"}, {"port"},
     {"start"}, {"corrections", false}, {"channel-config"}, {"intensity-map", false}, {"prefixed", false}},
    // Every form: 4.1 and 4.3 beyond LirvanFenn's 128 lasers, the later
    // forms with their corrections, 4.10 and 0x18.27 with the intensity
    // codes, 0x18.18 behind the prefix, all options once.
    {{{"version", "4.1"}, {"lasers", "150"}, {"blocks", "2"}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "4.3"}, {"lasers", "150"}, {"blocks", "2"}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "4.4"}, {"corrections", ""}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "4.4"}, {"flags", "0x3F"}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "4.5"}, {"corrections", ""}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "4.6"}, {"corrections", ""}, {"flags", "0x01"}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "4.8"}, {"lasers", "256"}, {"corrections", ""}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "4.10"}, {"lasers", "256"}, {"corrections", ""}, {"intensity-map", ""}, {"turns", "1"},
      {"rate", "3000"}},
     {{"version", "24.18"}, {"lasers", "256"}, {"corrections", ""}, {"prefixed", ""}, {"turns", "1"},
      {"rate", "3000"}},
     {{"version", "24.27"}, {"lasers", "256"}, {"intensity-map", ""}, {"turns", "1"}, {"rate", "3000"}},
     {{"version", "24.44"}, {"lasers", "200"}, {"gaps", ""}, {"turns", "1"}, {"rate", "3000"}}},
    &writeGavo,
};

} // namespace nimbulo::capture
