// LirvanHulo captures of versions 4.5, 4.6 and 4.9: the five-face mirror of
// the default corrections turning at `rpm`, one block of the version's units
// per datagram, the laser groups taking turns (4.9: channels 1-360, then
// 361-720), datagrams sent while a face's window is in view, and with
// --corrections the default corrections as a captured Dorvo reply first.
// With --mixed a 4.9 capture carries 4.5 and 4.6 datagrams among its own
// (two in every four, never a field's last), as a sensor's stream may.
// The points are placed with the inverse of the decoders' geometry under
// the corrections the stack then holds (the plain branch without a reply,
// the mirror formula with one), so decoded points land on the scene.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_hulo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace nimbulo::capture {

namespace {

struct HuloOptions {
    unsigned minor = 9;
    int flags = -1; // -1: 4.9 with confidence, 4.5 and 4.6 with the sequence number
    int turns = 2;
    int rpm = 600;
    int packetRate = 10000; // datagrams a second over a whole turn
    bool backward = false;
    bool corrections = false;
    bool mixed = false;
    int fields = 0; // 0: every field of the turns; else only the first N
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

bool parseHulo(const CaptureOptions& options, HuloOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("version")) {
        if (std::strcmp(v, "4.5") == 0)
            o.minor = 5;
        else if (std::strcmp(v, "4.6") == 0)
            o.minor = 6;
        else if (std::strcmp(v, "4.9") == 0)
            o.minor = 9;
        else
            return false;
    }
    if (const char* v = get("flags")) o.flags = int(std::strtol(v, nullptr, 0));
    if (const char* v = get("turns")) o.turns = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("rate")) o.packetRate = std::atoi(v);
    if (get("backward")) o.backward = true;
    if (get("corrections")) o.corrections = true;
    if (get("mixed")) o.mixed = true;
    if (const char* v = get("fields")) o.fields = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    if (o.flags < 0)
        o.flags = o.minor == 9 ? 0x10 : 0x01;
    return o.flags <= 0xFF && (!o.mixed || o.minor == 9) && o.turns >= 1 && o.rpm >= 60 && o.rpm <= 3000 && o.packetRate >= 100 &&
           o.packetRate <= 100000 && o.fields >= 0 && o.port >= 1 && o.port <= 65535;
}

CaptureStatus writeHulo(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    HuloOptions o;
    if (!parseHulo(options, o)) {
        message = "LirvanHulo takes version 4.5, 4.6 or 4.9 (--mixed with 4.9 only), flags 0..255, at least one "
                  "turn, 60 to 3000 rpm, 100 to 100000 datagrams a second and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    const auto corr = std::make_unique<LirvanHuloCorrections>();
    // One version's datagram shape; the 4.5 and 4.6 datagrams of a mixed
    // capture carry the sequence number and the 4.9 ones' confidence.
    struct Layout {
        unsigned minor, lasers, unit, groups;
        std::uint8_t flags;
        std::size_t tailAt, size;
        std::uint32_t sequence = 0;
        long packets = 0;
    };
    const auto layoutOf = [](unsigned minor, std::uint8_t flags) {
        Layout l{};
        l.minor = minor;
        l.flags = flags;
        l.lasers = LirvanHulo::lasersOf(minor);
        l.unit = 3 + (flags >> 4 & 1) + (flags >> 5 & 1);
        l.groups = minor == 9 ? 2 : minor == 5 ? 3 : 1;
        const unsigned blockSize = l.unit * l.lasers + 3;
        l.tailAt = 13 + blockSize + 4;
        l.size = blockSize + ((flags & 4) ? 17 : 0);
        if (minor == 9)
            l.size += 65;
        else
            l.size += ((flags & 2) ? 22 : 0) + ((flags & 1) ? 4 : 0) + ((flags & 8) ? 32 : 0) + 53;
        return l;
    };
    std::vector<Layout> layouts = {layoutOf(o.minor, std::uint8_t(o.flags))};
    if (o.mixed) {
        const std::uint8_t further = std::uint8_t(0x01 | (o.flags & 0x10));
        layouts.push_back(layoutOf(5, further));
        layouts.push_back(layoutOf(6, further));
    }
    for (const Layout& l : layouts)
        if (l.size > LirvanHulo::kMaxDatagram) {
            message = "a LirvanHulo datagram holds at most 1646 bytes";
            return CaptureStatus::BadOptions;
        }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }

    if (o.corrections) {
        // As a sensor answers the corrections command: the 8-byte reply
        // header, then the record.
        std::vector<std::uint8_t> record;
        LirvanHulo::writeCorrections(*corr, record);
        std::vector<std::uint8_t> reply = {0x47, 0x74, 0x05, 0x00};
        const std::uint32_t n = std::uint32_t(record.size());
        reply.push_back(std::uint8_t(n >> 24));
        reply.push_back(std::uint8_t(n >> 16));
        reply.push_back(std::uint8_t(n >> 8));
        reply.push_back(std::uint8_t(n));
        reply.insert(reply.end(), record.begin(), record.end());
        // In segments, as a TCP stream carries it.
        constexpr std::size_t kSegment = 1400;
        for (std::size_t at = 0; at < reply.size(); at += kSegment) {
            const std::size_t len = std::min(kSegment, reply.size() - at);
            writer.tcp(std::int64_t(std::llround((o.start - 0.5) * 1e9)) + std::int64_t(at), 9347,
                       reply.data() + at, std::uint32_t(len));
        }
    }
    const bool mirror = o.corrections; // the stack then holds loaded corrections

    const double turnSeconds = 60.0 / o.rpm;
    const long packetsPerTurn = std::max(1L, std::lround(o.packetRate * turnSeconds));
    const double step = double(LirvanHulo::kTurn) / double(packetsPerTurn);
    const MirrorField::Windows windows = corr->windows();
    constexpr double kRad = M_PI / 180.0;
    constexpr std::uint8_t kUnitMm = 4;

    std::vector<std::uint8_t> p(LirvanHulo::kMaxDatagram);
    long packets = 0;
    int fieldsSeen = 0, lastField = MirrorField::kNoField;
    const long total = packetsPerTurn * o.turns;
    const auto motorAt = [&](long k) {
        double motor = double(k) * step;
        if (o.backward)
            motor = double(LirvanHulo::kTurn) - motor;
        return MirrorField::wrap(std::llround(motor), LirvanHulo::kTurn);
    };
    for (long k = 0; k < total; ++k) {
        const double t = o.start + double(k) * turnSeconds / double(packetsPerTurn);
        const std::int64_t a = motorAt(k);
        const int field = windows.fieldOf(a);
        if (field == MirrorField::kNoField)
            continue;
        if (field != lastField) {
            lastField = field;
            if (o.fields > 0 && ++fieldsSeen > o.fields)
                break;
        }
        // A field ends on a 4.9 datagram, so the track keeps its name.
        const unsigned slot = unsigned(packets % 4);
        const bool further = layouts.size() > 1 && (slot == 1 || slot == 2) && k + 1 < total &&
                             windows.fieldOf(motorAt(k + 1)) == field;
        Layout& l = layouts[further ? slot : 0];
        const unsigned group = unsigned(l.packets % l.groups);

        std::fill(p.begin(), p.end(), 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = std::uint8_t(l.minor);
        // Among 4.9 datagrams the others name their block's lasers, fewer
        // than 4.9's 720: the track, named by a batch's widest packet, keeps
        // its name.
        const unsigned named = l.minor == 9 ? 720 : layouts.size() > 1 ? l.lasers : l.lasers * l.groups;
        storeLE16(p.data() + 6, std::uint16_t(named));
        p[8] = 1, p[9] = 1, p[10] = kUnitMm, p[11] = 1, p[12] = l.flags;
        std::uint8_t* block = p.data() + 13;
        storeLE16(block, std::uint16_t(a / 256));
        block[2] = std::uint8_t(a % 256);
        for (unsigned i = 0; i < l.lasers; ++i) {
            const LirvanHulo::ChannelOf ch = LirvanHulo::channelOf(*corr, l.minor, group, i);
            if (ch.channel == 0)
                continue;
            const std::size_t j = ch.channel - 1u;
            std::int64_t az;
            if (mirror)
                az = MirrorField::wrap(2 * (a - std::int64_t(corr->start_frame[std::size_t(field)])) - corr->azimuth[j],
                                       LirvanHulo::kTurn);
            else
                az = MirrorField::wrap(a - corr->azimuth[j] / 2, LirvanHulo::kTurn);
            const double azimuth = double(az) / 25600.0 * kRad;
            const double elevation = double(corr->elevation[j]) / 25600.0 * kRad;
            std::uint8_t reflectivity = 0;
            const double d = scene::cast(std::cos(elevation) * std::sin(azimuth), std::cos(elevation) * std::cos(azimuth),
                                         std::sin(elevation), reflectivity);
            const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
            if (raw > 0 && raw < 65536) {
                std::uint8_t* u = block + 3 + l.unit * i;
                storeLE16(u, std::uint16_t(raw));
                u[2] = reflectivity;
                if (l.unit > 3)
                    u[3] = std::uint8_t(i % 8);
            }
        }
        std::uint8_t* tail = p.data() + l.tailAt;
        const unsigned monitor = unsigned(packets % 112);
        storeLE16(tail, std::uint16_t(300 + monitor));
        tail[2] = std::uint8_t(monitor);
        tail[10] = std::uint8_t(group);
        storeLE16(tail + 18, std::uint16_t(std::int16_t(o.backward ? -o.rpm * 10 : o.rpm * 10)));
        tail[24] = 0x37;
        std::uint32_t micros = 0;
        utcFields(t, tail + 26, micros);
        storeLE32(tail + 20, micros);
        if (l.minor == 9 || (l.flags & 1))
            storeLE32(tail + 32, l.sequence++);
        writer.udp(std::int64_t(std::llround(t * 1e9)), std::uint16_t(o.port), p.data(), std::uint32_t(l.size));
        ++l.packets;
        ++packets;
    }
    writer.close();
    char summary[200];
    std::snprintf(summary, sizeof summary, ": %ld packets of %zu bytes, %d turns of a LirvanHulo 4.%u%s at %d rpm",
                  packets, layouts[0].size, o.turns, o.minor, o.mixed ? " with 4.5 and 4.6" : "", o.rpm);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

NIMBULO_CAPTURE_MODEL(lirvanHulo){
    "LirvanHulo",
    "[--version 4.5|4.6|4.9] [--flags BYTE] [--turns N] [--fields N] [--rpm N] [--rate N] [--backward]\n"
    "       [--corrections] [--mixed] [--port N] [--start SECONDS]",
    {{"version"}, {"flags"}, {"turns"}, {"fields"}, {"rpm"}, {"rate"}, {"backward", false}, {"corrections", false},
     {"mixed", false}, {"port"}, {"start"}},
    // Every layout: 4.9 bare and with confidence and function safety, 4.5 and
    // 4.6 with their optional sections, backwards, and with embedded
    // corrections.
    {{{"version", "4.9"}, {"turns", "1"}},
     {{"version", "4.9"}, {"flags", "0x14"}, {"turns", "1"}, {"corrections", ""}},
     {{"version", "4.9"}, {"flags", "0"}, {"turns", "1"}, {"backward", ""}},
     {{"version", "4.5"}, {"flags", "0x0F"}, {"turns", "1"}},
     {{"version", "4.6"}, {"flags", "0x11"}, {"turns", "1"}, {"corrections", ""}},
     {{"version", "4.9"}, {"turns", "1"}, {"mixed", ""}}},
    &writeHulo};

} // namespace nimbulo::capture
