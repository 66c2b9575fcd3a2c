#pragma once

// The Mavo model as the sensor-stack family sees it: the mirror-scanning
// heads of minors 3 to 7 on one stack, framed by the tail's frame-id byte
// rather than by an angle.

#include "default_export.h"
#include "family/calibrated_frame_render_buffer.h"
#include "family/frame_render_buffer_core.h"
#include "family/monitor_rows.h"
#include "family/model_traits.h"
#include "family/pcap_line.h"
#include "family/point_columns.h"
#include "filter_model.h"

#include <zelto/mavo.h>

#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <chrono>

namespace zelto::nimbulo {

class DefaultMavoPcapFileLoader;
class DefaultMavoPcapNetLoader;
class DefaultMavoPcapProducer;
class DefaultMavoPcapParser;

// The monitor's rows of the sensor's 256 status values, the 17 named ones
// first by their table.
NIMBULO_DEFAULT_EXPORT int fillMavoMonitorRows(const LirvanEvroStatus::MonitorTable& table, MonitorInfoDisplay* rows,
                                               int capacity);

// The process's two sets of last UDP sequence numbers of minors 4 to 7.
enum class MavoSequences { Files, Streams };
NIMBULO_DEFAULT_EXPORT void noteMavoSequence(MavoSequences set, unsigned minor, std::uint32_t sequence, Time shown);

template <>
struct FilterPointTraits<MavoPointInfo> {
    static constexpr int kIntFields = 2;
    static std::array<float, 6> floats(const MavoPointInfo& p)
    {
        return {p.azimuthCalib, p.elevationCalib, p.distance, p.x, p.y, p.z};
    }
    static std::array<std::int32_t, kIntFields> ints(const MavoPointInfo& p) { return {p.intensity, p.confidence}; }
};

// Names, batch, windows, the track's first name and the stream's rings are
// the Mavo row of the pcap lines.
struct MavoTraits : PcapLineTraits<kMavoLine>, MavoModel {
    using FrameRenderBufferBase = PcapCalibratedFrameRenderBufferBase;
    static constexpr LirvanModel kModels[] = {LirvanModel::Mavo};
    // Scans and streams log sequence gaps apart; the decoder writes into the
    // rows.
    using Roles = ModelRoles<role::LiveDetector, role::DecodesInPlace>;

    using FileLoader = DefaultMavoPcapFileLoader;
    using NetLoader = DefaultMavoPcapNetLoader;
    using Producer = DefaultMavoPcapProducer;
    using Parser = DefaultMavoPcapParser;

    // Each packet of a batch on a row of up to 384 points.
    static constexpr std::uint64_t kRows = kPacketBatch;
    static constexpr std::uint64_t kRowPoints = Mavo::kMaxPointsPerPacket;

    // The family sizes a row as lasers x blocks: the header's channels (at
    // most 255) and as many blocks as cover every unit and second-echo
    // record of the packet.
    static unsigned channelsOf(const std::uint8_t* data)
    {
        const unsigned c = data[3] >= Mavo::kMinor6 ? zelto::loadLE16(data + 6) : data[6];
        return std::min(c, 255u);
    }
    static unsigned laserCount(const Packet& p) { return channelsOf(p.data); }
    static unsigned blockCount(const Packet& p)
    {
        const unsigned lasers = channelsOf(p.data);
        return lasers ? (Mavo::pointsIn(p.data) + lasers - 1) / lasers : 0;
    }
    static QString lidarName(unsigned, unsigned) { return QStringLiteral("MavoD2"); }

    // A new frame whenever the tail's frame-id byte differs from the last
    // accepted packet's (the byte wraps at 256, so a change, not a rise).
    // Minors 4 to 7 log a gap in their UDP sequence against the last number
    // any scan (or any stream) of the process saw for that minor: a stream
    // names the packet's own time, a scan the previous packet's.
    template <MavoSequences Sequences>
    struct SequencedDetector {
        std::uint64_t frames = 0;
        int reference = -1;
        Time previous{};
        void feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase*)
        {
            if (Mavo::check(data, length) != 0)
                return;
            const Time t = Mavo::packetTime(data);
            if (data[3] != Mavo::kMinor3)
                noteMavoSequence(Sequences, data[3], Mavo::sequence(data),
                                 Sequences == MavoSequences::Files ? previous : t);
            previous = t;
            const int id = Mavo::frameId(data);
            if (reference >= 0 && id != reference)
                ++frames;
            reference = id;
        }
        std::uint64_t frame() const { return frames; }
    };
    using Detector = SequencedDetector<MavoSequences::Files>;
    using LiveDetector = SequencedDetector<MavoSequences::Streams>;

    // The status line names the newest packet's return mode; the echo the
    // panel shows picks the points of the next runs.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        frb.echo().setReturnModeInfo(frb.status_.returnMode);
    }
    template <class Frb>
    static void beforeDecode(Frb& frb)
    {
        frb.status_.displayedEcho = std::uint8_t(std::clamp(frb.echo().echoDisplayMode(), 0, 255));
    }

    // Views
    static QStringList colorModeTitles()
    {
        return {"timestamp", "channel", "azimuth", "azimuthCalib", "elevation", "elevationCalib",
                "intensity", "distance", "x", "y", "z", "confidence"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        using P = Point;
        const auto integer = [&](const char* title, auto field) {
            return pointColumn(QString::fromLatin1(title), points, rows, field,
                               [field](const P& p) { return int(field(p)); });
        };
        return {
            integer("Ch", [](const P& p) { return p.channel; }),
            integer("ptrID", [](const P& p) { return p.blockField; }),
            pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 3),
            integer("Rfl", [](const P& p) { return p.intensity; }),
            pointColumn(QStringLiteral("eleCorr(deg)"), points, rows, &P::elevationCalib, 2),
            pointColumn(QStringLiteral("azCorr(deg)"), points, rows, &P::azimuthCalib, 2),
            pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3),
            pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 3),
            pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 3),
            pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, 2),
            pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 2),
            pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.time; },
                        [](const P& p) { return uint(p.time); }),
            integer("confidence", [](const P& p) { return p.confidence; }),
        };
    }
    // The channel list: shown, channel number, elevation, azimuth offset
    // (channel c sits at c + 3 of the tables, its switch at c + 1).
    // The list starts with 16 rows and follows the packets' channel count,
    // never past the tables.
    static constexpr int kChannelRows = 16;
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= int(Mavo::kMaxChannels))
            return {};
        switch (column) {
        case 0: return bool(c.corrections.enabled[std::size_t(row) + 1]);
        case 1: return row + 1;
        case 2: return c.corrections.elevation[std::size_t(row) + 3];
        case 3: return c.corrections.azimuth[std::size_t(row) + 3];
        default: return {};
        }
    }
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel + 1 >= MavoCorrections::kTable)
            return false;
        c.corrections.enabled[std::size_t(channel) + 1] = on;
        return true;
    }
    static constexpr int kMonitorRows = 256;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillMavoMonitorRows(s.monitor, rows, capacity);
    }
    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }
};

} // namespace zelto::nimbulo
