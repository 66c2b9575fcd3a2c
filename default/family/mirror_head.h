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
#include <cstdint>
#include <string>
#include <vector>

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
    // The line's sensors answer the Dorvo corrections command (0x05), which
    // captures and recordings carry as a reply; selecting the track selects
    // the render buffer. The laser view undoes the transform, so a matrix
    // without an inverse is refused; a good import runs the frame again;
    // each space separates.
    static constexpr bool kSelectionLink = true;
    static constexpr int kRetrieveMs = 20000;
    static constexpr int kEmbeddedReplyCommand = 0x05;
    static constexpr CoordinateTransformPolicy kTransformPolicy{true, true, false};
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
    // A head with a second ring set keeps play mode 0 (one field) in the
    // first and the modes of several fields in the second.
    template <class Frb>
    static unsigned ringSet(const Frb& frb)
    {
        if constexpr (Frb::ModelTraits::kSecondRingRows == 0)
            return 0;
        else
            return frb.currentMode() == 0 ? 0u : 1u;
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

// The binary corrections a mirror model's traits name for
// family/mirror_corrections.h: the record and its line's functions that
// parse it, write it, give and set its frame-span windows and give the
// detectors' geometry.
template <class Record, bool (*Parse)(const std::uint8_t*, std::size_t, const Record&, Record&, std::string*),
          bool (*Write)(const Record&, std::vector<std::uint8_t>&), std::vector<long long> (*SpanOf)(const Record&),
          bool (*SetSpan)(Record&, const std::vector<long long>&), MirrorGeometry (*GeometryOf)(const Record&)>
struct MirrorCorrectionsCodec {
    using Corrections = Record;
    static bool parseCorrections(const std::uint8_t* data, std::size_t length, const Corrections& current,
                                 Corrections& out, std::string* why)
    {
        return Parse(data, length, current, out, why);
    }
    static bool writeCorrectionsBytes(const Corrections& c, std::vector<std::uint8_t>& out) { return Write(c, out); }
    static MirrorGeometry geometry(const Corrections& c) { return GeometryOf(c); }
    static std::vector<long long> frameSpanWindows(const Corrections& c) { return SpanOf(c); }
    static bool setFrameSpanWindows(Corrections& c, const std::vector<long long>& list) { return SetSpan(c, list); }
};

// The frame and field of each accepted datagram by the line's detection,
// with the windows the render buffer's corrections give at that moment (the
// default geometry before a render buffer is known).
template <class Detection, const MirrorGeometry& (*Default)()>
struct MirrorFieldDetectors {
    template <MirrorField::Caller C>
    using FieldDetector = MirrorFieldDetector<Detection, C, Default>;
    using Detector = FieldDetector<MirrorField::Caller::FileScan>;
    using LiveDetector = FieldDetector<MirrorField::Caller::LiveStream>;
};

} // namespace zelto::nimbulo
