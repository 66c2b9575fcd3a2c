#pragma once

// The LirvanBelk stack as the sensor-stack family sees it: the 64-channel
// LirvanBelk and the 40-channel LirvanArno heads, told apart by the length
// of their datagrams, in one stack.

#include "data_paths.h"
#include "family/lirvan_head.h"
#include "lirvanEvro_traits.h" // the point record is LirvanEvro's, with its filter view

#include <zelto/lirvan_belk.h>

#include <QString>

namespace zelto::nimbulo {

class DefaultLirvanBelkPcapFileLoader;
class DefaultLirvanBelkPcapNetLoader;
class DefaultLirvanBelkPcapProducer;
class DefaultLirvanBelkPcapParser;

// The texts of the heads' refused calibration files, numbered by cause.
NIMBULO_DEFAULT_EXPORT extern const ChannelCsvMessages kBelkCorrectionsMessages;
NIMBULO_DEFAULT_EXPORT extern const ChannelCsvMessages kBelkFiretimesMessages;

struct LirvanBelkTraits : LirvanHeadTraits, LirvanBelkModel {
    static constexpr const char* kLidarName = "LirvanBelk";
    // Unnamed until the first step that hands packets tells the head.
    static constexpr const char* kTrackName = "";
    static constexpr const char* kRecordPrefix = "zelto_lirvan_general_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanArno, LirvanModel::LirvanBelk};
    static constexpr int kRetrieveMs = 2000;
    // The decoder writes into the rows.
    using Roles = ModelRoles<role::ScanState, role::DecodesInPlace>;

    using FileLoader = DefaultLirvanBelkPcapFileLoader;
    using NetLoader = DefaultLirvanBelkPcapNetLoader;
    using Producer = DefaultLirvanBelkPcapProducer;
    using Parser = DefaultLirvanBelkPcapParser;

    static constexpr std::size_t kPacketBatch = 2048;
    static constexpr std::uint64_t kRows = 2048;
    static constexpr std::uint64_t kRowPoints = LirvanBelk::kMaxPointsPerPacket;

    // The 1256-byte layout's free-running counter is read against a clock
    // of the scan's or stream's own.
    struct ScanState {
        Time time{};
        LirvanBelkModel::Clock clock;
    };
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, ScanState& state)
    {
        return LirvanBelkModel::checkedTime(data, length, state.time, state.clock);
    }
    using LirvanBelkModel::checkedTime;

    // The counts come from the length, never from the 64-channel header.
    static unsigned laserCount(const Packet& p) { return LirvanBelk::lasersOf(p.length); }
    static unsigned blockCount(const Packet& p) { return LirvanBelk::blocksOf(p.length); }
    static constexpr bool kNameOnLaserChange = true;
    static QString lidarName(unsigned lasers, unsigned)
    {
        return lasers == 40 ? QStringLiteral("LirvanArnoP") : QStringLiteral("Lirvan") + QString::number(lasers);
    }

    struct Detector {
        LirvanBelk::Detector<std::uint64_t> state;
        void feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase* frb)
        {
            const int direction = state.feed(data, length);
            if (direction >= 0 && frb)
                frb->reportDirection(direction == 1);
        }
        std::uint64_t frame() const { return state.frame(); }
    };

    // Calibration files: the heads' CSV forms under their own default
    // names, never rewritten by an import; a file covers every laser.
    static QString defaultCorrectionsFile(const char*)
    {
        return dataFolder() + QStringLiteral("/csv/default_LirvanTesk.csv");
    }
    static QString defaultFiretimesFile(const char*)
    {
        return dataFolder() + QStringLiteral("/csv/default_LirvanTesk_firetime.csv");
    }
    static constexpr bool kImportRewritesDefault = false;
    static constexpr std::uint8_t kInitialLasers = 64;
    static constexpr std::uint8_t kInitialBlocks = 6;
    static ChannelFileRules channelFileRules(int lasers)
    {
        return {lasers, &kBelkCorrectionsMessages, &kBelkFiretimesMessages};
    }
    // Heights and ranges follow the elevations.
    static void afterCorrections(LirvanBelkCorrections& corrections) { corrections.updateFactors(); }

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "timestamp", "azimuth", "azimuthCalib", "elevation",
                "intensity", "distance", "x", "y", "z"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        return headPointColumns(points, rows, {2, 3, 3});
    }
};

} // namespace zelto::nimbulo
