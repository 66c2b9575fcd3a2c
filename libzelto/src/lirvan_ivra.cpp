/*
 * Keeps viewing angles and direction vectors for every pixel of a fixed row and column grid. The
 * constructors fill source grids, and onLoadCorrections then derives two pixel tables, one from
 * the angles and one from the vectors. The tables are copies, so a change to a source grid shows
 * in them only after that step is run again.
 */
#include <zelto/lirvan_ivra.h>

#include <cmath>

namespace zelto {

namespace {

constexpr float kNominalWidth = 120.0f;   // degrees across the columns
constexpr float kNominalHeight = 25.6f;   // degrees across the rows
constexpr double kRad = M_PI / 180.0;
constexpr double kDeg = 180.0 / M_PI;

}  // namespace

// The half column places the angle at the pixel's centre, which makes the columns symmetric about
// 0 within -60 to 60 degrees.
float LirvanIvraCorrections::nominalAzimuth(unsigned column)
{
    return -kNominalWidth / 2 + kNominalWidth * (float(column) + 0.5f) / float(LirvanIvra::kColumns);
}

// Row 0 is the top one, half a row below +12.8 degrees, and elevation falls as the row grows.
float LirvanIvraCorrections::nominalElevation(unsigned row)
{
    return kNominalHeight / 2 - kNominalHeight * (float(row) + 0.5f) / float(LirvanIvra::kRows);
}

LirvanIvraCorrections::LirvanIvraCorrections()
{
    channelDisplayed.fill(true);
    columnDisplayed.fill(true);
    for (unsigned r = 0; r < LirvanIvra::kRows; ++r)
        for (unsigned c = 0; c < LirvanIvra::kColumns; ++c) {
            const double a = double(nominalAzimuth(c)) * kRad, b = double(nominalElevation(r)) * kRad;
            azimuth[r][c] = nominalAzimuth(c);
            elevation[r][c] = nominalElevation(r);
            // Azimuth 0 points along +y and grows towards +x, with z up; the three parts form a
            // unit vector.
            directionX[r][c] = float(std::cos(b) * std::sin(a));
            directionY[r][c] = float(std::cos(b) * std::cos(a));
            directionZ[r][c] = float(std::sin(b));
        }
    onLoadCorrections();
}

LirvanIvraCorrections::LirvanIvraCorrections(const LirvanIvraGrid& elevationGrid, const LirvanIvraGrid& azimuthGrid,
                                             const std::array<bool, LirvanIvra::kRows>& channels,
                                             const std::array<bool, LirvanIvra::kColumns>& columns)
    : elevation(elevationGrid), azimuth(azimuthGrid), channelDisplayed(channels), columnDisplayed(columns)
{
    // Must follow the member initialisers, since it reads the grids they store.
    onLoadCorrections();
}

void LirvanIvraCorrections::onLoadCorrections()
{
    onLoadAngles();
    onLoadDirections();
}

void LirvanIvraCorrections::onLoadAngles()
{
    for (unsigned r = 0; r < LirvanIvra::kRows; ++r)
        for (unsigned c = 0; c < LirvanIvra::kColumns; ++c) {
            const double a = double(azimuth[r][c]) * kRad, b = double(elevation[r][c]) * kRad;
            LirvanIvraAnglePixel& p = anglePixels(r, c);
            p.azimuth = azimuth[r][c];
            p.elevation = elevation[r][c];
            p.x = float(std::cos(b) * std::sin(a));
            p.y = float(std::cos(b) * std::cos(a));
            p.z = float(std::sin(b));
        }
}

// Recovers angles from the vectors. Only ratios count, so a vector need not have unit length, and
// a zero vector gives 0 for both angles.
void LirvanIvraCorrections::onLoadDirections()
{
    for (unsigned r = 0; r < LirvanIvra::kRows; ++r)
        for (unsigned c = 0; c < LirvanIvra::kColumns; ++c) {
            const float x = directionX[r][c], y = directionY[r][c], z = directionZ[r][c];
            const float xy = x * x + y * y;
            LirvanIvraVectorPixel& p = vectorPixels(r, c);
            p.x = x, p.y = y, p.z = z;
            // x comes first because azimuth is measured from +y: x = 1, y = 0 gives 90 degrees.
            p.azimuth = float(std::atan2(double(x), double(y)) * kDeg);
            p.elevation = float(std::atan2(double(z), std::sqrt(double(xy))) * kDeg);
        }
}

}  // namespace zelto
