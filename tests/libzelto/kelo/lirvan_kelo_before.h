/*
 * Decodes one LirvanKelo datagram into point records, a point at a time, and hands them to a sink.
 * decode picks a decoder by the minor byte; both loop over blocks, then channels, and give the
 * sink one record for each slot, in slot order, also when the slot is hidden or has no return. A
 * point's azimuth corrections are collected in a Turn, while elevation and its sine and cosine
 * travel in a CorrTurn. Turn::place then rotates the table's sine and cosine of the uncorrected
 * azimuth by that sum.
 */
#pragma once
// The LirvanKelo decoders as they were before they corrected four points at
// a time: the identity test compares every point of the current ones with
// them bit for bit, and the decode benchmark measures the current ones
// against them in the same run.
#include <zelto/lirvan_kelo.h>

#include "../reference_angle_table.h"

namespace zelto_before {

using namespace zelto;
using namespace zelto::LirvanKelo;
using CorrTurn = LirvanKeloCorrections::Turn;

// The sum of one point's azimuth corrections, held in degrees and as a sine and cosine pair that
// must describe the same angle. It starts as no rotation (0, 0, 1), so a point without corrections
// lands at its base azimuth.
struct Turn {
    float shift = 0.0f, sinShift = 0.0f, cosShift = 1.0f;

    void add(float degrees, float s, float c)
    {
        shift += degrees;
        // Both old values are copied first because the new cosine needs the sine from before this
        // step. With s0 = 0 and c0 = 1 the sum formulas give back s and c unchanged.
        const float s0 = sinShift, c0 = cosShift;
        sinShift = s0 * c + c0 * s;
        cosShift = c0 * c - s0 * s;
    }
    void add(float degrees)
    {
        if (degrees == 0.0f)
            return;
        float s = 0, c = 1;
        smallSinCos(float(double(degrees) / kDegreesPerRadian), s, c);
        add(degrees, s, c);
    }
    template <class Point>
    void place(Point& point, int base, float range, const float* sinT, const float* cosT) const
    {
        // Expands sin(base + shift) and cos(base + shift) from the two pairs, so the corrected
        // angle needs no table lookup of its own. Azimuth 0 lies along y and 90 degrees along x;
        // range is the horizontal distance, not the slant distance.
        point.x = (sinT[base] * cosShift + cosT[base] * sinShift) * range;
        point.y = (cosT[base] * cosShift - sinT[base] * sinShift) * range;
    }
};


// Gives the azimuth shift, in degrees, that the head turns through in the channel's firing time.
// One rpm is 6 degrees a second, hence 6e-9 degrees per nanosecond: 1000 ns at 600 rpm gives
// 0.0036. Zero comes back when disabled, for a channel outside the table and for a mode and angle
// state without a section.
inline float FiretimeCalibration(const LirvanKeloCorrections& c, int channelIndex, int operationMode, int angleState, double distanceMetres,
                          int motorSpeed)
{
    if (!c.firetime.enabled || channelIndex < 0 || channelIndex >= LirvanKeloCorrections::kChannels)
        return 0.0f;
    const int section = LirvanKeloFiretimeCorrections::sectionOf(operationMode, angleState);
    if (section < 0)
        return 0.0f;
    const auto& pair = c.firetime.values[std::size_t(channelIndex)].section[std::size_t(section)];
    // Element 0 holds the time for distances at or beyond the threshold, element 1 the one for
    // nearer distances. A NaN distance compares false and so takes the near value.
    const std::int64_t ns = pair[distanceMetres >= c.firetime.threshold ? 0 : 1];
    const std::int64_t sign = c.firetime.direction.load(std::memory_order_relaxed) ? 1 : -1;
    return static_cast<float>(double(ns * sign * std::int64_t(motorSpeed)) * 6e-9);
}


// Moves a return from a ray starting at the centre offset to one starting at the origin, and
// writes its azimuth change and new elevation to turn. On false, turn is left untouched and the
// caller must use the plain table path. The negated comparisons also turn NaN away.
inline bool geometricCentre(const LirvanKeloCorrections& c, float distanceMetres, float azimuthOffset, float elevation,
                                            CorrTurn& turn)
{
    if (!c.distance.enabled || !(distanceMetres >= 0.09f))
        return false;
    const int ia = AngleTable::index(azimuthOffset), ie = AngleTable::index(elevation);
    const float sa = reference::formerSin()[ia], ca = reference::formerCos()[ia], se = reference::formerSin()[ie], ce = reference::formerCos()[ie];
    const float cx = c.distance.centerX, cy = c.distance.centerY, cz = c.distance.centerZ;
    // The ray c + t * u meets the sphere of radius distanceMetres where t * t + m * t + k = 0, u
    // being the channel's unit direction. With the centre at the origin m is 0 and k is minus the
    // distance squared, so t equals the distance.
    const float m = 2 * (sa * ce * cx + ca * ce * cy + se * cz);
    const float k = (cx * cx + cy * cy + cz * cz) - distanceMetres * distanceMetres;
    const float d = m * m / 4 - k;
    if (!(d >= 0.0f))
        return false;
    // Along the channel's direction from the centre offset to the sphere of
    // the measured distance around the origin, in the channel's own frame:
    // `along` its horizontal direction, `across` square to it, `up`.
    const float t = std::sqrt(d) - m / 2;
    const float across = cx * ca - cy * sa;
    const float along = cx * sa + cy * ca + ce * t;
    const float up = cz + se * t;
    const float horizontal = std::sqrt(across * across + along * along);
    const float range = std::sqrt(horizontal * horizontal + up * up);
    if (!(horizontal > 0.0f) || !(range > 0.0f) || !std::isfinite(range))
        return false;
    // Both changes as angles between nearby directions: small arguments,
    // no general trigonometric function per point.
    turn.shift = LirvanKelo::smallAtan(across, along) * float(LirvanKelo::kDegreesPerRadian);
    turn.sinShift = across / horizontal;
    turn.cosShift = along / horizontal;
    // The two arguments are the sine and cosine, scaled by range, of the new elevation minus the
    // old one, so the small angle found is added to elevation.
    turn.elevation = elevation + LirvanKelo::smallAtan(up * ce - horizontal * se, horizontal * ce + up * se) *
                                     float(LirvanKelo::kDegreesPerRadian);
    turn.sinElevation = up / range;
    turn.cosElevation = horizontal / range;
    return true;
}

// Works on the elevation, sinElevation and cosElevation already in turn, so the caller must fill
// them from the channel first. Writes an azimuth shift that the caller subtracts, then takes a
// drop off the elevation. Either part is skipped when its sine falls outside -1 to 1, and the
// result is true if at least one was applied.
inline bool distanceCalibration(const LirvanKeloCorrections& c0, int channelIndex, float distanceMetres, CorrTurn& turn)
{
    if (!c0.distance.enabled || channelIndex < 0 || channelIndex >= LirvanKeloCorrections::kChannels || !(distanceMetres > 0.0f))
        return false;
    const std::size_t ci = std::size_t(channelIndex);
    // sin(offset + angle) of the channel from the tables.
    const float sinOffset = reference::formerSin()[AngleTable::index(c0.channel.azimuth[ci] + float(c0.distance.angle * LirvanKelo::kDegreesPerRadian))];
    const float s1 = float((c0.distance.radius / distanceMetres) / turn.cosElevation) * sinOffset;
    bool changed = false;
    // At short range the quotient can pass 1, where no arcsine exists: a radius of 0.04 at 0.02 m
    // already gives 2 before the sine factor. NaN fails both comparisons as well.
    if (s1 >= -1.0f && s1 <= 1.0f) {
        const float shift = c0.distance.factor * LirvanKelo::smallAsin(s1);
        if (std::isfinite(shift)) {
            turn.shift = shift * float(LirvanKelo::kDegreesPerRadian);
            LirvanKelo::smallSinCos(shift, turn.sinShift, turn.cosShift);
            changed = true;
        }
    }
    const float s2 = (c0.distance.offsetB / distanceMetres) * c0.channel.elevationSin[ci];
    if (s2 >= -1.0f && s2 <= 1.0f) {
        const float drop = c0.distance.factor * LirvanKelo::smallAsin(s2);
        if (std::isfinite(drop)) {
            float sd = 0, cd = 1;
            LirvanKelo::smallSinCos(drop, sd, cd);
            const float sinE = turn.sinElevation * cd - turn.cosElevation * sd;
            const float cosE = turn.cosElevation * cd + turn.sinElevation * sd;
            turn.elevation -= drop * float(LirvanKelo::kDegreesPerRadian);
            turn.sinElevation = sinE, turn.cosElevation = cosE;
            changed = true;
        }
    }
    return changed;
}


// Decodes minors 4, 5 and 6. It takes no length, so the datagram must have passed the length check
// before. Layout supplies block size, unit size and tail position, which lets one loop serve the
// three minors.
template <class Sink>
void pointsSelfDescribing(const LirvanKeloCorrections& c, LirvanKeloStatus& status, const std::uint8_t* data,
                          std::uint32_t index, Sink&& sink)
{
    const std::uint8_t minor = data[3];
    const Layout l = Layout::of(data);
    const Tail tail(data + l.tailAt);
    if (minor != kMinor6)
        readFaults(status, data, l, index);
    status.up.set(tail.upId(), tail.upValue());
    status.down.set(tail.downId(), tail.downValue());
    status.error.set(tail.errorId(), tail.errorValue());

    const int mode = tail.getOperationMode();
    const int speed = tail.motorSpeed();
    const float unitMm = float(data[kHeaderOffset + 3]);
    const unsigned firstReturn = data[kHeaderOffset + 2], returns = data[kHeaderOffset + 4];
    const std::uint32_t micros = tail.microseconds();
    const std::uint8_t echoFilter = status.displayedEcho;
    const bool minor4 = minor == kMinor4;
    const bool hasConfidence = minor4 && (l.flags & 0x10), hasWeight = minor4 && (l.flags & 0x20),
               hasEnv = minor4 && (l.flags & 0x40);
    const bool firetimes = c.firetime.enabled, centred = c.distance.enabled;
    const auto& ch = c.channel;
    const float* sinT = reference::formerSin();
    const float* cosT = reference::formerCos();

    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * l.blockSize;
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(firstReturn, returns, b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const int angleState = tail.getAngleState(int(b));
        for (unsigned j = 0; j < l.lasers; ++j) {
            LirvanKeloPointInfo point;
            const int slot = int(l.lasers * b + j);
            if (!echoKept || !ch.enabled[j]) {
                sink(int(index), slot, point);
                continue;
            }
            const std::uint8_t* u = block + 2 + l.unit * j;
            point.angleState = std::uint8_t(angleState);
            point.channel = std::uint16_t(j + 1);
            point.azimuth = azimuth;
            point.azimuthCalib = azimuth + ch.azimuth[j];
            point.elevation = ch.elevation[j];
            // Optional bytes follow the two distance bytes and the intensity, packed in this order
            // without gaps: with just the light flag set envLight is u[3], with the three flags
            // set it is u[5].
            unsigned extra = 3;
            if (hasConfidence)
                point.confidence = u[extra++];
            if (hasWeight)
                point.weightFactor = u[extra++];
            if (hasEnv)
                point.envLight = u[extra++];
            point.intensity = u[2];
            point.timestamp = micros;
            const std::uint16_t raw = loadLE16(u);
            // Raw 0 means no return: the record keeps channel, intensity and the channel's
            // elevation, while distance, position and elevationCalib stay at their defaults. The
            // azimuth is wrapped but not corrected.
            if (raw == 0) {
                point.azimuthCalib = wrapDegrees(point.azimuthCalib);
                sink(int(index), slot, point);
                continue;
            }
            point.distance = float(raw) * unitMm / 1000.0f;
            // The point is placed at its uncorrected azimuth, whose table
            // entries stay cached (a block holds a few), turned by the
            // corrections' shifts, which differ from point to point.
            const float base = point.azimuthCalib;
            Turn turn;
            if (firetimes)
                turn.add(FiretimeCalibration(c, int(j), mode, angleState, point.distance, speed));
            CorrTurn centre;
            float range = 0.0f;
            // The correction is worked out from the channel's own azimuth offset, not the block
            // azimuth, so its result is a shift that holds at whatever angle the block was fired.
            // When it is refused, for example below 0.09 m, the elevation comes from the table.
            if (centred && geometricCentre(c, point.distance, ch.azimuth[j], point.elevation, centre)) {
                turn.add(centre.shift, centre.sinShift, centre.cosShift);
                point.elevation = centre.elevation;
                point.z = static_cast<float>(double(point.distance) * centre.sinElevation);
                range = static_cast<float>(double(point.distance) * centre.cosElevation);
            } else {
                const int e = AngleTable::index(point.elevation);
                point.z = static_cast<float>(double(point.distance) * sinT[e]);
                range = static_cast<float>(double(point.distance) * cosT[e]);
            }
            // index counts steps of 1/25600 degree within one turn, so going through it wraps and
            // rounds the angle together: 360.49 becomes step 12544, that is 0.49.
            point.azimuthCalib = float(AngleTable::index(base + turn.shift)) / 100.0f / 256.0f;
            point.elevationCalib = point.elevation;
            turn.place(point, AngleTable::index(base), range, sinT, cosT);
            sink(int(index), slot, point);
        }
    }
}


template <class Layout, class Sink>
void parsePointsCyro(const LirvanKeloCorrections& c, LirvanKeloStatus& status, const Layout& packet,
                        std::uint32_t index, Sink&& sink)
{
    const std::uint8_t* t = packet.tailBytes();
    const LirvanGeneral::Tail tail = packet.tail();
    status.up.set(t[2], loadLE16(t));
    status.down.set(t[5], loadLE16(t + 3));
    status.error.set(t[9], loadLE16(t + 7));
    const int mode = tail.getOperationMode();
    const int speed = loadLE16(t + 10);
    const std::uint32_t micros = tail.microseconds();
    // The check keeps the counts within the fixed layout; bound them anyway.
    const unsigned lasers = std::min<unsigned>(packet.LaserNum(), Layout::kLasers);
    const unsigned blocks = std::min<unsigned>(packet.BlockNum(), Layout::kBlocks);
    const float unitMm = float(packet.distanceUnit());
    const unsigned firstReturn = packet.firstBlockReturn(), returns = packet.returnCount();
    const std::uint8_t echoFilter = status.displayedEcho;
    const bool firetimes = c.firetime.enabled, distanceCalibrated = c.distance.enabled;
    const auto& ch = c.channel;
    const float* sinT = reference::formerSin();
    const float* cosT = reference::formerCos();

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = packet.block(b);
        const float azimuth = loadLE16(block) / 100.0f;
        const int angleState = tail.getAngleState(int(blocks), int(b));
        const unsigned echo = blockEcho(firstReturn, returns, b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        for (unsigned j = 0; j < lasers; ++j) {
            LirvanKeloPointInfo point;
            const int slot = int(lasers * b + j);
            if (!echoKept || !ch.enabled[j]) {
                sink(int(index), slot, point);
                continue;
            }
            const std::uint8_t* u = block + 2 + 3 * j;
            point.timestamp = micros;
            point.channel = std::uint16_t(j + 1);
            point.azimuth = azimuth;
            point.azimuthCalib = azimuth + ch.azimuth[j];
            point.intensity = u[2];
            point.distance = float(loadLE16(u)) * unitMm / 1000.0f;
            if (point.distance == 0.0f) {
                point.azimuthCalib = wrapDegrees(point.azimuthCalib);
                sink(int(index), slot, point);
                continue;
            }
            CorrTurn calibrated;
            // distanceCalibration divides by cosElevation and rotates this pair, and the lines
            // after it read the pair even when calibration is off, so it has to be filled from the
            // channel here.
            calibrated.elevation = ch.elevation[j], calibrated.cosElevation = ch.elevationCos[j];
            calibrated.sinElevation = ch.elevationSin[j];
            // Placed at the uncorrected azimuth (whose table entries stay
            // cached) turned by the shifts.
            const float base = point.azimuthCalib;
            Turn turn;
            // The shift is subtracted: negating the degrees and the sine while keeping the cosine
            // is the same rotation the other way.
            if (distanceCalibrated && distanceCalibration(c, int(j), point.distance, calibrated))
                turn.add(-calibrated.shift, -calibrated.sinShift, calibrated.cosShift);
            if (firetimes)
                turn.add(FiretimeCalibration(c, int(j), mode, angleState, point.distance, speed));
            point.elevation = point.elevationCalib = calibrated.elevation;
            point.z = point.distance * calibrated.sinElevation;
            point.azimuthCalib = wrapDegrees(base + turn.shift);
            turn.place(point, AngleTable::index(base), point.distance * calibrated.cosElevation, sinT, cosT);
            sink(int(index), slot, point);
        }
    }
}

// Minor 3 goes to the fixed layout together with its length; the other minors are read as
// self-describing without another look at length. row is passed on to the sink and is also the row
// that faults are written to.
template <class Sink>
void decode(LirvanKeloCorrections& c, LirvanKeloStatus& status, const std::uint8_t* data, std::uint32_t length,
            std::uint32_t row, Sink&& sink)
{
    if (data[3] == kMinor3)
        withCyroLayout(data, length, [&](const auto& packet) { parsePointsCyro(c, status, packet, row, sink); });
    else
        pointsSelfDescribing(c, status, data, row, sink);
}

} // namespace zelto_before
