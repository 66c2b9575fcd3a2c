/*
 * Turns a LirvanBelk or LirvanArno datagram into points, one channel at a time. decodeBelk lets
 * the length choose the packet view, then parsePointsBelk walks blocks and channels and hands the
 * sink one record per slot in rising slot order. Speed and time come from the packet itself; the
 * echo filter comes from the status, which must be filled in beforehand. Nothing is kept between
 * calls.
 */
#pragma once
// The LirvanBelk and LirvanArno decoder as it was before its per-packet
// shifts and table prefetches: the identity test compares every point of
// the current one with it bit for bit, and the decode benchmark measures
// the current one against it in the same run.
#include <zelto/lirvan_belk.h>

#include "../reference_angle_table.h"

namespace zelto_before {

using namespace zelto;

template <class T, class Sink>
void parsePointsBelk(const LirvanBelkCorrections& corrections, const LirvanBelkFiretimes& firetimes,
                     const LirvanGeneralStatus& status, const T& packet, std::uint32_t row, Sink&& sink)
{
    const float speed = float(packet.motorSpeed());
    const std::uint32_t micros = packet.microseconds();
    const std::uint8_t echoFilter = status.displayedEcho;
    float unitMm = 4.0f;
    unsigned firstEcho = 0;
    double sign = 1.0;
    // 40-channel views skip this branch and keep 4 mm, echo 1 in block 0 and a shift sign of +1.
    if constexpr (T::kBelk) {
        unitMm = float(packet.distanceUnit());
        // 0 and 1 both start at echo 1. A 2 gives firstEcho 1, so block 0 is echo 2 and block 1
        // echo 1.
        firstEcho = packet.firstBlockReturn() == 0 ? 0u : unsigned(packet.firstBlockReturn() - 1u);
        sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0 : -1.0;
    }
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();

    for (unsigned b = 0; b < T::kBlocks; ++b) {
        const float blockAzimuth = float(packet.azimuth(b)) / 100.0f;
        const unsigned echo = ((firstEcho + b) % 2) + 1;
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        for (unsigned c = 0; c < T::kLasers; ++c) {
            LirvanBelkPointInfo point;
            const int slot = int(T::kLasers * b + c);
            // A skipped channel still sends a default record, so slot numbers have no gaps.
            if (!echoKept || !corrections.enabled[c]) {
                sink(int(row), slot, point);
                continue;
            }
            const std::uint8_t* unit = packet.unit(b, c);
            point.channel = std::uint16_t(c + 1);
            point.azimuth = blockAzimuth;
            const float shift = firetimes.enabled ? firingShift(speed, firetimes.firetime[c], sign) : 0.0f;
            // Float sums depend on their grouping; regrouping could change the last bit and break
            // the bit-for-bit comparison.
            point.azimuthCalib = wrapDegrees((corrections.azimuth[c] + point.azimuth) - shift);
            // Raw 1000 in 4 mm units gives 4 m.
            point.distance = unitMm * float(loadLE16(unit)) / 1000.0f;
            point.z = corrections.zFactor[c] * point.distance;
            const float r = corrections.xyFactor[c] * point.distance;
            const int azIndex = AngleTable::index(point.azimuthCalib);
            point.x = sinT[azIndex] * r;
            point.y = cosT[azIndex] * r;
            point.elevation = point.elevationCalib = corrections.elevation[c];
            point.intensity = unit[2];
            point.timestamp = micros;
            sink(int(row), slot, point);
        }
    }
}

// The model's decode: the layout the length selects.
template <class Sink>
void decodeBelk(LirvanBelkCalibration& c, const LirvanGeneralStatus& status, const std::uint8_t* data,
                std::uint32_t length, std::uint32_t row, Sink&& sink)
{
    LirvanBelk::withLayout(data, length, [&](const auto& packet) {
        parsePointsBelk(c.corrections, c.firetimes, status, packet, row, sink);
    });
}

} // namespace zelto_before
