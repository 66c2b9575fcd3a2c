#pragma once

// The Obel model as the sensor-stack family sees it: protocol 8.1 on the
// pcap line's Obel row, three returns a laser on a row per packet, framed by
// the group byte.

#include "default_export.h"
#include "family/calibrated_frame_render_buffer.h"
#include "family/frame_render_buffer_core.h"
#include "family/lirvan_head.h"
#include "family/model_traits.h"
#include "family/pcap_line.h"
#include "family/point_columns.h"
#include "filter_model.h"

#include <zelto/obel.h>

#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace zelto::nimbulo {

class DefaultObelPcapFileLoader;
class DefaultObelPcapNetLoader;
class DefaultObelPcapProducer;
class DefaultObelPcapParser;

// The monitor's rows of the up-board, down-board and error values, in that
// order and numbered on across the three.
NIMBULO_DEFAULT_EXPORT int fillObelMonitorRows(const ObelStatus& status, MonitorInfoDisplay* rows, int capacity);

// The filter compares the calibrated angles, distance and coordinates, the
// intensity and the always-zero reserved field.
template <>
struct FilterPointTraits<ObelPointInfo> : HeadFilterPointTraits<ObelPointInfo, &ObelPointInfo::reserved> {};

struct ObelTraits : PcapEchoLineTraits<kObelLine, ObelStatus, &ObelStatus::echoFilter>, ObelModel {
    // A corrections file and no firing times.
    using FrameRenderBufferBase = PcapCorrectionsFrameRenderBufferBase;
    static constexpr LirvanModel kModels[] = {LirvanModel::Obel};
    using Roles = ModelRoles<>;
    // A new stream asks the sensor for its corrections text, as the heads do.
    static constexpr int kRetrieveMs = 2000;

    using FileLoader = DefaultObelPcapFileLoader;
    using NetLoader = DefaultObelPcapNetLoader;
    using Producer = DefaultObelPcapProducer;
    using Parser = DefaultObelPcapParser;

    // A row per packet of a batch, three returns of up to 255 lasers.
    static constexpr std::uint64_t kRows = kPacketBatch;
    static constexpr std::uint64_t kRowPoints = Obel::kMaxPointsPerPacket;
    static constexpr std::uint8_t kDefaultLasers = std::uint8_t(ObelCorrections::kDefaultLasers);

    // The body always holds one block whatever BlockNum says: the family's
    // row of lasers x blocks is L lasers by the three returns.
    static unsigned laserCount(const Packet& p) { return Obel::Header(p.data).LaserNum(); }
    static unsigned blockCount(const Packet&) { return Obel::kReturns; }
    static QString lidarName(unsigned lasers, unsigned) { return QStringLiteral("Obel") + QString::number(lasers); }

    // A new frame at every change of the group byte; a stream's reference
    // starts at group 0, so a first packet of another group is frame 1.
    struct Detector {
        std::uint64_t frames = 0;
        std::uint8_t group = 0;
        void feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase*)
        {
            if (Obel::check(data, length) != 0)
                return;
            const std::uint8_t g = Obel::frameId(data);
            if (g != group)
                ++frames;
            group = g;
        }
        std::uint64_t frame() const { return frames; }
    };

    // The newest packet's return mode names the echo and its motor speed
    // paces the frames (a heads' rule); the line's echo filter takes the
    // returns of the next runs.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        LirvanHeadTraits::afterStatus(frb);
    }
    static constexpr std::size_t kDecodeChunk = 24;

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "timestamp", "azimuth", "azimuthCalib", "elevation",
                "intensity", "distance", "x", "y", "z"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        QVector<ColumnAttribute> columns = headPointColumns(points, rows, HeadColumnDecimals{2, 3, 3});
        columns.append(pointColumn(QStringLiteral("frame_id"), points, rows, [](const Point& p) { return p.group; },
                                   [](const Point& p) { return int(p.group); }));
        return columns;
    }
    // The channel list: a row per channel index of four groups of the
    // packets' lasers (shown, number, elevation, azimuth offset), never past
    // the tables.
    static constexpr int kChannelRows = 4 * ObelCorrections::kDefaultLasers;
    template <class Frb>
    static int channelRows(Frb& frb)
    {
        return std::min(4 * int(frb.laserNum()), int(ObelCorrections::kChannels));
    }
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= int(ObelCorrections::kChannels))
            return {};
        const auto k = std::size_t(row);
        switch (column) {
        case 0: return bool(c.corrections.displayed[k]);
        case 1: return row + 1;
        case 2: return c.corrections.elevation[k];
        case 3: return c.corrections.azimuthOffset[k];
        default: return {};
        }
    }
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= int(ObelCorrections::kChannels))
            return false;
        c.corrections.displayed[std::size_t(channel)] = on;
        return true;
    }
    static constexpr int kMonitorRows = 3 * 256;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillObelMonitorRows(s, rows, capacity);
    }
    static PcdPoint pcdPoint(const Point& p) { return LirvanHeadTraits::pcdPoint(p); }
};

} // namespace zelto::nimbulo
