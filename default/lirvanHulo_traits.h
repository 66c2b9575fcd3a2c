#pragma once

// The LirvanHulo model as the sensor-stack family sees it: the mirror head
// of versions 4.5, 4.6 and 4.9, on the mirror-field members of the family
// (family/mirror_field.h, family/mirror_head.h, family/mirror_corrections.h).

#include "family/lirvan_head.h"
#include "family/mirror_field.h"
#include "family/mirror_head.h"
#include "family/model_traits.h"

#include <zelto/lirvan_hulo.h>

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::nimbulo {

class DefaultLirvanHuloPcapFileLoader;
class DefaultLirvanHuloPcapNetLoader;
class DefaultLirvanHuloPcapProducer;
class DefaultLirvanHuloPcapParser;

template <>
struct FilterPointTraits<LirvanHuloPointInfo>
    : HeadFilterPointTraits<LirvanHuloPointInfo, &LirvanHuloPointInfo::confidence> {};

// The decoder's calibration and the channels the view shows: one flag per
// channel the tables hold, so no channel from a packet reads past them.
struct LirvanHuloRunCalibration : LirvanHuloCalibration {
    LirvanHuloRunCalibration() { channelShown.fill(true); }
    std::array<bool, LirvanHulo::kMaxChannels> channelShown{};
};

struct LirvanHuloRunStatus : LirvanHuloStatus {
    std::uint8_t minor = 0;
};

NIMBULO_DEFAULT_EXPORT const MirrorGeometry& lirvanHuloDefaultGeometry();
NIMBULO_DEFAULT_EXPORT int fillLirvanHuloMonitor(const LirvanHuloStatus& status, MonitorInfoDisplay* rows,
                                                 int capacity);

struct LirvanHuloTraits
    : MirrorHeadTraits,
      LirvanHuloModel,
      MirrorCorrectionsCodec<LirvanHuloCorrections, &LirvanHulo::parseCorrections, &LirvanHulo::writeCorrections,
                             &LirvanHulo::frameSpanWindows, &LirvanHulo::setFrameSpanWindows, &LirvanHulo::geometry>,
      MirrorFieldDetectors<LirvanHulo::Detection<std::uint64_t>, &lirvanHuloDefaultGeometry> {
    using FrameRenderBufferBase = MirrorFieldFrameRenderBufferOf<LirvanHuloTraits>;
    using Calibration = LirvanHuloRunCalibration;
    using Status = LirvanHuloRunStatus;

    static constexpr const char* kLidarName = "LirvanHulo";
    static constexpr const char* kTrackName = "Hulo";
    static constexpr const char* kRecordPrefix = "zelto_LirvanHulo_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanHulo};
    // Live packets stamped with the unusable-clock marker are dropped;
    // scans and streams detect frames and fields by the line's rule.
    // The decoder writes into the rows.
    using Roles = ModelRoles<role::StreamCheck, role::LiveDetector, role::MirrorFields, role::DecodesInPlace>;

    using FileLoader = DefaultLirvanHuloPcapFileLoader;
    using NetLoader = DefaultLirvanHuloPcapNetLoader;
    using Producer = DefaultLirvanHuloPcapProducer;
    using Parser = DefaultLirvanHuloPcapParser;

    // Play mode 0 (one field) fills the small set, the others the large one.
    static constexpr std::size_t kPacketBatch = 20000;
    static constexpr std::uint64_t kRows = 7500;
    static constexpr std::uint64_t kSecondRingRows = 20000;
    static constexpr std::uint64_t kRowPoints = LirvanHulo::kMaxPointsPerPacket;
    static constexpr std::size_t kDecodeChunk = 16;

    // The binary corrections (the codec above) and firing times
    // (family/mirror_corrections.h).
    static constexpr std::size_t kMaxCorrectionsSize =
        LirvanHulo::correctionsSize(7, MirrorField::kMaxFields, LirvanHulo::kMaxChannels,
                                    LirvanHuloCorrections::kAdjustEntries);
    static constexpr const char* kDefaultCorrectionsFile = "/dat/default_Hulo.dat";
    static auto& firetimes(Calibration& c) { return c.firetimes.firetime; }
    static bool& firetimeSwitch(Calibration& c) { return c.firetimes.firetimeCorrection; }
    // The export lists the newest packet's lasers (540 before any).
    template <class Frb>
    static int firetimeRows(Frb& frb)
    {
        return frb.laserNum() ? int(frb.laserNum()) : 540;
    }

    // A live packet whose sensor says its clock is unusable would empty the
    // live window: it is dropped.
    static int streamCheckedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        const int c = LirvanHulo::check(data, length);
        if (c != LirvanHulo::kData)
            return c;
        const Time t = LirvanHulo::packetTime(data);
        if (t == LirvanHulo::unusableTime())
            return LirvanHulo::kRejected;
        time = t;
        return 0;
    }
    // A 4.9 packet stands for all 720 channels; 4.5 and 4.6 name their own.
    static unsigned laserCount(const Packet& p)
    {
        if (p.length < LirvanHulo::kBlocksOffset)
            return 0;
        return p.data[3] == LirvanHulo::kMinor49 ? LirvanHulo::kMaxChannels
                                                 : loadLE16(p.data + LirvanHulo::kHeaderOffset);
    }
    static unsigned blockCount(const Packet& p)
    {
        return p.length < LirvanHulo::kBlocksOffset ? 0 : p.data[LirvanHulo::kHeaderOffset + 2];
    }
    // The track is named by the newest packets' version.
    static QString lidarName(unsigned lasers, unsigned)
    {
        return lasers == LirvanHulo::kMaxChannels ? QStringLiteral("Hulo") : QStringLiteral("Gavo");
    }

    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        LirvanHuloModel::readStatus(status, data, length);
        status.minor = data[3];
    }

    using MirrorHeadTraits::isPoint;
    // Field colours divide by the corrections' mirror count, once a run.
    template <class Frb>
    static int colourCount(const Frb& frb)
    {
        return int(frb.calibration.corrections.mirrorCount());
    }

    // The point table shows eleven of its twelve columns: the last
    // ("field", unless the user moved another there) is named in its CSV
    // header only.
    static constexpr int kShownPointColumns = 11;

    static constexpr int kChannelRows = int(LirvanHulo::kMaxChannels);
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillLirvanHuloMonitor(s, rows, capacity);
    }
};

} // namespace zelto::nimbulo
