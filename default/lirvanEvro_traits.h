#pragma once

// The LirvanEvro model as the sensor-stack family sees it: one descriptor
// for its packets, decoder, views and stack classes.

#include "family/lirvan_head.h"
#include "lirvanEvro_tables.h"

#include <zelto/lirvan_evro.h>

#include <QString>

namespace zelto::nimbulo {

class DefaultLirvanEvroPcapFileLoader;
class DefaultLirvanEvroPcapNetLoader;
class DefaultLirvanEvroPcapProducer;
class DefaultLirvanEvroPcapParser;

template <>
struct FilterPointTraits<LirvanEvroPointInfo> : HeadFilterPointTraits<LirvanEvroPointInfo, &LirvanEvroPointInfo::reserved> {};

struct LirvanEvroTraits : LirvanHeadTraits, LirvanEvroModel {
    static constexpr const char* kLidarName = "LirvanEvro";
    static constexpr const char* kRecordPrefix = "zelto_lirvanEvro_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanEvro};
    static constexpr int kRetrieveMs = 2000;
    // The calendar conversion rides along with the time; the decoder writes
    // into the rows.
    using Roles = ModelRoles<role::ScanState, role::DecodesInPlace>;

    using FileLoader = DefaultLirvanEvroPcapFileLoader;
    using NetLoader = DefaultLirvanEvroPcapNetLoader;
    using Producer = DefaultLirvanEvroPcapProducer;
    using Parser = DefaultLirvanEvroPcapParser;

    // The check, packet times and decoder come from LirvanEvroModel.
    // Packets reaching the producer passed the check: the header is there.
    static unsigned laserCount(const Packet& p) { return p.length > 7 ? p.data[6] : 0; }
    static unsigned blockCount(const Packet& p) { return p.length > 7 ? p.data[7] : 0; }
    static QString lidarName(unsigned lasers, unsigned blocks)
    {
        if (lasers == 16)
            return QStringLiteral("LirvanEvro-A");
        if (lasers == 32)
            return blocks == 6 ? QStringLiteral("EvroBK9") : QStringLiteral("LirvanEvro-B");
        return QString();
    }

    struct Detector {
        LirvanEvro::Detector<std::uint64_t> state;
        void feed(const std::uint8_t* data, std::uint32_t, PcapFrameRenderBufferBase* frb)
        {
            const int direction = state.feed(LirvanEvro::Detector<std::uint64_t>::firstAzimuth(data));
            if (direction >= 0 && frb)
                frb->reportDirection(direction == 1);
        }
        std::uint64_t frame() const { return state.frame; }
    };

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "timestamp", "azimuth", "azimuthCalib", "elevation",
                "intensity", "distance", "x", "y", "z"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        return headPointColumns(points, rows, {6, 4, 6});
    }
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        int count = fillEvroMonitorRows(s.up, evroUpBoardInfoList(), rows, 0, capacity);
        count = fillEvroMonitorRows(s.down, evroDownBoardInfoList(), rows, count, capacity);
        return fillEvroMonitorRows(s.error, evroErrorInfoList(), rows, count, capacity);
    }
};

} // namespace zelto::nimbulo
