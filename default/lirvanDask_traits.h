#pragma once

// The LirvanDask model as the sensor-stack family sees it: the 128-channel
// heads of generations 3.1 and 3.2 and the customer generations 3.49 and
// 3.50, in one stack whose live clip plays by time or by frame.

#include "family/fault_transform.h"
#include "family/lirvan_head.h"
#include "lirvanDask_tables.h"

#include <zelto/lirvan_dask.h>

#include <QString>

#include <atomic>

namespace zelto::nimbulo {

class DefaultLirvanDaskPcapFileLoader;
class DefaultLirvanDaskPcapNetLoader;
class DefaultLirvanDaskPcapProducer;
class DefaultLirvanDaskPcapParser;

template <>
struct FilterPointTraits<LirvanDaskPointInfo> : HeadFilterPointTraits<LirvanDaskPointInfo, &LirvanDaskPointInfo::confidence> {};

// What a run learns from the packets besides the sensor's status: the
// newest packet's generation and self-define bit, the monitor table it
// names, and whether any generation 3.2 packet was decoded.
struct LirvanDaskRunStatus : LirvanDaskStatus {
    std::uint8_t minor = 0;
    bool selfDefine = false;
    std::uint8_t monitorTable = 1;
    std::atomic<bool> decodedV4{false};
};

// The receive thread's step for a datagram that announces a self-defined
// channel configuration: the sensor's firing times and configuration are
// asked for (each at most once while such datagrams keep coming).
NIMBULO_DEFAULT_EXPORT void retrieveDaskSelfDefinition(PcapFrameRenderBufferBase* frb);

struct LirvanDaskTraits : FaultTransformHeadTraits, LirvanDaskModel {
    static constexpr const char* kLidarName = "LirvanDask";
    // Named for the 128-laser head until a step's packets tell otherwise.
    static constexpr const char* kTrackName = "DaskCyroR5";
    static constexpr const char* kRecordPrefix = "zelto_lirvanDask_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanDask};
    static constexpr bool kSelectionLink = true;
    static constexpr int kRetrieveMs = 2000;
    // The live view plays by time or by whole frames.
    using Roles = ModelRoles<role::DecodesInPlace, role::PlaysByMode>;

    using FileLoader = DefaultLirvanDaskPcapFileLoader;
    using NetLoader = DefaultLirvanDaskPcapNetLoader;
    using Producer = DefaultLirvanDaskPcapProducer;
    using Parser = DefaultLirvanDaskPcapParser;
    using Status = LirvanDaskRunStatus;
    // The rings keep the records compact (their positions in the vertices).
    using StoredPoint = LirvanDaskStoredPoint;

    static constexpr std::size_t kDecodeChunk = 24;
    // The buffer makes its own channel list: it follows the configuration.
    static constexpr int kChannelRows = 0;

    // The customer generations describe 128 lasers whatever they send.
    static unsigned laserCount(const Packet& p)
    {
        if (p.length <= 7)
            return 0;
        return p.data[3] == LirvanDask::kMinor49 || p.data[3] == LirvanDask::kMinor50 ? LirvanDask::kMaxLasers
                                                                                         : p.data[6];
    }
    static unsigned blockCount(const Packet& p) { return p.length > 7 ? p.data[7] : 0; }
    static QString lidarName(unsigned lasers, unsigned)
    {
        return lasers == LirvanDask::kMaxLasers ? QStringLiteral("DaskCyroR5") : QStringLiteral("LirvanDask");
    }

    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        LirvanDaskModel::readStatus(status, data, length);
        status.minor = data[3];
        status.selfDefine = LirvanDask::isV4Layout(data[3]) && LirvanDaskV4::Header(data).isSelfDefine();
    }
    static void noteGeneration(Status& status, const std::uint8_t* data)
    {
        if (data[3] == LirvanDask::kMinor32 && !status.decodedV4.load(std::memory_order_relaxed))
            status.decodedV4.store(true, std::memory_order_relaxed);
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        noteGeneration(status, data);
        LirvanDaskModel::decode(c, status, data, length, row, std::forward<Sink>(sink));
    }
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, Point* records, BlockDone&& done)
    {
        noteGeneration(status, data);
        return LirvanDaskModel::decodeInPlace(c, status, data, length, row, records, std::forward<BlockDone>(done));
    }
    template <class BlockDone>
    static unsigned decodeStoredInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t row, Point* records, StoredPoint* stored, BlockDone&& done)
    {
        noteGeneration(status, data);
        return LirvanDaskModel::decodeStoredInPlace(c, status, data, length, row, records, stored,
                                                    std::forward<BlockDone>(done));
    }

    struct Detector {
        LirvanDask::Detector state;
        void feed(const std::uint8_t* data, std::uint32_t, PcapFrameRenderBufferBase* frb)
        {
            // A generation 3.1 datagram without a time frames nothing.
            if (data[3] == LirvanDask::kMinor31 && LirvanDask::packetTime(data) == Time{})
                return;
            const int direction = state.feed(LirvanDask::detectorAzimuth(data));
            if (direction >= 0 && frb)
                frb->reportDirection(direction == 1);
        }
        std::uint64_t frame() const { return state.frame; }
    };

    static void onStreamPacket(PcapFrameRenderBufferBase* frb, const std::uint8_t* data, std::uint32_t)
    {
        if (LirvanDask::isV4Layout(data[3]) && LirvanDaskV4::Header(data).isSelfDefine())
            retrieveDaskSelfDefinition(frb);
    }

    // The run's hooks: the general status, then what the buffer keeps of the
    // newest packet; shown points are moved by the coordinate transform and
    // noted in the background light; the fault rows follow the run.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        LirvanHeadTraits::afterStatus(frb);
        frb.status_.clearFaults();
        frb.takeNewestPacket();
    }
    template <class Frb>
    static int channelRows(Frb& frb)
    {
        return frb.channelRows();
    }

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "timestamp", "azimuth", "azimuthCalib", "elevation",
                "intensity", "distance", "x", "y", "z"};
    }
    template <class Points>
    static QVector<ColumnAttribute> pointColumns(Points points, const int* rows)
    {
        QVector<ColumnAttribute> columns = headPointColumns(points, rows, {2, 3, 3});
        columns.insert(7, pointColumn(QStringLiteral("Cfdc"), points, rows, [](const Point& p) { return p.confidence; },
                                      [](const Point& p) { return int(p.confidence); }));
        return columns;
    }
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillDaskMonitorRows(s.monitor, s.monitorTable, rows, capacity);
    }
};

} // namespace zelto::nimbulo
