// LirvanSuvo 1.8 captures: one 16-channel point packet every 0.1 degree at
// 600 rpm (36,000 packets a second), a status packet and a short packet
// after every `every` point packets, under the default calibration.
#include "capture/capture.h"
#include "capture/scene.h"

#include <zelto/capture_writer.h>
#include <zelto/lirvan_suvo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nimbulo::capture {

namespace {

// Settings of one capture, with the values used for keys that are not given. The azimuth step is
// not among them: it is fixed in writeSuvo, so rpm changes the packet rate and not the point
// spacing.
struct SuvoOptions {
    int rotations = 5;
    int rpm = 600;
    int port = 2368;
    int every = 100; // point packets between status and short packets; 0: none
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

// Reads the keys first and checks the ranges last, so `o` may hold refused values when this
// returns false. Text that is no number reads as 0, which only `every` and `start` accept.
bool parseSuvo(const CaptureOptions& options, SuvoOptions& o)
{
    const auto get = [&](const char* key) { return optionValue(options, key); };
    if (const char* v = get("rotations")) o.rotations = std::atoi(v);
    if (const char* v = get("rpm")) o.rpm = std::atoi(v);
    if (const char* v = get("port")) o.port = std::atoi(v);
    if (const char* v = get("every")) o.every = std::atoi(v);
    if (const char* v = get("start")) o.start = std::atof(v);
    return o.rotations >= 1 && o.rpm >= 60 && o.rpm <= 1200 && o.every >= 0 && o.port >= 1 && o.port <= 65535;
}

// Fills one buffer per azimuth step and sends it as a point packet, then reuses it for the status
// and short packets. Options are checked before the file is opened, so a refused set leaves no
// file.
CaptureStatus writeSuvo(const std::string& path, const CaptureOptions& options, std::string& message)
{
    using namespace zelto;
    SuvoOptions o;
    if (!parseSuvo(options, o)) {
        message = "LirvanSuvo takes at least one rotation, 60 to 1200 rpm, a packet spacing of 0 or more "
                  "and a port 1..65535";
        return CaptureStatus::BadOptions;
    }
    CaptureWriter writer;
    if (writer.open(path) < 0) {
        message = "cannot write " + path;
        return CaptureStatus::CannotWrite;
    }
    const LirvanSuvoCorrections corrections;
    constexpr double kRad = M_PI / 180.0;
    constexpr double kStepDeg = 0.1;
    // At 600 rpm this is 0.1 / 3600 s, about 27.8 microseconds; at 1200 rpm it is half that.
    const double packetSeconds = kStepDeg / (o.rpm * 6.0);
    const long perTurn = std::lround(360.0 / kStepDeg);
    const long total = perTurn * o.rotations;
    std::vector<std::uint8_t> p(LirvanSuvo::kPacketSize, 0);
    long written = 0;
    // Sends the first `length` bytes of the shared buffer as they are at the call. It counts
    // packets of every kind, so the total in the summary exceeds the point packets unless `every`
    // is 0.
    const auto send = [&](double t, std::size_t length) {
        writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port),
                   std::vector<std::uint8_t>(p.begin(), p.begin() + std::ptrdiff_t(length)));
        ++written;
    };

    for (long n = 0; n < total; ++n) {
        const double t = o.start + double(n) * packetSeconds;
        const double azimuth = std::fmod(double(n) * kStepDeg, 360.0);
        std::fill(p.begin(), p.end(), 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 1, p[3] = 8, p[5] = LirvanSuvo::kPointPacket;
        std::uint32_t micros = 0;
        utcFields(t, p.data() + 6, micros);
        storeLE32(p.data() + 12, micros);
        // The modulo turns an azimuth that rounds up to 360.00 into 0, keeping the field within 0
        // to 35999.
        storeLE16(p.data() + 16, std::uint16_t(std::lround(azimuth * 100.0) % 36000));
        std::uint32_t confidence = 0;
        for (unsigned c = 0; c < LirvanSuvo::kChannels; ++c) {
            // Azimuth 0 points along +y and grows towards +x, hence the sine for x and the cosine
            // for y.
            const double az = (azimuth + corrections.azimuth[c]) * kRad;
            const double el = corrections.elevation[c] * kRad;
            std::uint8_t reflectivity = 0;
            const double d =
                scene::cast(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el), reflectivity);
            const double raw = std::isfinite(d) ? std::round(d * 1000.0 / 4.0) : 0.0;
            // Ranges are in 4 mm steps, so 10 m is 2500 and the field ends near 262 m. A miss or a
            // range beyond that leaves the channel's range, reflectivity and confidence at zero.
            if (raw > 0 && raw < 65536) {
                storeLE16(p.data() + 18 + 3 * c, std::uint16_t(raw));
                p[20 + 3 * c] = reflectivity;
                // Two bits per channel, with channel 0 lowest. For n = 1, channel 2 gets 3 << 4 =
                // 48. The sixteen channels fill the 32 bits exactly.
                confidence |= std::uint32_t((n + c) % 4) << (2 * c);
            }
        }
        storeLE32(p.data() + 66, confidence);
        p[71] = std::uint8_t(n % 23); // the monitor's rows cycle
        storeLE16(p.data() + 72, std::uint16_t(2000 + n % 23));
        send(t, LirvanSuvo::kPacketSize);

        // With the default of 100 this holds at n = 99, 199 and so on, 36 times a turn. Testing
        // for 0 first keeps the modulo from dividing by zero.
        if (o.every > 0 && n % o.every == o.every - 1) {
            // A status packet: six values, none of them 0 (nothing reads them as azimuths).
            std::fill(p.begin() + 16, p.end(), 0);
            // Only the bytes from 16 on were cleared, so the delimiter, version and time of the
            // point packet carry over.
            p[5] = LirvanSuvo::kStatusPacket;
            for (unsigned k = 0; k < LirvanSuvo::kStatusValues; ++k)
                storeLE16(p.data() + 16 + 2 * k, std::uint16_t(100 * (k + 1) + n % 7));
            send(t, LirvanSuvo::kPacketSize);
            // And a short packet: the delimiter and version are what is read of it.
            std::fill(p.begin() + 4, p.end(), 0);
            // The type byte and the time are cleared here, unlike in the status packet, but the
            // capture timestamp is still that of the point packet. The next step refills the
            // buffer from the start.
            send(t, LirvanSuvo::kShortSize);
        }
    }
    writer.close();
    char summary[128];
    std::snprintf(summary, sizeof summary, ": %ld packets, %d rotations of a LirvanSuvo at %d rpm", written,
                  o.rotations, o.rpm);
    message = path + summary;
    return CaptureStatus::Written;
}

} // namespace

// The two captures show the effect of `every`: one turn gives 3600 + 72 = 3672 packets by default
// and 3600 with 0.
NIMBULO_CAPTURE_MODEL(lirvanSuvo){
    "LirvanSuvo",
    "[--rotations N] [--rpm N] [--every N] [--port N] [--start SECONDS]",
    {{"rotations"}, {"rpm"}, {"every"}, {"port"}, {"start"}},
    {{{"rotations", "1"}}, {{"rotations", "1"}, {"every", "0"}}},
    &writeSuvo,
};

} // namespace nimbulo::capture
