/*
 * Turns one accepted datagram into MavoPointInfo records and hands them to a sink with the row and
 * a running index. decode looks at the minor in data[3] and picks one of two walkers, which go
 * through blocks, groups and units in packet order. For a wanted point the walker fills the raw
 * fields first, and only a nonzero distance then goes through the reflection or closed-form model,
 * which overwrites the calibrated angles and sets the coordinates. The echo choice is read from
 * the shared MavoStatus, and minor 3 also writes its monitor value there. Offsets are followed
 * without length checks, so acceptance must come first.
 */
#pragma once

// The Mavo point decoders as they stood before they were made faster, kept
// as the reference the fast ones must match bit for bit (tests) and the
// baseline they are timed against (benchmarks). Do not speed this up.

#include <zelto/mavo.h>

#include "../reference_angle_table.h"

namespace zelto::MavoReference {

using namespace zelto::Mavo;

// The fine sine and cosine lookup as it was (modulo by division).
inline void fineSinCos(const FineSinCos& table, double degrees, double& s, double& c)
{
    constexpr int kEntries = FineSinCos::kEntries;
    double x = degrees * FineSinCos::kPerDegree;
    // Written as a negated comparison so that NaN enters the branch too. Huge finite values are
    // folded before the cast to long long, and NaN or infinity is looked up as angle 0.
    if (!(std::fabs(x) < 1e15))
        x = std::isfinite(x) ? std::fmod(x, double(kEntries)) : 0.0;
    // floor rather than truncation keeps the weight in [0, 1) for negative angles: x = -0.25 gives
    // f = -1 and w = 0.75.
    const double f = std::floor(x);
    const double w = x - f;
    // The remainder takes the sign of f, hence the correction below. At 64 steps a degree, -0.5
    // degrees gives -32, which becomes 23008 of 23040, the entry of 359.5 degrees.
    long long i = static_cast<long long>(f) % kEntries;
    if (i < 0)
        i += kEntries;
    const FineSinCos::Entry& a = table.entries()[std::size_t(i)];
    // The table holds one entry more than a full turn, so the last index still has a right
    // neighbour.
    const FineSinCos::Entry& b = table.entries()[std::size_t(i) + 1];
    // The difference is taken in single precision and only then widened by w; widening it earlier
    // could change the last bits.
    s = a.s + (b.s - a.s) * w;
    c = a.c + (b.c - a.c) * w;
}

// A decoded point before its model: channel, raw angles, the unit's fields.
inline MavoPointInfo startPoint(unsigned c, std::int16_t rawAz, std::int16_t rawEl, std::uint16_t intensity,
                                std::uint16_t confidence, std::uint16_t blockField, std::uint32_t micros)
{
    MavoPointInfo p;
    // Channels are numbered from 1 in the record, as channel 0 marks a slot without a point.
    p.channel = std::uint16_t(c + 1);
    // Raw angles count 1/512 degree, so 5120 is 10 degrees. The calibrated angles start as copies
    // and stay so when no model runs.
    p.azimuth = p.azimuthCalib = float(rawAz) / 512.0f;
    p.elevation = p.elevationCalib = float(rawEl) / 512.0f;
    p.intensity = intensity;
    p.confidence = confidence;
    p.blockField = blockField;
    p.time = micros;
    return p;
}


// The two-mirror reflection of channel c at half mirror angles theta, phi.
inline void twoMirror(const MavoCorrections& k, unsigned c, float d, float sinT, float cosT, float sinP,
                      float cosP, MavoPointInfo& p)
{
    const MavoCorrections::Channel& ch = k.channel[c];
    // First reflection, v - 2(v.n)n with the mirror normal n = (0, cosP, sinP); k1 is the factor
    // 2(v.n).
    const double k1 = 2.0 * (double(ch.ly) * cosP + double(ch.lz) * sinP);
    const double ux = ch.lx, uy = ch.ly - k1 * cosP, uz = ch.lz - k1 * sinP;
    // Turns the ray by delta about the z axis into the second mirror's frame.
    const double pp = k.sinDelta * uy + k.cosDelta * ux;
    const double q = k.cosDelta * uy - k.sinDelta * ux;
    const double w = uz;
    // Second reflection, the same formula with n = (cosB2 sinT, -cosB2 cosT, sinB2).
    const double k2 = 2.0 * (w * k.sinB2 + pp * k.cosB2 * sinT - q * k.cosB2 * cosT);
    const double p2 = pp - k2 * k.cosB2 * sinT;
    const double q2 = q + k2 * k.cosB2 * cosT;
    const double w2 = w - k2 * k.sinB2;
    // Turns the ray by b1 with one axis flipped, and scales it by the distance.
    const double x = d * (k.sinB1 * q2 + k.cosB1 * p2);
    const double y = d * (k.sinB1 * p2 - k.cosB1 * q2);
    const double z = d * w2;
    p.x = float(x), p.y = float(y), p.z = float(z);
    // The angles come from the unrounded doubles, not from p.x to p.z. With x as first argument,
    // azimuth counts from the y axis towards x: x = 1, y = 0 gives 90 degrees.
    p.azimuthCalib = float(atan2Degrees(x, y));
    p.elevationCalib = float(atan2Degrees(z, std::sqrt(y * y + x * x)));
    p.distance = d;
}

// The closed-form model of channel c; az, el raw group angles in degrees,
// tanEl = tan(el).
enum class Adjust { None, V2, V4 };
inline void closedForm(const MavoCorrections& k, const Tables& t, unsigned c, float az, float el, double tanEl,
                       float d, const MavoCorrections::MirrorTerms& m, Adjust adjust, int mirror,
                       MavoPointInfo& p)
{
    const MavoCorrections::Channel& ch = k.channel[c];
    // Channel 0 reads azimuth[3], while elevation[1] below is one term common to every channel.
    const double A = k.azimuth[c + 3];
    // The roundings to single here and below are part of the result, as are products such as
    // 180.0f * R formed in single before the division. Merging constants or keeping doubles would
    // break the bit-for-bit match.
    const float P = float(ch.eOverCos + el);
    const float Q = float(double(el) * kRadPerDeg + ch.eRad - (1.0 - ch.cosBA) * tanEl);
    const float R = float(double(P) * P * ch.rFactor);
    const double rDeg = double(180.0f * R) / kPi;
    const float S = float(double(az / 2.0f) + A + rDeg + k.elevation[1]);
    const double qDeg = double(180.0f * Q) / kPi;
    const FineSinCos& fine = *t.fine;
    double sinQ, cosQ, sinS, cosS;
    fineSinCos(fine, qDeg, sinQ, cosQ);
    const float tanQ = float(sinQ / cosQ);
    fineSinCos(fine, double(S), sinS, cosS);
    // The bracket is sin(2S) by the double-angle formula. Uc is in radians and is turned into
    // degrees for T.
    const float Uc = float(sinS * m.tan2B2 * tanQ + m.b2SqRad * (2.0 * sinS * cosS));
    const float V = float(qDeg + 2.0 * m.b2 * cosS);
    // T carries a 90 degree shift: with az and all corrections 0 it is 90, so the point lies along
    // +x. The grids expect the angle without the shift, hence T - 90 below.
    const float T = float((double(az) + 90.0) + double(180.0f * Uc) / kPi + rDeg + A);
    float aa = T, ae = V;
    if (adjust == Adjust::V2) {
        aa = T + k.geAziAdjustV2(T - 90.0f, V);
        ae = V + k.geEleAdjustV2(T - 90.0f, V);
    } else if (adjust == Adjust::V4) {
        // The grid's adjustment is added before the mirror's fixed offset; the brackets fix that
        // order, and with it the rounding.
        aa = (T + k.geAziAdjustV4(T - 90.0f, V, mirror)) + k.mirrorAzimuthOffset[std::size_t(mirror)];
        ae = (V + k.geEleAdjustV4(T - 90.0f, V, mirror)) + k.mirrorElevationOffset[std::size_t(mirror)];
    }
    p.azimuthCalib = aa;
    p.elevationCalib = ae;
    double sinE, cosE, sinA, cosA;
    // The lookups use the already rounded angles stored in the record, so coordinates and angles
    // describe the same direction.
    fineSinCos(fine, double(ae), sinE, cosE);
    fineSinCos(fine, double(aa), sinA, cosA);
    p.z = float(sinE) * d;
    const float h = float(cosE) * d;
    p.x = float(sinA) * h;
    p.y = float(cosA) * h;
    p.distance = d;
}

// Minors 3 and 4 carry no echo number: every point counts as echo 1.
inline bool firstEchoKept(std::uint8_t selection) { return selection == 0 || selection == 1; }

// Minors 3 and 4 of an accepted datagram.
template <class Sink>
void pointsTwoMirror(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, int row, Sink&& sink)
{
    const Tables t;
    const bool v3 = data[3] == kMinor3;
    unsigned blocks, groups, perGroup, channels;
    std::uint32_t blocksAt, unitsAt = 4;
    std::uint64_t blockSize, groupSize;
    std::uint32_t micros, unit;
    if (v3) {
        const Packet3 p(data);
        status.monitor.set(data[kV3MonitorId], loadLE16(data + kV3MonitorValue));
        // The channel count comes from the packet and may not fill the 4 by 4 unit grid; minor 4
        // below derives it from the grid itself.
        blocks = p.BlockNum(), channels = p.LaserNum(), groups = 4, perGroup = 4;
        blocksAt = kV3BlocksOffset, blockSize = kV3BlockSize, groupSize = kV3GroupSize;
        micros = loadLE32(data + kV3Microseconds), unit = p.distanceUnit();
    } else {
        const Layout l = layoutOf(data);
        blocks = l.blocks, groups = l.groups, perGroup = l.unitsPerGroup(), channels = groups * perGroup;
        blocksAt = l.blocksAt, blockSize = l.blockSize, groupSize = l.groupSize;
        micros = TailV4(data + l.tailAt).microseconds(), unit = l.unit;
    }
    const bool kept = firstEchoKept(status.displayedEcho);
    int index = 0;
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + blocksAt + b * blockSize;
        const std::uint16_t blockField = loadLE16(block);
        for (unsigned g = 0; g < groups; ++g) {
            const std::uint8_t* group = block + 2 + g * groupSize;
            const std::int16_t rawAz = loadLE16s(group), rawEl = loadLE16s(group + 2);
            // Scale 25 instead of 50 halves the angle, since the reflection wants half mirror
            // angles: raw 512, one degree, gives index 12800, the entry of half a degree.
            const int ti = rawIndex(rawAz, 25), pi = rawIndex(rawEl, 25);
            const float sinT = reference::formerSin()[ti], cosT = reference::formerCos()[ti], sinP = reference::formerSin()[pi], cosP = reference::formerCos()[pi];
            for (unsigned u = 0; u < perGroup; ++u) {
                const unsigned c = g * perGroup + u;
                // Slots past the last channel yield no record and use up no index.
                if (c >= channels)
                    break;
                const std::uint8_t* un = group + unitsAt + 4 * u;
                MavoPointInfo p;
                // enabled is indexed by the channel number from 1. A point filtered out here is
                // still delivered as a default record, so later indexes do not shift.
                if (kept && k.enabled[c + 1]) {
                    p = startPoint(c, rawAz, rawEl, un[2], un[3], blockField, micros);
                    const std::uint16_t raw = loadLE16(un);
                    // Raw 0 means no distance, so the record keeps its raw angles. Otherwise unit
                    // 4 and raw 2500 give 10000 / 1000 = 10.
                    if (raw != 0)
                        twoMirror(k, c, float(unit * raw) / 1000.0f, sinT, cosT, sinP, cosP, p);
                }
                sink(row, index++, p);
            }
        }
    }
}

// Minors 5, 6 and 7 of an accepted datagram.
template <class Sink>
void pointsClosedForm(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, int row,
                      Sink&& sink)
{
    const Tables t;
    const std::uint8_t minor = data[3];
    const bool v6 = minor == kMinor6;
    const Layout l = layoutOf(data);
    const std::uint8_t* tail = data + l.tailAt;
    const std::uint32_t micros = v6 ? TailV6(tail).microseconds() : TailV5(tail).microseconds();
    std::uint8_t mirror = 0;
    if (!v6) {
        mirror = TailV5(tail).mirrorId();
        if (mirror > 3)
            reportMirror(minor, mirror);
    }
    // Terms per mirror need both a mirror number, which minor 6 does not supply, and corrections
    // of version 4. k.minorVersion belongs to the corrections, not to the packet.
    const bool v4Grids = !v6 && k.minorVersion == 4;
    const Adjust adjust = k.minorVersion == 2 ? Adjust::V2 : v4Grids ? Adjust::V4 : Adjust::None;
    const MavoCorrections::MirrorTerms& m = v4Grids ? k.perMirror[mirror] : k.fixedMirror;
    const std::uint8_t selection = status.displayedEcho;
    const unsigned perGroup = l.unitsPerGroup();
    int index = 0;
    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + l.blocksAt + b * l.blockSize;
        const std::uint16_t field = loadLE16(block);
        const std::uint16_t blockField = std::uint16_t(v6 ? field & 0x7FFF : field & 0x3FFF);
        // The echo is judged from the whole field, before masking: 0x0005 is echo 1, while 0x4005
        // is echo 2 although both store block field 5.
        const unsigned echo = field < 16 ? 1 : 2;
        // Minor 6 units are all first echoes; its second echoes come in the separate records
        // below.
        const bool firstKept = v6 ? (selection == 0 || selection == 1) : (selection == 0 || selection == echo);
        for (unsigned g = 0; g < l.groups; ++g) {
            const std::uint8_t* group = block + 2 + g * l.groupSize;
            const std::int16_t rawAz = loadLE16s(group), rawEl = loadLE16s(group + 2);
            const std::uint16_t confidence = v6 ? loadLE16(group + 4) : group[4];
            const float az = float(rawAz) / 512.0f, el = float(rawEl) / 512.0f;
            const int ei = rawIndex(rawEl, 50);
            // One tangent serves the whole group; scale 50 indexes the full elevation.
            const double tanEl = double(reference::formerSin()[ei]) / double(reference::formerCos()[ei]);
            // Units and echo records share this step and its index, so the sink sees one unbroken
            // sequence.
            const auto decode = [&](unsigned c, std::uint16_t raw, std::uint8_t intensity, bool kept) {
                MavoPointInfo p;
                if (kept && k.enabled[c + 1]) {
                    p = startPoint(c, rawAz, rawEl, intensity, confidence, blockField, micros);
                    if (raw != 0)
                        closedForm(k, t, c, az, el, tanEl, float(l.unit * raw) / 1000.0f, m, adjust, mirror, p);
                }
                sink(row, index++, p);
            };
            const std::uint8_t* units = group + l.unitsAt;
            for (unsigned u = 0; u < perGroup; ++u)
                decode(g * perGroup + u, loadLE16(units + 3 * u), units[3 * u + 2], firstKept);
            if (v6) {
                const bool secondKept = selection == 0 || selection == 2;
                // Four-byte records follow the group's three-byte units: zero-based channel,
                // distance, intensity. They take the group's angles and confidence.
                const std::uint8_t* records = units + 3 * perGroup;
                for (unsigned j = 0; j < l.echoRecords; ++j) {
                    const std::uint8_t* r = records + 4 * j;
                    decode(r[0], loadLE16(r + 1), r[3], secondKept);
                }
            }
        }
    }
}


// The decode of one accepted datagram, as MavoModel::decode.
template <class Sink>
void decode(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, int row, Sink&& sink)
{
    // Every other minor falls to the closed form, so an unsupported one must be refused before
    // this call.
    if (data[3] == kMinor3 || data[3] == kMinor4)
        pointsTwoMirror(k, status, data, row, std::forward<Sink>(sink));
    else
        pointsClosedForm(k, status, data, row, std::forward<Sink>(sink));
}

}  // namespace zelto::MavoReference
