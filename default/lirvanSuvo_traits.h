#pragma once

// The LirvanSuvo model as the sensor-stack family sees it: the small
// 16-channel head with point, status and short packets.

#include "family/lirvan_head.h"
#include "lirvanSuvo_tables.h"

#include <zelto/lirvan_suvo.h>

#include <QString>

namespace zelto::nimbulo {

class DefaultLirvanSuvoPcapFileLoader;
class DefaultLirvanSuvoPcapNetLoader;
class DefaultLirvanSuvoPcapProducer;
class DefaultLirvanSuvoPcapParser;

template <>
struct FilterPointTraits<LirvanSuvoPointInfo> : HeadFilterPointTraits<LirvanSuvoPointInfo, &LirvanSuvoPointInfo::dirtyDegree> {};

struct LirvanSuvoTraits : LirvanHeadTraits, LirvanSuvoModel {
    static constexpr const char* kLidarName = "LirvanSuvo";
    static constexpr const char* kRecordPrefix = "zelto_lirvanSuvo_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanSuvo};
    // The receive thread takes any minor version and drops far azimuths.
    using Roles = ModelRoles<role::StreamCheck, role::DecodesInPlace>;

    // A short packet joins the stack of its port; alone it starts none.
    static bool startsStack(const std::uint8_t*, std::uint32_t length) { return length == LirvanSuvo::kPacketSize; }

    using FileLoader = DefaultLirvanSuvoPcapFileLoader;
    using NetLoader = DefaultLirvanSuvoPcapNetLoader;
    using Producer = DefaultLirvanSuvoPcapProducer;
    using Parser = DefaultLirvanSuvoPcapParser;

    // The head sends up to 36,000 packets a second and the view keeps 0.6 s:
    // a step's batch and the rings hold a whole period with room, one row
    // of 16 channels per packet.
    static constexpr std::size_t kPacketBatch = 32768;
    static constexpr std::uint64_t kRows = 32768;
    static constexpr std::uint64_t kRowPoints = LirvanSuvo::kChannels;
    // The batch grew past the ring's nominal capacity; its cast name did not.
    static constexpr const char* kRingName = "Ring<LirvanSuvoPacketUnion,4096>";

    // One block of 16 channels, whatever the packet.
    static unsigned laserCount(const Packet&) { return LirvanSuvo::kChannels; }
    static unsigned blockCount(const Packet&) { return 1; }
    static QString lidarName(unsigned, unsigned) { return QStringLiteral("LirvanSuvo"); }

    struct Detector {
        LirvanEvro::Detector<std::uint64_t> state;
        void feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase* frb)
        {
            if (!LirvanSuvo::feedsDetector(data, length))
                return;
            const int direction = state.feed(LirvanSuvo::Header(data).azimuth());
            if (direction >= 0 && frb)
                frb->reportDirection(direction == 1);
        }
        std::uint64_t frame() const { return state.frame; }
    };

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "timestamp", "azimuth", "azimuthCalib", "elevation", "intensity",
                "distance", "x", "y", "z", "dirtyDegree"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        return headPointColumns(points, rows, {2, 3, 3});
    }
    // Every id of the one table, with its raw value beyond the named rows.
    static constexpr int kMonitorRows = 256;
    static int fillMonitor(const Calibration& c, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillSuvoMonitorRows(s.monitor, c.thermistor, rows, 0, capacity);
    }
};

} // namespace zelto::nimbulo
