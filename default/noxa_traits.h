#pragma once

// The Noxa model as the sensor-stack family sees it: layouts 2.1 and 2.2 on
// the pcap line's Noxa row, drawn into a grid that keeps every scan
// position's last point from run to run.

#include "default_export.h"
#include "family/calibrated_frame_render_buffer.h"
#include "family/frame_render_buffer_core.h"
#include "family/model_traits.h"
#include "family/pcap_line.h"
#include "family/point_columns.h"
#include "filter_model.h"
#include "mavo_traits.h"

#include <zelto/noxa.h>

#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace zelto::nimbulo {

class DefaultNoxaPcapFileLoader;
class DefaultNoxaPcapNetLoader;
class DefaultNoxaPcapProducer;
class DefaultNoxaPcapParser;

template <>
struct FilterPointTraits<NoxaPointInfo> : PcapLineFilterPointTraits<NoxaPointInfo> {};

// The status line and the echo choice are the line's.
struct NoxaTraits : PcapEchoLineTraits<kNoxaLine, NoxaStatus, &NoxaStatus::echoFilter>,
                    NoxaModel,
                    PcapLineChannelTables<1, 1, int(NoxaCorrections::kSize) - 1> {
    // A corrections file and no firing times.
    using FrameRenderBufferBase = PcapCorrectionsFrameRenderBufferBase;
    static constexpr LirvanModel kModels[] = {LirvanModel::Noxa};
    using Roles = ModelRoles<>;
    using PointStore = PersistentGrid;

    using FileLoader = DefaultNoxaPcapFileLoader;
    using NetLoader = DefaultNoxaPcapNetLoader;
    using Producer = DefaultNoxaPcapProducer;
    using Parser = DefaultNoxaPcapParser;

    // A row per scan position; its slots are the channels of the first
    // echo half, then those of the second (channel + C x parity).
    static constexpr std::uint64_t kRows = Noxa::kPositions;
    static constexpr std::uint64_t kRowPoints = 2 * Noxa::kV2.channels;
    // The channels the packets' default status holds before any packet, so
    // the default corrections file loads whole.
    static constexpr std::uint8_t kDefaultChannels = std::uint8_t(Noxa::kV2.channels);

    static unsigned channelsOf(const std::uint8_t* data)
    {
        return std::min<unsigned>(Noxa::Header(data).channelCount(), Noxa::shapeOf(data).channels);
    }
    static unsigned echoesOf(const std::uint8_t* data) { return Noxa::Header(data).echoFlag() != 0 ? 2 : 1; }
    // The family sizes the grid's row as lasers x blocks: C channels by one
    // or two echo halves.
    static unsigned laserCount(const Packet& p) { return channelsOf(p.data); }
    static unsigned blockCount(const Packet& p) { return echoesOf(p.data); }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t) { return channelsOf(data) * echoesOf(data); }
    static QString lidarName(unsigned, unsigned) { return QStringLiteral("Noxa"); }

    // Each record at its scan position's row, in its channel and echo half.
    template <class Sink>
    static void decode(Calibration& c, Status& s, const std::uint8_t* data, std::uint32_t, std::uint32_t,
                       Sink&& sink)
    {
        const int channels = int(channelsOf(data));
        NoxaParser::decode(c.corrections, s, data, [&](int position, int channel, int parity, const Point& p) {
            sink(position, channel + channels * parity, p);
        });
    }

    // Layout 2.1 starts a frame where block 0's angle falls below the
    // previous packet's, layout 2.2 where the tail's frame id changes.
    struct Detector {
        std::uint64_t frames = 0;
        bool seen = false;
        std::uint16_t angle = 0;
        std::uint8_t id = 0;
        void feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase*)
        {
            if (Noxa::check(data, length) != 0)
                return;
            const std::uint16_t a = Noxa::firstAngle(data);
            const std::uint8_t i = Noxa::frameId(data);
            if (seen && (Noxa::angleKeyed(data) ? a < angle : i != id))
                ++frames;
            seen = true;
            angle = a;
            id = i;
        }
        std::uint64_t frame() const { return frames; }
    };

    // Views
    static QStringList colorModeTitles()
    {
        return {"timestamp", "channel", "azimuth", "azimuthCalib", "elevation", "elevationCalib",
                "intensity", "distance", "x", "y", "z"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        using P = Point;
        return {
            integerColumn("ptrID", points, rows, [](const P& p) { return p.angleField; }),
            integerColumn("Ch", points, rows, [](const P& p) { return p.channel; }),
            pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.timestamp; },
                        [](const P& p) { return uint(p.timestamp); }),
            pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 2),
            pointColumn(QStringLiteral("azCorr(deg)"), points, rows, &P::azimuthCalib, 2),
            pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, 2),
            pointColumn(QStringLiteral("eleCorr(deg)"), points, rows, &P::elevationCalib, 2),
            integerColumn("Rfl", points, rows, [](const P& p) { return p.intensity; }),
            pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 3),
            pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3),
            pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 3),
            pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 3),
        };
    }
    // The channel list: shown, channel number, elevation, azimuth (channel
    // c at table entry c + 1), 8 rows until packets give the count.
    static constexpr int kChannelRows = 8;
    using PcapLineChannelTables::channelCell;
    using PcapLineChannelTables::setChannelEnabled;
    // The 17 named rows of the sensor's status values.
    static constexpr int kMonitorRows = 17;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillMavoMonitorRows(s.monitor, rows, capacity);
    }
    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }
};

} // namespace zelto::nimbulo
