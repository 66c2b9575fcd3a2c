#pragma once
// The LirvanDask status views: the two monitor tables, the function-safety
// rows and the background-light image.

#include "default_export.h"
#include "specific_table_model.h"

#include <zelto/lirvan_dask.h>

#include <QVector>

#include <cstdint>

namespace zelto::nimbulo {

// Lasers and 0.6-degree azimuth columns of the background-light table,
// and the image it is drawn into (one row per column, 205 elevations).
constexpr int kBackgroundLightLasers = 256;
constexpr int kBackgroundLightColumns = 605;
constexpr int kBackgroundLightHeight = 205;
constexpr int kBackgroundLightBytes = kBackgroundLightColumns * kBackgroundLightHeight;
// By column, then laser: a packet's lasers fall in a few columns, so its
// points write a few cache lines of the table rather than one a laser, and
// decode tasks at other azimuths write other lines.
using BackgroundLightTable = std::uint8_t[kBackgroundLightColumns][kBackgroundLightLasers];

// Monitor table 0 (generation 3.1) or 1 (the customer generations).
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& daskUpBoardInfoList(int table);

// The rows of the valid monitor values named by table `which`.
NIMBULO_DEFAULT_EXPORT int fillDaskMonitorRows(const LirvanEvroStatus::MonitorTable& values, int which,
                                               MonitorInfoDisplay* rows, int capacity);

// The distinct function-safety values of a batch, at most `capacity` rows.
NIMBULO_DEFAULT_EXPORT int fillDaskFaultRows(const LirvanDaskStatus& status, MonitorInfoDisplay* rows, int capacity);

// The background-light column of any azimuth, wrapped into the turn.
NIMBULO_DEFAULT_EXPORT int wrappedBackgroundLightColumn(float azimuthDegrees);

// The background-light column of a calibrated azimuth (any angle). Every
// shown point of a run takes one: within a turn the remainder by 360 is the
// angle itself and the column below 600, so neither is computed there, and
// the product with 100/60 truncates as the quotient by 60 of the hundredfold
// angle does, for every float of the turn (the identity test reads them all).
inline int backgroundLightColumn(float azimuthDegrees)
{
    const double a = double(azimuthDegrees);
    if (a >= 0.0 && a < 360.0)
        return int(a * (100.0 / 60.0));
    return wrappedBackgroundLightColumn(azimuthDegrees);
}

// Draws the table's first `lasers` lasers at their elevations into `image`
// (kBackgroundLightBytes), scaled to the brightest cell.
NIMBULO_DEFAULT_EXPORT void drawBackgroundLight(const BackgroundLightTable& table, const float* elevation,
                                                int lasers, std::uint8_t* image);

} // namespace zelto::nimbulo
