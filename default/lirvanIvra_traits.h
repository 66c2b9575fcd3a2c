#pragma once

// The LirvanIvra model as the sensor-stack family sees it: the solid-state
// array of 384 channels (pixel rows) by 512 columns, one row of the rings
// per packet, the array's shape taken from the packets.

#include "default_export.h"
#include "family/model_traits.h"
#include "family/monitor_rows.h"
#include "family/point_columns.h"
#include "filter_model.h"
#include "lirvanEvro_tables.h"

#include <zelto/lirvan_ivra.h>

#include <QString>
#include <QVector>

#include <algorithm>
#include <cstdint>

namespace zelto::nimbulo {

class DefaultLirvanIvraPcapFileLoader;
class DefaultLirvanIvraPcapNetLoader;
class DefaultLirvanIvraPcapProducer;
class DefaultLirvanIvraPcapParser;

// Which of the process's two sets of last sequence numbers (one per packet
// form) a datagram is checked against.
enum class IvraSequences { Files, Streams };
// Writes a debug line when the datagram's sequence number is not the next
// after the set's last one of its form (a gap or a step back), then makes
// it the last. Safe from any thread.
NIMBULO_DEFAULT_EXPORT void checkIvraSequence(IvraSequences set, const std::uint8_t* data);

// Azimuth, the decoder's second elevation, distance, x, y, z; intensity and
// confidence.
template <>
struct FilterPointTraits<LirvanIvraPointInfo> {
    static constexpr int kIntFields = 2;
    static std::array<float, 6> floats(const LirvanIvraPointInfo& p)
    {
        return {p.azimuth, p.tableElevation, p.distance, p.x, p.y, p.z};
    }
    static std::array<std::int32_t, kIntFields> ints(const LirvanIvraPointInfo& p)
    {
        return {p.intensity, p.confidence};
    }
};

struct LirvanIvraTraits : ModelTraitsDefaults, LirvanIvraModel {
    static constexpr const char* kLidarName = "LirvanIvra";
    static constexpr const char* kRecordPrefix = "zelto_lirvanIvra_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanIvra};
    static constexpr int kRetrieveMs = 32000;
    // Scans and streams log sequence gaps apart; the decoder writes each
    // packet's records into its row.
    using Roles = ModelRoles<role::LiveDetector, role::DecodesInPlace>;

    using FileLoader = DefaultLirvanIvraPcapFileLoader;
    using NetLoader = DefaultLirvanIvraPcapNetLoader;
    using Producer = DefaultLirvanIvraPcapProducer;
    using Parser = DefaultLirvanIvraPcapParser;

    // A batch keeps the newest 2,048 packets (a 7.4 dual-echo frame); a row
    // holds a column of up to 384 channels or a block of up to 192 pixels.
    static constexpr std::size_t kPacketBatch = 2048;
    static constexpr std::uint64_t kRows = 2048;
    static constexpr std::uint64_t kRowPoints = LirvanIvra::kRows;

    // The channels and columns the header announces, clamped to the array;
    // the render buffer reads them back from the batch's shape.
    static unsigned laserCount(const Packet& p) { return LirvanIvra::rowsOf(p.data); }
    static unsigned blockCount(const Packet& p) { return LirvanIvra::columnsOf(p.data); }
    static QString lidarName(unsigned, unsigned) { return QStringLiteral("IvraC1"); }

    template <class Frb>
    static int channelRows(Frb& frb)
    {
        return int(frb.channelCount());
    }

    // Each routed hand-over tells the render buffer the packets' form, which
    // picks its default calibration.
    template <class Parser>
    static void onRouted(Parser* parser, const std::uint8_t* data, std::uint32_t length)
    {
        if (parser && length > 3)
            parser->frameRenderBuffer()->setSubVersion(data[3]);
    }

    // Frames by the packets' markers; a gap in a form's sequence numbers is
    // logged, against the last number any scan (or any stream) of the
    // process saw for that form.
    template <IvraSequences Sequences>
    struct SequencedDetector {
        LirvanIvra::Detector state;
        void feed(const std::uint8_t* data, std::uint32_t, PcapFrameRenderBufferBase*)
        {
            checkIvraSequence(Sequences, data);
            state.feed(data);
        }
        std::uint64_t frame() const { return state.frame; }
    };
    using Detector = SequencedDetector<IvraSequences::Files>;
    using LiveDetector = SequencedDetector<IvraSequences::Streams>;

    // The frame period the newest packet announces; 20 ms until one does.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        frb.echo().setReturnModeInfo(frb.status_.returnMode);
        if (frb.status_.frameDuration > 0)
            frb.setFramePeriod(std::chrono::duration_cast<Duration>(
                std::chrono::milliseconds(frb.status_.frameDuration)));
    }
    template <class Frb>
    static void beforeDecode(Frb& frb)
    {
        frb.status_.echoFilter = std::uint8_t(std::clamp(frb.echo().echoDisplayMode(), 0, 255));
    }

    // The channel table: displayed, channel number, and the angles of the
    // channel's first column.
    static constexpr int kChannelRows = int(LirvanIvra::kRows);
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= int(LirvanIvra::kRows))
            return {};
        switch (column) {
        case 0: return bool(c.corrections.channelDisplayed[std::size_t(row)]);
        case 1: return row + 1;
        case 2: return c.corrections.elevation[std::size_t(row)][0];
        case 3: return c.corrections.azimuth[std::size_t(row)][0];
        default: return {};
        }
    }
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= int(LirvanIvra::kRows))
            return false;
        c.corrections.channelDisplayed[std::size_t(channel)] = on;
        return true;
    }

    // A shown pixel: moved by the coordinate transform, its background
    // light noted in the array's image; the laser view shows it unmoved.
    template <class Frb>
    static void placePoint(Frb& frb, Point& p)
    {
        frb.placePoint(p);
    }
    template <class Frb>
    static Point laserViewPoint(Frb& frb, const Point& p)
    {
        return frb.transform().undo(p);
    }
    // The column table follows the columns the batch announced.
    template <class Frb>
    static void afterRun(Frb& frb)
    {
        frb.updateColumnRows();
    }

    // The boards' values by id: the up board's list is the head's first 69
    // rows, the down board's and the error list as the head's; values are
    // unsigned counts.
    static constexpr int kMonitorRows = 768;
    static const QVector<MonitorInfo>& upBoardInfoList()
    {
        static const QVector<MonitorInfo> list = evroUpBoardInfoList().mid(0, 69);
        return list;
    }
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        struct Format {
            QVariant value(const MonitorInfo&, std::uint16_t raw) const { return int(raw); }
            QString text(const MonitorInfo&, const QString& text) const { return text; }
        };
        int count = fillMonitorRows(s.upBoardValues, upBoardInfoList(), rows, 0, capacity, Format{});
        count = fillMonitorRows(s.downBoardValues, evroDownBoardInfoList(), rows, count, capacity, Format{});
        return fillMonitorRows(s.errorValues, evroErrorInfoList(), rows, count, capacity, Format{});
    }

    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "Column", "timestamp", "azimuth", "elevation", "intensity",
                "background", "confidence", "distance", "x", "y", "z"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        using P = Point;
        const auto whole = [&](const char* title, auto member) {
            return pointColumn(QString::fromLatin1(title), points, rows, [member](const P& p) { return p.*member; },
                               [member](const P& p) { return int(p.*member); });
        };
        return {
            whole("Ch", &P::channel),
            whole("Col", &P::column),
            pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 2),
            pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 3),
            whole("Rfl", &P::intensity),
            whole("background", &P::background),
            pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, 2),
            pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.timestamp; },
                        [](const P& p) { return uint(p.timestamp); }),
            whole("cfdc", &P::confidence),
            pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3),
            pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 3),
            pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 3),
        };
    }
};

} // namespace zelto::nimbulo
