// LirvanFenn captures of versions 4.1 and 4.3: a three-face mirror turning
// at `rpm`, `lasers` x `blocks` points per datagram, the blocks one step of
// the motor apart, datagrams sent while a face's window is in view (with
// --gaps also between the windows), the motor turning backwards with
// --backward (4.3), and a fault message every `fault-every` datagrams. The
// points are placed with the inverse of the decoders' mirror geometry under
// the default corrections, so decoded points land on the scene.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_fenn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nimbulo::capture {

namespace {

struct FennOptions {
    unsigned minor = 3;
    unsigned lasers = 128;
    unsigned blocks = 2;
    int flags = -1; // -1: the sequence number, and for 4.3 the confidence
    int turns = 3;
    int rpm = 600;
    int packetRate = 12000; // datagrams a second over a whole turn
    int faultEvery = 50;    // 0: none
    int fields = 0;     // 0: every field of the turns; else only the first N
    bool gaps = false;
    bool backward = false;
    bool corrections = false; // the default corrections as a captured Dorvo reply
    bool fromSplit = false;   // the motor starts at the frame split azimuth, not at 0
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

bool parseFenn(const CaptureOptions& options, FennOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("version")) {
        if (std::strcmp(v, "4.1") == 0)
            o.minor = 1;
        else if (std::strcmp(v, "4.3") == 0)
            o.minor = 3;
        else
            return false;
    }
    if (const char* v = get("lasers")) o.lasers = unsigned(std::atoi(v));
    if (const char* v = get("blocks")) o.blocks = unsigned(std::atoi(v));
    if (const char* v = get("flags")) o.flags = int(std::strtol(v, nullptr, 0));
    if (const char* v = get("turns")) o.turns = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("rate")) o.packetRate = std::atoi(v);
    if (const char* v = get("fault-every")) o.faultEvery = std::atoi(v);
    if (get("gaps")) o.gaps = true;
    if (get("corrections")) o.corrections = true;
    if (get("from-split")) o.fromSplit = true;
    if (const char* v = get("fields")) o.fields = std::atoi(v);
    if (get("backward")) o.backward = true;
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (o.flags < 0)
        o.flags = o.minor == 1 ? 0x01 : 0x11;
    if (o.minor == 1)
        o.flags &= 0x01;
    return o.lasers >= 1 && o.lasers <= zelto::LirvanFenn::kMaxLasers && o.blocks >= 1 && o.blocks <= 255 &&
           o.lasers * o.blocks <= zelto::LirvanFenn::kMaxPointsPerPacket && o.flags <= 0xFF && o.turns >= 1 &&
           o.rpm >= 60 && o.rpm <= 3000 && o.packetRate >= 100 && o.packetRate <= 100000 && o.faultEvery >= 0 && o.fields >= 0 &&
           (!o.backward || o.minor == 3) && o.port >= 1 && o.port <= 65535;
}

// The up-board values cycle over the numeric rows, the down-board values
// spell a part number ("Lidar_PN", 16 entries of two characters).
constexpr char kPartNumber[] = "FennCyroQ7-00042-A-SYNTHETIC-001";

CaptureStatus writeFenn(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    FennOptions o;
    if (!parseFenn(options, o)) {
        message = "LirvanFenn takes version 4.1 or 4.3, 1 to 128 lasers, at most 512 points a datagram, flags "
                  "0..255, --backward only with 4.3, at least one turn, 60 to 3000 rpm, 100 to 100000 datagrams "
                  "a second, a fault message every N >= 0 datagrams and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    const LirvanFennCorrections corr;
    const bool v41 = o.minor == 1;
    const std::uint8_t flags = std::uint8_t(o.flags);
    const unsigned unit = v41 ? 4 : 3 + (flags >> 4 & 1) + (flags >> 5 & 1);
    const unsigned blockSize = v41 ? 4 * o.lasers + 2 : unit * o.lasers + 3;
    const std::size_t tailAt = 12 + std::size_t(o.blocks) * blockSize + (v41 ? 0 : 4);
    std::size_t size;
    if (v41) {
        size = tailAt + 24 + ((flags & 1) ? 4 : 0);
    } else {
        size = std::size_t(blockSize) * o.blocks + 52 + ((flags & 4) ? 17 : 0) + ((flags & 2) ? 22 : 0) +
               ((flags & 1) ? 4 : 0) + ((flags & 8) ? 32 : 0);
    }
    if (size > LirvanFenn::kMaxDatagram) {
        message = "a LirvanFenn datagram holds at most 1500 bytes";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }

    // Motor azimuth in 1/25,600 degree per block.
    const double turnSeconds = 60.0 / o.rpm;
    const long packetsPerTurn = std::max(1L, std::lround(o.packetRate * turnSeconds));
    const double blockStep = double(LirvanFenn::kTurn43) / double(packetsPerTurn * o.blocks);
    const MirrorField::Windows windows = corr.windows43();
    constexpr double kRad = M_PI / 180.0;
    constexpr std::uint8_t kUnitMm = 4;

    if (o.corrections) {
        // As a sensor answers the corrections command: the 8-byte reply
        // header, then the file, in segments.
        std::vector<std::uint8_t> file;
        LirvanFenn::writeCorrections(corr, file);
        writeCorrectionsReply(writer, o.start - 0.5, file);
    }

    std::vector<std::uint8_t> p(size);
    std::uint32_t sequence = 0;
    int fieldsSeen = 0, lastField = MirrorField::kNoField - 1;
    long packets = 0, faults = 0, sent = 0;
    const long total = packetsPerTurn * o.turns;
    for (long k = 0; k < total; ++k) {
        const double t = o.start + double(k) * turnSeconds / double(packetsPerTurn);
        // The blocks of a datagram, as motor azimuths in 1/25,600 degree.
        std::int64_t A[256];
        bool inView = false;
        for (unsigned b = 0; b < o.blocks; ++b) {
            double a = (double(k) * o.blocks + b) * blockStep + (o.fromSplit ? corr.getFrameSplitAzimuth() : 0);
            if (o.backward)
                a = double(LirvanFenn::kTurn43) - a;
            std::int64_t units = std::llround(a) % LirvanFenn::kTurn43;
            if (units < 0)
                units += LirvanFenn::kTurn43;
            // 4.1 carries whole hundredths.
            if (v41)
                units -= units % 256;
            A[b] = units;
            inView = inView || windows.fieldOf(units) != MirrorField::kNoField;
        }
        if (!inView && !o.gaps)
            continue;
        if (o.fields > 0) {
            const int f = windows.fieldOf(A[0]);
            if (f != lastField) {
                lastField = f;
                ++fieldsSeen;
            }
            if (fieldsSeen > o.fields)
                break;
        }

        std::fill(p.begin(), p.end(), 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = std::uint8_t(o.minor);
        p[6] = std::uint8_t(o.lasers), p[7] = std::uint8_t(o.blocks), p[8] = 1, p[9] = kUnitMm, p[10] = 1;
        p[11] = flags;
        for (unsigned b = 0; b < o.blocks; ++b) {
            std::uint8_t* block = p.data() + 12 + b * blockSize;
            const std::int64_t a = A[b];
            storeLE16(block, std::uint16_t(a / 256));
            if (!v41)
                block[2] = std::uint8_t(a % 256);
            // 4.1 takes the field of its datagram's first block from the
            // loader, 4.3 searches each block's own.
            const int field = windows.fieldOf(v41 ? A[0] : a);
            for (unsigned i = 0; i < o.lasers; ++i) {
                std::int64_t az; // 1/25,600 degree
                if (field == MirrorField::kNoField)
                    az = MirrorField::wrap(a - std::int64_t(corr.azimuth32[i]) / 2, LirvanFenn::kTurn43);
                else
                    az = MirrorField::wrap(2 * (a - std::int64_t(corr.start32[std::size_t(field)])) -
                                               corr.azimuth32[i],
                                           LirvanFenn::kTurn43);
                const double azimuth = double(az) / 25600.0 * kRad;
                const double elevation = double(corr.elevation32[i]) / 25600.0 * kRad;
                std::uint8_t reflectivity = 0;
                const double d = scene::cast(std::cos(elevation) * std::sin(azimuth),
                                             std::cos(elevation) * std::cos(azimuth), std::sin(elevation),
                                             reflectivity);
                const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
                if (raw > 0 && raw < 65536) {
                    std::uint8_t* u = block + (v41 ? 2 : 3) + unit * i;
                    storeLE16(u, std::uint16_t(raw));
                    u[2] = reflectivity;
                    if (!v41 && unit > 3)
                        u[3] = std::uint8_t(i % 8); // confidence bits, or the weight factor nobody reads
                }
            }
        }
        std::uint8_t* tail = p.data() + tailAt;
        std::uint32_t micros = 0;
        if (v41) {
            storeLE16(tail + 10, std::uint16_t(o.rpm));
            tail[16] = 0x37;
            utcFields(t, tail + 18, micros);
            storeLE32(tail + 12, micros);
            if (flags & 1)
                storeLE32(tail + 24, sequence++);
        } else {
            const unsigned upRow = unsigned(packets % 28);
            storeLE16(tail, std::uint16_t(250 + upRow));
            tail[2] = std::uint8_t(upRow);
            // Two characters a value, the first in the high byte.
            const unsigned pn = unsigned(packets % 16);
            storeLE16(tail + 3, std::uint16_t(std::uint8_t(kPartNumber[2 * pn]) << 8 |
                                              std::uint8_t(kPartNumber[2 * pn + 1])));
            tail[5] = std::uint8_t(240 + pn);
            storeLE16(tail + 18, std::uint16_t(std::int16_t(o.backward ? -o.rpm * 10 : o.rpm * 10)));
            tail[24] = 0x37;
            utcFields(t, tail + 26, micros);
            storeLE32(tail + 20, micros);
            if (flags & 1)
                storeLE32(tail + 32, sequence++);
        }
        writer.udp(std::int64_t(std::llround(t * 1e9)), std::uint16_t(o.port), p);
        ++packets, ++sent;
        if (o.faultEvery > 0 && sent % o.faultEvery == 0) {
            // Two faults take turns: codes 0x0020 and 0x1234, the lidar running.
            std::vector<std::uint8_t> f(LirvanFenn::kFaultMessageSize, 0);
            f[0] = 0xCD, f[1] = 0xDC, f[2] = 1, f[14] = 3, f[15] = 2, f[18] = 0;
            storeLE32(f.data() + 19, faults % 2 ? 0x1234u : 0x0020u);
            writer.udp(std::int64_t(std::llround(t * 1e9)) + 1000, std::uint16_t(o.port), f);
            ++faults;
        }
    }
    writer.close();
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  ": %ld packets of %zu bytes and %ld fault messages, %d turns of a %u-laser LirvanFenn 4.%u at %d rpm",
                  packets, size, faults, o.turns, o.lasers, o.minor, o.rpm);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

NIMBULO_CAPTURE_MODEL(lirvanFenn){
    "LirvanFenn",
    "[--version 4.1|4.3] [--lasers N] [--blocks N] [--flags BYTE] [--gaps] [--backward]\n"
    "       [--turns N] [--fields N] [--rpm N] [--rate N] [--fault-every N] [--port N] [--start SECONDS]\n"
    "       [--corrections] [--from-split]",
    {{"version"}, {"lasers"}, {"blocks"}, {"flags"}, {"gaps", false}, {"backward", false}, {"turns"}, {"fields"},
     {"rpm"}, {"rate"}, {"fault-every"}, {"port"}, {"start"}, {"corrections", false},
     {"from-split", false}},
    // Every layout: 4.1 with and without the sequence number; 4.3 bare, with
    // confidence and sequence number, with every option, backwards and with
    // datagrams between the windows.
    {{{"version", "4.1"}, {"turns", "1"}, {"rate", "2400"}},
     {{"version", "4.1"}, {"flags", "0"}, {"lasers", "64"}, {"turns", "1"}, {"rate", "2400"}},
     {{"flags", "0"}, {"turns", "1"}, {"rate", "2400"}},
     {{"turns", "1"}, {"rate", "2400"}, {"fault-every", "10"}},
     {{"flags", "0x3F"}, {"lasers", "64"}, {"turns", "1"}, {"rate", "2400"}},
     // Steps under a degree tell the direction.
     {{"backward", ""}, {"turns", "1"}, {"rate", "6000"}},
     {{"gaps", ""}, {"lasers", "32"}, {"blocks", "8"}, {"turns", "1"}, {"rate", "2400"}}},
    &writeFenn,
};

} // namespace nimbulo::capture
