#pragma once

// The LirvanFenn model as the sensor-stack family sees it: the mirror head
// of versions 4.1 and 4.3 with its fault messages, on the mirror-field
// members of the family (family/mirror_field.h).

#include "family/lirvan_head.h"
#include "family/mirror_field.h"
#include "family/mirror_head.h"
#include "family/model_traits.h"
#include "family/point_columns.h"

#include <zelto/lirvan_fenn.h>
#include <zelto/lirvan_fenn_monitor.h>

#include <QString>
#include <QVector>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::nimbulo {

class DefaultLirvanFennPcapFileLoader;
class DefaultLirvanFennPcapNetLoader;
class DefaultLirvanFennPcapProducer;
class DefaultLirvanFennPcapParser;

template <>
struct FilterPointTraits<LirvanFennPointInfo>
    : HeadFilterPointTraits<LirvanFennPointInfo, &LirvanFennPointInfo::confidence> {};

// The decoder's calibration and the channels the view shows.
struct LirvanFennRunCalibration : LirvanFennCalibration {
    LirvanFennRunCalibration() { channelShown.fill(true); }
    std::array<bool, LirvanFenn::kMaxLasers> channelShown{};
};

// The status and the packet version of the newest packet of a run.
struct LirvanFennRunStatus : LirvanFennStatus {
    std::uint8_t minor = 0;
};

// The window geometry of a corrections record, as the frame detectors read it.
NIMBULO_DEFAULT_EXPORT MirrorGeometry lirvanFennGeometry(const LirvanFennCorrections& corrections);
// That of the working default corrections, built once.
NIMBULO_DEFAULT_EXPORT const MirrorGeometry& lirvanFennDefaultGeometry();
// The monitor rows of the three board tables.
NIMBULO_DEFAULT_EXPORT int fillLirvanFennMonitor(const LirvanFennStatus& status, MonitorInfoDisplay* rows,
                                                 int capacity);
NIMBULO_DEFAULT_EXPORT int fillLirvanFennFaults(const LirvanFennStatus& status, MonitorInfoDisplay* rows,
                                                int capacity);
// The name the sensor's monitor texts gave (empty: none yet).
NIMBULO_DEFAULT_EXPORT QString lirvanFennTrackName(PcapFrameRenderBufferBase& frb);

struct LirvanFennTraits
    : MirrorHeadTraits,
      LirvanFennModel,
      MirrorCorrectionsCodec<LirvanFennCorrections, &LirvanFenn::parseCorrections, &LirvanFenn::writeCorrections,
                             &LirvanFenn::frameSpanWindows, &LirvanFenn::setFrameSpanWindows, &lirvanFennGeometry>,
      MirrorFieldDetectors<LirvanFenn::Detection<std::uint64_t>, &lirvanFennDefaultGeometry> {
    using FrameRenderBufferBase = MirrorFieldFrameRenderBufferOf<LirvanFennTraits>;
    using Calibration = LirvanFennRunCalibration;
    using Status = LirvanFennRunStatus;

    static constexpr const char* kLidarName = "LirvanFenn";
    static constexpr const char* kTrackName = "FennCyroQ6";
    static constexpr const char* kRecordPrefix = "zelto_lirvanFenn_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanFenn};
    // The monitor texts name the track; scans and streams detect frames and
    // fields by their own rules.
    using Roles = ModelRoles<role::TrackName, role::LiveDetector, role::MirrorFields, role::DecodesInPlace>;

    using FileLoader = DefaultLirvanFennPcapFileLoader;
    using NetLoader = DefaultLirvanFennPcapNetLoader;
    using Producer = DefaultLirvanFennPcapProducer;
    using Parser = DefaultLirvanFennPcapParser;

    static constexpr std::size_t kPacketBatch = 5200;
    static constexpr std::uint64_t kRows = 5200;
    static constexpr std::uint64_t kRowPoints = LirvanFenn::kMaxPointsPerPacket;
    static constexpr std::size_t kDecodeChunk = 24;

    // The binary corrections (the codec above) and firing times
    // (family/mirror_corrections.h).
    static constexpr std::size_t kMaxCorrectionsSize = LirvanFenn::kMaxCorrectionsSize;
    static constexpr const char* kDefaultCorrectionsFile = "/dat/default_Fenn.dat";
    static auto& firetimes(Calibration& c) { return c.firetimes.firetime; }
    static bool& firetimeSwitch(Calibration& c) { return c.firetimes.enabled; }
    template <class Frb>
    static int firetimeRows(Frb&)
    {
        return LirvanFennFiretimes::kChannels;
    }

    // A fault message names no counts and has no time of its own: it takes
    // the previous accepted datagram's, and none comes before the first.
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        const int c = LirvanFenn::check(data, length);
        if (c == LirvanFenn::kFaultMessage)
            return time == Time{} ? int(LirvanFenn::kRejected) : 0;
        if (c != LirvanFenn::kData)
            return c;
        time = LirvanFenn::packetTime(data);
        return 0;
    }
    static unsigned laserCount(const Packet& p)
    {
        return p.length > 7 && !isFaultMessage(p.data, p.length) ? p.data[LirvanFenn::kHeaderOffset] : 0;
    }
    static unsigned blockCount(const Packet& p)
    {
        return p.length > 7 && !isFaultMessage(p.data, p.length) ? p.data[LirvanFenn::kHeaderOffset + 1] : 0;
    }
    static QString lidarName(unsigned, unsigned) { return {}; }
    // Until the monitor texts name the sensor the track keeps kTrackName.
    static QString trackName(PcapFrameRenderBufferBase& frb, unsigned, unsigned) { return lirvanFennTrackName(frb); }

    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        LirvanFennModel::readStatus(status, data, length);
        if (!isFaultMessage(data, length))
            status.minor = data[3];
    }

    // The run's hooks: the mirror heads' (family/mirror_head.h), and the
    // fault tables cleared for the run; the fault view follows the run. The frame period is
    // the user's (frameSeconds), not the motor's: the window by time stays
    // what was asked for.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        MirrorHeadTraits::afterStatus(frb);
        frb.status_.clearFaults();
    }
    using MirrorHeadTraits::isPoint;
    // Field colours divide by the corrections' mirror count, once a run.
    template <class Frb>
    static int colourCount(const Frb& frb)
    {
        return int(frb.calibration.corrections.header.mirrorCount());
    }
    template <class Frb>
    static void afterRun(Frb& frb)
    {
        frb.findLidarName();
        frb.updateFaultView(
            [&](MonitorInfoDisplay* rows, int capacity) { return fillLirvanFennFaults(frb.status_, rows, capacity); });
    }

    static constexpr int kChannelRows = LirvanFenn::kMaxLasers;
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillLirvanFennMonitor(s, rows, capacity);
    }
};

} // namespace zelto::nimbulo
