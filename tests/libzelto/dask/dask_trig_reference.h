/*
 * Decodes checked LirvanDask datagrams point by point and hands every block and channel slot to a
 * sink in order, with a default point where the slot is filtered out. The 3.1 path computes sines
 * and cosines of the exact angles and corrects through referenceCorrection(); the 3.2 path calls
 * the library's own correction, then rounds the azimuth to a table step and places the point from
 * the reference tables. Both update the monitor in the caller's status and read its echo filter.
 * Neither takes a length, so the datagram must already hold all that its header describes.
 */
#pragma once
// The optical-centre correction and the generation 3.1 decoder as first
// written, by the trigonometric functions per point, and the generation 3.2
// decoder as first written: the references the table-driven ones are held
// to, in the tests and in the benchmark.
#include <zelto/lirvan_dask.h>

#include "../reference_angle_table.h"

#include <algorithm>
#include <cmath>

namespace zelto::test::dask {

constexpr double kReferenceRad = 3.141592653589793 / 180.0;

// Adds the optical centre to the return's vector and converts the sum back to angles. Distance and
// elevation are replaced in place; the azimuth change is returned in degrees for the caller to
// add. With offset 0, elevation 0, distance 1 and centre (0, 1, 0), the sum is (1, 1, 0): distance
// 1.414, turn 45.
inline float referenceCorrection(const OpticalCenterCorrection& c, float& distance, float azimuthOffset,
                                 float& elevation)
{
    // A zero distance means no return; adding the centre would give it a false range.
    if (!c.enabled || distance == 0.0f)
        return 0.0f;
    const double a = azimuthOffset * kReferenceRad, e = elevation * kReferenceRad, d = distance;
    const double px = c.opticalCenter[0] + d * std::cos(e) * std::cos(a);
    const double py = c.opticalCenter[1] + d * std::cos(e) * std::sin(a);
    const double pz = c.opticalCenter[2] + d * std::sin(e);
    const double range = std::sqrt(px * px + py * py + pz * pz);
    // The negated test also catches NaN. It comes before the assignments, so a failed correction
    // leaves distance and elevation as they were.
    if (!(range > 0.0) || !std::isfinite(range))
        return 0.0f;
    distance = static_cast<float>(range);
    // Rounding can push the ratio just past 1, where asin gives NaN.
    elevation = static_cast<float>(std::asin(std::clamp(pz / range, -1.0, 1.0)) / kReferenceRad);
    // Folded into half a turn either side before it is rounded: unfolded, an
    // offset past the back of the head carried a whole turn and lost a
    // float step to it, which the decoders then wrapped away.
    return static_cast<float>(std::remainder(std::atan2(py, px) / kReferenceRad - azimuthOffset, 360.0));
}

// Every slot to sink(index, slot, point), kept or not, as the decoder does.
template <class Sink>
void referenceDecode31(const LirvanDaskCalibration& c, LirvanDaskStatus& status, const std::uint8_t* data,
                       std::uint32_t index, Sink&& sink)
{
    using namespace LirvanDask;
    const Header h(data);
    const std::uint8_t* tail = data + h.tailOffset();
    status.monitor.set(tail[kTailMonitorId], loadLE16(tail + kTailMonitorValue));
    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum();
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = loadLE32(tail + kTailMicroseconds);
    const float speed = float(loadLE16(tail + kTailMotorSpeed));
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        // A displayedEcho of 0 keeps every block; another value keeps only the blocks of that
        // echo.
        const bool echoKept = status.displayedEcho == 0 || status.displayedEcho == echo;
        for (unsigned ch = 0; ch < lasers; ++ch) {
            LirvanDaskPointInfo point;
            const int slot = int(lasers * b + ch);
            if (!echoKept || !c.corrections.enabled[ch]) {
                // The empty point is still delivered, so slot numbers stay aligned with the
                // decoder's records.
                sink(int(index), slot, point);
                continue;
            }
            const std::uint8_t* u = block + 2 + 4 * ch;
            point.channel = std::uint16_t(ch + 1);
            point.azimuth = azimuth;
            point.intensity = u[2];
            point.confidence = u[3];
            point.timestamp = micros;
            // With a 4 mm unit, a raw value of 2500 gives 10 m.
            point.distance = unitMm * float(loadLE16(u)) / 1000.0f;
            // The calibrated angles are not filled in yet, so a slot without a return keeps their
            // defaults here, unlike in the 3.2 decoder.
            if (point.distance == 0.0f) {
                sink(int(index), slot, point);
                continue;
            }
            float shift = 0.0f;
            // This generation reads only the first row of firing times and applies no direction
            // sign.
            if (c.firetimes.enabled)
                shift = static_cast<float>(firetimeShift(speed, c.firetimes.firetime[0][ch]));
            point.azimuthCalib = c.corrections.azimuth[ch] + point.azimuth + shift;
            point.elevation = c.corrections.elevation[ch];
            // The correction gets the laser's own azimuth offset, not the full azimuth, because
            // the centre turns with the head. It also rewrites point.elevation, so elevationCalib
            // must be copied after it.
            point.azimuthCalib +=
                referenceCorrection(c.distanceCorrection, point.distance, c.corrections.azimuth[ch], point.elevation);
            point.elevationCalib = point.elevation;
            // Wrapped only once offset, shift and correction are all added, since each can carry
            // the sum out of the turn.
            point.azimuthCalib = wrapDegrees(point.azimuthCalib);
            const double el = double(point.elevation) * kReferenceRad, az = double(point.azimuthCalib) * kReferenceRad;
            point.z = static_cast<float>(double(point.distance) * std::sin(el));
            // The horizontal range is rounded to float before it is multiplied; keeping it in
            // double could change the last bits of x and y.
            const float r = static_cast<float>(double(point.distance) * std::cos(el));
            point.x = static_cast<float>(r * std::sin(az));
            point.y = static_cast<float>(r * std::cos(az));
            sink(int(index), slot, point);
        }
    }
}

// The generation 3.2 decoder as first written: the tables read at the
// corrected angles, wherever they fall.
template <class Sink>
void referenceDecode32(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                       LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status,
                       const std::uint8_t* data, std::uint32_t index, Sink&& sink)
{
    using namespace LirvanDask;
    const LirvanDaskV4::Header h(data);
    const LirvanDaskV4::Tail tail(data + h.tailOffset());
    readFaults(status, data, index);
    status.monitor.set(tail.monitorId(), tail.monitorValue());

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    // In dual mode two consecutive blocks share one firing, so the loop below advances every
    // second block.
    const bool dual = tail.returnMode() > 0x38;
    const bool confidence = h.hasConfidence();
    const std::vector<std::vector<float>>& loops = corrections.channelConfig.loops;
    // A loop table without rows cannot name a loop: such a configuration is
    // not applied.
    const bool selfDefine = h.isSelfDefine() && corrections.channelConfigFlag != 0 && !loops.empty();
    const std::size_t loopCount = selfDefine ? loops.size() : blocks;
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = tail.microseconds();
    const float speed = float(tail.motorSpeed());
    // The direction flag decides whether the firing shift is added to or taken from the azimuth.
    const float sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0f : -1.0f;
    const std::uint8_t echoFilter = status.displayedEcho;
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        // With tail loop 1 and four loops, block 3 uses loop (1 + 1 + 1) % 4 = 3 in dual mode and
        // (1 + 3 + 1) % 4 = 1 otherwise.
        const std::size_t loop = (tail.loop() + b / (dual ? 2 : 1) + 1) % loopCount;
        // More loops than the firing-time table holds use its last.
        const auto& firetime = firetimes.firetime[std::min<std::size_t>(loop, LirvanDaskFiretimes::kLoops - 1)];
        const std::vector<float>* row = selfDefine ? &loops[loop] : nullptr;
        for (unsigned c = 0; c < lasers; ++c) {
            LirvanDaskPointInfo point;
            const int slot = int(lasers * b + c);
            // A slot past the row's end, or whose entry names no laser, keeps
            // its own laser.
            unsigned li = c, di = c;
            // li selects the angles, firing time and channel number, while di only selects the
            // enabled flag. namedLaser() has to set li before mapPosition() reads it.
            if (row && c < row->size() && namedLaser((*row)[c], li))
                di = mapPosition(corrections.channelMap, int(li + 1), li);
            if (!echoKept || !corrections.enabled[di]) {
                sink(int(index), slot, point);
                continue;
            }
            const std::uint8_t* u = block + 2 + unit * c;
            const std::uint16_t raw = loadLE16(u);
            point.timestamp = micros;
            point.channel = std::uint16_t(li + 1);
            point.azimuth = azimuth;
            point.intensity = u[2];
            point.distance = unitMm * float(raw) / 1000.0f;
            point.elevation = point.elevationCalib = corrections.elevation[li];
            point.azimuthCalib = corrections.azimuth[li] + point.azimuth;
            // The shift is added in double and rounded once with the sum; the 3.1 decoder rounds
            // the shift to float first. Exchanging the two could change the last bit.
            if (firetimes.enabled)
                point.azimuthCalib = float(double(point.azimuthCalib) + firetimeShift(speed, sign * firetime[li]));
            // Only elevationCalib is corrected here; point.elevation keeps the laser's own angle
            // until the point is placed.
            point.azimuthCalib += distanceCorrection.OpticalCorrection(point.distance, corrections.azimuth[li],
                                                                       point.elevationCalib, "geometric_center");
            point.confidence = confidence ? u[3] : 0;
            // A slot without a return keeps its calibrated azimuth, which needs wrapping here
            // because it skips the table step below.
            if (raw == 0) {
                point.azimuthCalib = wrapDegrees(point.azimuthCalib);
                sink(int(index), slot, point);
                continue;
            }
            const int azIndex = AngleTable::index(point.azimuthCalib);
            point.elevation = point.elevationCalib;
            // The azimuth is replaced by the table step it was looked up at, 1/25600 of a degree,
            // so angle and coordinates agree: index 2304000 gives 90 degrees.
            point.azimuthCalib = float(azIndex) / 100.0f / 256.0f;
            placeOnTables(point, azIndex, sinT, cosT);
            sink(int(index), slot, point);
        }
    }
}

} // namespace zelto::test::dask
