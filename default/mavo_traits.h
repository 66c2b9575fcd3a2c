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
struct FilterPointTraits<MavoPointInfo> : PcapLineFilterPointTraits<MavoPointInfo> {};

// Names, batch, windows, the track's first name and the stream's rings are
// the Mavo row of the pcap lines; the status line and the echo choice are
// the line's.
struct MavoTraits : PcapEchoLineTraits<kMavoLine, MavoStatus, &MavoStatus::displayedEcho>,
                    MavoModel,
                    PcapLineChannelTables<1, 3, int(Mavo::kMaxChannels)> {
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
    // The rings keep the records compact (their positions in the vertices).
    using StoredPoint = MavoStoredPoint;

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

    // Views
    static QStringList colorModeTitles()
    {
        return {"timestamp", "channel", "azimuth", "azimuthCalib", "elevation", "elevationCalib",
                "intensity", "distance", "x", "y", "z", "confidence"};
    }
    template <class Points>
    static QVector<ColumnAttribute> pointColumns(Points points, const int* rows)
    {
        using P = Point;
        return {
            integerColumn("Ch", points, rows, [](const P& p) { return p.channel; }),
            integerColumn("ptrID", points, rows, [](const P& p) { return p.blockField; }),
            pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 3),
            integerColumn("Rfl", points, rows, [](const P& p) { return p.intensity; }),
            pointColumn(QStringLiteral("eleCorr(deg)"), points, rows, &P::elevationCalib, 2),
            pointColumn(QStringLiteral("azCorr(deg)"), points, rows, &P::azimuthCalib, 2),
            pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3),
            pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 3),
            pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 3),
            pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, 2),
            pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 2),
            pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.time; },
                        [](const P& p) { return uint(p.time); }),
            integerColumn("confidence", points, rows, [](const P& p) { return p.confidence; }),
        };
    }
    // The channel list: shown, channel number, elevation, azimuth offset
    // (channel c sits at c + 3 of the tables, its switch at c + 1).
    // The list starts with 16 rows and follows the packets' channel count,
    // never past the tables.
    static constexpr int kChannelRows = 16;
    using PcapLineChannelTables::channelCell;
    using PcapLineChannelTables::setChannelEnabled;
    static constexpr int kMonitorRows = 256;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillMavoMonitorRows(s.monitor, rows, capacity);
    }
    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }
};

} // namespace zelto::nimbulo
