#pragma once

// What the traits of every mirror head share (LirvanFenn and the models of
// its line): the play-by-frame step over fields, a point drawn only in a
// field with a toggle and a channel the table shows, the echo and play mode
// the decoder reads, the coordinate transform of the drawn points, the
// colour modes, the point-table columns, the channel table, the PCD point
// and the point filters (none; a model names its own as PointFilters,
// family/mirror_filters.h). A model's traits derive from MirrorHeadTraits and its decoding
// descriptor; its calibration holds `corrections` (with elevationDegrees and
// azimuthDegrees) and `channelShown`, one flag per channel its tables have.

#include "frame_render_buffer.h"
#include "mirror_field.h"
#include "mirror_filters.h"
#include "model_traits.h"
#include "pcd.h"
#include "point_columns.h"

#include <zelto/lirvan_fenn.h>
#include <zelto/mirror_monitor.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <cstddef>
#include <string>

namespace zelto::nimbulo {

// The board monitor rows of a mirror head: its up-board, down-board and
// error values walked with the line's tables, "%1" in a name standing for
// the one character of the degree Celsius sign.
template <class Table>
int fillMirrorBoardMonitor(const Table& up, const Table& down, const Table& error, MonitorInfoDisplay* rows,
                           int capacity)
{
    int n = 0;
    const auto walk = [&](const Table& values, const std::vector<MirrorField::MonitorRow>& table) {
        MirrorField::walkMonitor(values, table,
                                 [&](int id, const MirrorField::MonitorRow& row, const std::string* text, int value) {
                                     if (n >= capacity)
                                         return;
                                     MonitorInfoDisplay& r = rows[n++];
                                     r.id = std::uint8_t(id);
                                     r.name = QString::fromLatin1(row.name).replace(QStringLiteral("%1"),
                                                                                    QChar(0x2103));
                                     r.value = text ? QVariant(QString::fromLatin1(text->data(), int(text->size())))
                                                    : QVariant(value);
                                 });
    };
    walk(up, MirrorField::upBoardRows());
    walk(down, MirrorField::downBoardRows());
    walk(error, MirrorField::errorRows());
    return n;
}

struct MirrorHeadTraits : ModelTraitsDefaults {
    static constexpr MirrorFilterSwitches kFilterSwitches{};
    using PointFilters = MirrorPointFilterList<>;

    // A point outside every window (field 65535, or a backward-recorded
    // value past the toggles) is never drawn.
    template <class Point>
    static bool isPoint(const Point& p)
    {
        return p.channel != 0 && p.field < MirrorField::kMaxFields;
    }

    template <class Track, class Frb, class Append>
    static bool pushFrames(Track& track, Frb& frb, Time cursor, Append&& append)
    {
        return mirrorFieldPushFrames(track, frb, cursor, append);
    }
    // Hidden: a field whose toggle is off or that has none, a channel past
    // the tables or switched off, a point one of the model's filters hides.
    template <class Frb, class Point>
    static bool shown(const Frb& frb, const Point& p)
    {
        const auto& flags = frb.calibration.channelShown;
        return frb.fieldShown(int(p.field)) && p.channel >= 1 && std::size_t(p.channel) <= flags.size() &&
               flags[std::size_t(p.channel - 1)] && !Frb::ModelTraits::PointFilters::hides(frb, p);
    }

    // The return mode, and the echo and play mode the decoder reads.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        frb.echo().setReturnModeInfo(frb.status_.returnMode);
    }
    template <class Frb>
    static void beforeDecode(Frb& frb)
    {
        frb.status_.displayedEcho = std::uint8_t(std::clamp(frb.echo().echoDisplayMode(), 0, 255));
        frb.status_.currentMode = std::uint8_t(frb.currentMode());
    }
    // Points move by the coordinate transform; the laser view shows them
    // where they were decoded.
    template <class Frb, class Point>
    static void placePoint(Frb& frb, Point& p)
    {
        frb.transform().apply(p);
    }
    template <class Frb, class Point>
    static Point laserViewPoint(Frb& frb, const Point& p)
    {
        return frb.transform().undo(p);
    }

    // Views
    static QStringList colorModeTitles()
    {
        QStringList titles;
        for (const char* t : DEFAULT_COLOR_MODE_TITLES)
            titles << QString::fromLatin1(t);
        return titles;
    }
    template <class P>
    static QVector<ColumnAttribute> pointColumns(const P* points, const int* rows)
    {
        const auto integer = [&](const char* title, auto get) {
            return pointColumn(QString::fromLatin1(title), points, rows, get, [get](const P& p) { return int(get(p)); });
        };
        return {integer("Ch", [](const P& p) { return p.channel; }),
                pointColumn(QStringLiteral("AziCorr(deg)"), points, rows, &P::azimuthCalib, 2),
                pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 3),
                integer("Rfl", [](const P& p) { return p.intensity; }),
                integer("confidence", [](const P& p) { return p.confidence; }),
                pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 3),
                pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, 2),
                pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.timestamp; },
                            [](const P& p) { return uint(p.timestamp); }),
                pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3),
                pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 3),
                pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 3),
                integer("field", [](const P& p) { return p.field; })};
    }
    // Columns: shown, channel, elevation, azimuth (degrees).
    template <class Calibration>
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || std::size_t(row) >= c.channelShown.size())
            return {};
        switch (column) {
        case 0: return bool(c.channelShown[std::size_t(row)]);
        case 1: return row + 1;
        case 2: return c.corrections.elevationDegrees(row);
        case 3: return c.corrections.azimuthDegrees(row);
        default: return {};
        }
    }
    template <class Calibration>
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || std::size_t(channel) >= c.channelShown.size())
            return false;
        c.channelShown[std::size_t(channel)] = on;
        return true;
    }
    template <class Point>
    static PcdPoint pcdPoint(const Point& p)
    {
        return {p.x, p.y, p.z, p.intensity};
    }
};

} // namespace zelto::nimbulo
