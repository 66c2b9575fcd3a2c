#pragma once

// The LirvanKelo model as the sensor-stack family sees it: the 128-laser
// heads of protocol 1.3 to 1.6 in one stack whose live clip plays by time
// or by frame, calibrated by a hashed corrections file and firing times by
// operating section, its corrections also carried inside captures.

#include "family/fault_transform.h"
#include "family/lirvan_head.h"
#include "lirvanKelo_tables.h"

#include <zelto/lirvan_kelo.h>

#include <QByteArray>
#include <QString>

#include <atomic>

namespace zelto::nimbulo {

class DefaultLirvanKeloPcapFileLoader;
class DefaultLirvanKeloPcapNetLoader;
class DefaultLirvanKeloPcapProducer;
class DefaultLirvanKeloPcapParser;

template <>
struct FilterPointTraits<LirvanKeloPointInfo> {
    static constexpr int kIntFields = 3;
    static std::array<float, 6> floats(const LirvanKeloPointInfo& p)
    {
        return {p.azimuthCalib, p.elevationCalib, p.distance, p.x, p.y, p.z};
    }
    static std::array<std::int32_t, kIntFields> ints(const LirvanKeloPointInfo& p)
    {
        return {p.intensity, p.confidence, p.weightFactor};
    }
};

// What a run learns from the newest packet besides the sensor's status:
// its minor version and, from minor 4, the lidar type byte; and what the
// monitor rows showed of the sensor's serial and part numbers.
struct LirvanKeloRunStatus : LirvanKeloStatus {
    std::uint8_t minor = 0;
    std::uint8_t lidarType = 0;
    // Written by the monitor refresh inside a run, read by the next run's
    // producer (runs never overlap).
    mutable QString serialNumber, partNumber;
};

// The reply a recording carries: the render buffer's corrections in the
// Dorvo corrections frame, once the sensor's were retrieved.
// The track's name: the part number the monitor showed, else by lidar type
// and laser count.
NIMBULO_DEFAULT_EXPORT QString keloTrackName(PcapFrameRenderBufferBase& frb, unsigned lasers);

struct LirvanKeloTraits : FaultTransformHeadTraits, LirvanKeloModel {
    static constexpr const char* kLidarName = "LirvanKelo";
    static constexpr const char* kTrackName = "Lirvan128Q7";
    static constexpr const char* kRecordPrefix = "zelto_lirvan_general_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanKelo};
    static constexpr bool kSelectionLink = true;
    static constexpr int kRetrieveMs = 2000;
    static constexpr bool kDropsLateByTime = true;
    static constexpr int kEmbeddedReplyCommand = 0x05;
    static constexpr bool kRealTimeReceive = true;
    // The live view plays by time or by whole frames.
    using Roles = ModelRoles<role::TrackName, role::DecodesInPlace, role::PlaysByMode>;

    using FileLoader = DefaultLirvanKeloPcapFileLoader;
    using NetLoader = DefaultLirvanKeloPcapNetLoader;
    using Producer = DefaultLirvanKeloPcapProducer;
    using Parser = DefaultLirvanKeloPcapParser;
    using Status = LirvanKeloRunStatus;
    // The rings keep the records compact (their positions in the vertices).
    using StoredPoint = LirvanKeloStoredPoint;

    static constexpr std::size_t kDecodeChunk = 24;
    static constexpr int kChannelRows = LirvanKeloChannelCorrections::kChannels;

    // Packets reaching the producer passed the check: the header is there.
    static unsigned laserCount(const Packet& p) { return p.length > 7 ? p.data[6] : 0; }
    static unsigned blockCount(const Packet& p) { return p.length > 7 ? p.data[7] : 0; }
    static QString lidarName(unsigned lasers, unsigned) { return nameByLasers(lasers); }
    static QString trackName(PcapFrameRenderBufferBase& frb, unsigned lasers, unsigned)
    {
        return ::zelto::nimbulo::keloTrackName(frb, lasers);
    }
    static QString nameByLasers(unsigned lasers)
    {
        return lasers == 40 ? QStringLiteral("LirvanArnoQ7")
               : lasers == 64 ? QStringLiteral("LirvanBelkQ7")
                              : QStringLiteral("Lirvan") + QString::number(lasers) + QStringLiteral("Q7");
    }

    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        LirvanKeloModel::readStatus(status, data, length);
        status.minor = data[3];
        if (data[3] == LirvanKelo::kMinor4)
            status.lidarType = data[4];
    }

    struct Detector {
        LirvanKelo::Detector state;
        void feed(const std::uint8_t* data, std::uint32_t, PcapFrameRenderBufferBase* frb)
        {
            const int direction = state.feed(LirvanKelo::detectorAzimuth(data));
            if (direction >= 0 && frb)
                frb->reportDirection(direction == 1);
        }
        std::uint64_t frame() const { return state.frame; }
    };

    // The run's hooks: the return mode always; the frame period only from
    // the self-describing minors (minor 3 carries no usable speed rule);
    // the function-safety values of the last run cleared before decoding.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        if (frb.status_.minor == LirvanKelo::kMinor3)
            frb.echo().setReturnModeInfo(frb.status_.returnMode);
        else
            LirvanHeadTraits::afterStatus(frb);
        frb.status_.clearFaults();
    }

    // The channel list: enabled, channel number, elevation, azimuth offset.
    template <class Calibration>
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= LirvanKeloChannelCorrections::kChannels)
            return {};
        switch (column) {
        case 0: return bool(c.channel.enabled[std::size_t(row)]);
        case 1: return row + 1;
        case 2: return c.channel.elevation[std::size_t(row)];
        case 3: return c.channel.azimuth[std::size_t(row)];
        default: return {};
        }
    }
    template <class Calibration>
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= LirvanKeloChannelCorrections::kChannels)
            return false;
        c.channel.enabled[std::size_t(channel)] = on;
        return true;
    }
    // The table shows at most the channels the calibration holds.
    template <class Frb>
    static int channelRows(Frb& frb)
    {
        return std::min<int>(frb.laserNum(), LirvanKeloChannelCorrections::kChannels);
    }

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "timestamp", "azimuth", "azimuthCalib", "elevation", "intensity", "distance",
                "x",       "y",         "z",       "confidence",   "weightFactor", "envLight"};
    }
    template <class Points>
    static QVector<ColumnAttribute> pointColumns(Points points, const int* rows)
    {
        QVector<ColumnAttribute> columns = headPointColumns(points, rows, {2, 3, 3});
        const auto integer = [&](const char* title, auto field) {
            return pointColumn(QString::fromLatin1(title), points, rows, field,
                               [field](const Point& p) { return int(field(p)); });
        };
        columns.insert(6, integer("AziState", [](const Point& p) { return p.angleState; }));
        columns.append(integer("confidence", [](const Point& p) { return p.confidence; }));
        columns.append(integer("weightFactor", [](const Point& p) { return p.weightFactor; }));
        columns.append(integer("envLight", [](const Point& p) { return p.envLight; }));
        return columns;
    }
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillKeloMonitorRows(s, s.lidarType, rows, capacity, s.serialNumber, s.partNumber);
    }
};

} // namespace zelto::nimbulo
