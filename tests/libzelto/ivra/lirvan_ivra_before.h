#pragma once
// The LirvanIvra decoder as it was when it read every value of a pixel from
// a grid of its own, [row][column], with the derived grids built as they
// were: the identity test compares every point of the current decoder with
// it bit for bit.
#include <zelto/lirvan_ivra.h>

#include <cmath>

namespace zelto_before {

using namespace zelto;
using namespace zelto::LirvanIvra;

// The unit vectors of the angles and the angles of the direction vectors,
// one grid each.
struct FormerGrids {
    LirvanIvraGrid unitX, unitY, unitZ;
    LirvanIvraGrid vectorAzimuth, vectorElevation;

    explicit FormerGrids(const LirvanIvraCorrections& c)
    {
        constexpr double kRad = M_PI / 180.0;
        constexpr double kDeg = 180.0 / M_PI;
        for (unsigned r = 0; r < LirvanIvra::kRows; ++r)
            for (unsigned k = 0; k < LirvanIvra::kColumns; ++k) {
                const double a = double(c.azimuth[r][k]) * kRad, b = double(c.elevation[r][k]) * kRad;
                unitX[r][k] = float(std::cos(b) * std::sin(a));
                unitY[r][k] = float(std::cos(b) * std::cos(a));
                unitZ[r][k] = float(std::sin(b));
            }
        for (unsigned r = 0; r < LirvanIvra::kRows; ++r)
            for (unsigned k = 0; k < LirvanIvra::kColumns; ++k) {
                const float x = c.directionX[r][k], y = c.directionY[r][k], z = c.directionZ[r][k];
                const float xy = x * x + y * y;
                vectorAzimuth[r][k] = float(std::atan2(double(x), double(y)) * kDeg);
                vectorElevation[r][k] = float(std::atan2(double(z), std::sqrt(double(xy))) * kDeg);
            }
    }
};
// Every pixel slot of an accepted datagram goes to sink(index, i, point), in
// pixel order; a pixel outside the array, filtered or hidden is a zeroed
// point.
template <std::uint8_t Minor, class Sink>
void decodePixels(const LirvanIvraCorrections& corr, const FormerGrids& former, const LirvanIvraStatus& status,
                  const std::uint8_t* data, std::uint32_t index, Sink&& sink)
{
    const Header h(data);
    const std::uint8_t* tail = data + tailOffset(data);
    const TailView<Minor == kMinor74 ? 1 : 0> t(tail);
    const std::uint32_t pixels = pixelsIn(data);
    constexpr std::uint32_t record = recordSize(Minor);
    const std::uint8_t filter = status.echoFilter;
    const bool echoKept = filter == 0 || filter == h.echoNumber();
    const float unit = float(h.distanceUnit());
    const std::uint32_t micros = t.microseconds();
    const bool vectors = (Minor == kMinor73 || Minor == kMinor74) && corr.vectorMode();
    unsigned r0 = 0, c0 = 0;
    if (Minor == kMinor71 || Minor == kMinor72)
        c0 = t.columnIndex();
    else if (Minor == kMinor73)
        r0 = kBlockRows73 * t.rowBlock(), c0 = kBlockColumns * t.columnBlock();
    else
        r0 = kBlockRows74 * t.rowBlock(), c0 = 2 * kBlockColumns * t.columnBlock() + kBlockColumns * t.columnHalf();

    for (std::uint32_t i = 0; i < pixels; ++i) {
        LirvanIvraPointInfo point;
        unsigned r = i, c = c0;
        if (Minor == kMinor73)
            r = r0 + i % kBlockRows73, c = c0 + i / kBlockRows73;
        else if (Minor == kMinor74)
            r = r0 + i % kBlockRows74, c = c0 + i / kBlockRows74;
        // Where a 7.3 pixel's direction vector sits in the full array.
        unsigned vr = r, vc = c;
        if (Minor == kMinor73)
            vr = 2 * r + 1, vc = 2 * c + 1;
        const bool inside = r < kRows && c < kColumns && (!vectors || (vr < kRows && vc < kColumns));
        if (!echoKept || !inside || !corr.channelDisplayed[r] || !corr.columnDisplayed[c]) {
            sink(int(index), int(i), point);
            continue;
        }
        point.azimuth = corr.azimuth[r][c];
        point.elevation = point.tableElevation = corr.elevation[r][c];
        point.channel = std::uint16_t(r + 1);
        point.column = std::uint16_t(c + 1);
        const std::uint8_t* px = data + kPixelsOffset + record * i;
        const std::uint16_t raw = loadLE16(px);
        point.intensity = px[2];
        if (Minor == kMinor71) {
            point.background = loadLE16(px + 3);
            point.confidence = px[5];
        } else {
            point.background = px[3];
            point.confidence = px[4];
            point.byteBackground = 1;
        }
        point.timestamp = micros;
        if (raw != 0) {
            point.distance = float(raw) * unit / 1000.0f;
            point.x = point.distance * former.unitX[r][c];
            point.y = point.distance * former.unitY[r][c];
            point.z = point.distance * former.unitZ[r][c];
        }
        if (vectors) {
            point.x = corr.directionX[vr][vc] * point.distance;
            point.y = corr.directionY[vr][vc] * point.distance;
            point.z = corr.directionZ[vr][vc] * point.distance;
            // A point at the origin has no direction.
            const bool none = point.x == 0.0f && point.y == 0.0f && point.z == 0.0f;
            point.azimuth = none ? 0.0f : former.vectorAzimuth[vr][vc];
            point.elevation = none ? 0.0f : former.vectorElevation[vr][vc];
        }
        sink(int(index), int(i), point);
    }
}

}  // namespace zelto_before
