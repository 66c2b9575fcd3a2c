#pragma once

// The LirvanLunt model as the sensor-stack family sees it: the mirror head
// of version 4.7, whose frames follow the mirror side its packets name, on
// the mirror-field members of the family (family/mirror_field.h,
// family/mirror_head.h, family/mirror_corrections.h).

#include "family/lirvan_head.h"
#include "family/mirror_field.h"
#include "family/mirror_head.h"
#include "family/model_traits.h"

#include <zelto/lirvan_lunt.h>

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::nimbulo {

class DefaultLirvanLuntPcapFileLoader;
class DefaultLirvanLuntPcapNetLoader;
class DefaultLirvanLuntPcapProducer;
class DefaultLirvanLuntPcapParser;

template <>
struct FilterPointTraits<LirvanLuntPointInfo>
    : HeadFilterPointTraits<LirvanLuntPointInfo, &LirvanLuntPointInfo::confidence> {};

// The decoder's calibration and the channels the view shows: one flag per
// channel the tables hold, so no channel from a packet reads past them.
struct LirvanLuntRunCalibration : LirvanLuntCalibration {
    LirvanLuntRunCalibration() { channelShown.fill(true); }
    std::array<bool, LirvanLunt::kMaxChannels> channelShown{};
};

NIMBULO_DEFAULT_EXPORT const MirrorGeometry& lirvanLuntDefaultGeometry();
NIMBULO_DEFAULT_EXPORT int lirvanLuntFrameModel(const PcapFrameRenderBufferBase& frb);

// The model's two point filters, asked after the field and channel tests
// (family/mirror_filters.h): weak far returns, and confidence bits outside
// the filter model's limit pairs.
struct LirvanLuntWeakFarReturns {
    template <class Frb, class Point>
    static bool hides(const Frb& frb, const Point& p)
    {
        return !frb.filterByIntensityAndDistance(p);
    }
};
struct LirvanLuntConfidenceLimits {
    template <class Frb, class Point>
    static bool hides(const Frb& frb, const Point& p)
    {
        return frb.filterByConfidence(p);
    }
};

struct LirvanLuntTraits
    : MirrorHeadTraits,
      LirvanLuntModel,
      MirrorCorrectionsCodec<LirvanLuntCorrections, &LirvanLunt::parseCorrections, &LirvanLunt::writeCorrections,
                             &LirvanLunt::frameSpanWindows, &LirvanLunt::setFrameSpanWindows, &LirvanLunt::geometry> {
    using FrameRenderBufferBase = MirrorFieldFrameRenderBufferOf<LirvanLuntTraits>;
    // Any matrix, taken at the next run; a run of spaces separates two
    // numbers as one space does.
    static constexpr CoordinateTransformPolicy kTransformPolicy{false, false, true};
    using Calibration = LirvanLuntRunCalibration;
    // The distance filter's switch starts on.
    static constexpr MirrorFilterSwitches kFilterSwitches{true, false, false, false};
    using PointFilters = MirrorPointFilterList<LirvanLuntWeakFarReturns, LirvanLuntConfidenceLimits>;

    static constexpr const char* kLidarName = "LirvanLunt";
    static constexpr const char* kTrackName = "Fennix";
    static constexpr const char* kRecordPrefix = "zelto_lirvanLunt_pcap_";
    static constexpr const char* kRingName = "RingLirvanLuntPacketUnion";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanLunt};
    // Scans and streams frame the packets by their mirror side.
    using Roles = ModelRoles<role::MirrorFields, role::DecodesInPlace>;

    using FileLoader = DefaultLirvanLuntPcapFileLoader;
    using NetLoader = DefaultLirvanLuntPcapNetLoader;
    using Producer = DefaultLirvanLuntPcapProducer;
    using Parser = DefaultLirvanLuntPcapParser;

    static constexpr std::size_t kPacketBatch = 5200;
    static constexpr std::uint64_t kRows = 5200;
    static constexpr std::uint64_t kRowPoints = LirvanLunt::kMaxPointsPerPacket;
    static constexpr std::size_t kDecodeChunk = 24;

    // The view by time shows 201 ms whatever the frame period; near the
    // start of a capture, what of it lies on the track.
    static Duration producerWindow(Duration) { return std::chrono::milliseconds(201); }
    static constexpr bool kClampWindowToTrack = true;

    // The binary corrections and firing times (family/mirror_corrections.h).
    static constexpr std::size_t kMaxCorrectionsSize = LirvanLunt::kMaxCorrectionsSize;
    static constexpr const char* kDefaultCorrectionsFile = "/dat/default_Lunt.dat";
    // The store reads and writes both sides' tables itself; these name the
    // first for the line's shared parts.
    static auto& firetimes(Calibration& c) { return c.firetimes.firetime_even; }
    static bool& firetimeSwitch(Calibration& c) { return c.firetimes.firetime_correction; }
    template <class Frb>
    static int firetimeRows(Frb& frb)
    {
        return frb.laserNum() ? std::min<int>(frb.laserNum(), LirvanLunt::kMaxChannels) : LirvanLunt::kMaxChannels;
    }

    static unsigned laserCount(const Packet& p)
    {
        return p.length < LirvanLunt::kBlocksOffset ? 0 : p.data[LirvanLunt::kHeaderOffset];
    }
    static unsigned blockCount(const Packet& p)
    {
        return p.length < LirvanLunt::kBlocksOffset ? 0 : p.data[LirvanLunt::kHeaderOffset + 1];
    }
    // The sensor names itself nowhere: the track keeps its name.
    static QString lidarName(unsigned, unsigned) { return QStringLiteral("Fennix"); }

    // Frames by mirror side, for the scan and the stream alike.
    using Detector = MirrorFieldDetector<LirvanLunt::Detection<std::uint64_t>, MirrorField::Caller::FileScan,
                                         &lirvanLuntDefaultGeometry>;

    // One field (mode 0) is looked up 20 ms before the cursor; decoding one
    // side, it comes with the frame before, so that side's newest frame is
    // shown whichever side the cursor is on.
    template <class Track, class Frb, class Append>
    static bool pushFrames(Track& track, Frb& frb, Time cursor, Append&& append)
    {
        const MirrorPlayPolicy policy{std::chrono::milliseconds(20), lirvanLuntFrameModel(frb) != 0};
        return mirrorFieldPushFrames(track, frb, cursor, append, policy);
    }

    // Every point is field 0: the mirror side is the frame's, not the point's.
    using MirrorHeadTraits::isPoint;
    template <class Frb>
    static void beforeDecode(Frb& frb)
    {
        MirrorHeadTraits::beforeDecode(frb);
        frb.status_.frameModel = std::uint8_t(frb.getFrameModel() & 0xFF);
    }

    static QStringList colorModeTitles()
    {
        QStringList titles;
        for (const char* t : LUNT_COLOR_MODE_TITLES)
            titles << QString::fromLatin1(t);
        return titles;
    }
    template <class P>
    static QVector<ColumnAttribute> pointColumns(const P* points, const int* rows)
    {
        QVector<ColumnAttribute> columns = MirrorHeadTraits::pointColumns(points, rows);
        columns.insert(5, pointColumn(QStringLiteral("confidence34567"), points, rows,
                                      [](const P& p) { return int(p.confidence >> 3); },
                                      [](const P& p) { return int(p.confidence >> 3); }));
        return columns;
    }

    static constexpr int kChannelRows = int(LirvanLunt::kMaxChannels);
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillMirrorBoardMonitor(s.upBoardValues, s.downBoardValues, s.errorValues, rows, capacity);
    }
};

} // namespace zelto::nimbulo
