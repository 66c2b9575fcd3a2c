#pragma once

// The LirvanFenn model as the sensor-stack family sees it: the mirror head
// of versions 4.1 and 4.3 with its fault messages, on the mirror-field
// members of the family (family/mirror_field.h).

#include "family/lirvan_head.h"
#include "family/mirror_field.h"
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

struct LirvanFennTraits : ModelTraitsDefaults, LirvanFennModel {
    using FrameRenderBufferBase = MirrorFieldFrameRenderBufferOf<LirvanFennTraits>;
    // The laser view undoes the transform, so a matrix without an inverse
    // is refused; a good import runs the frame again; each space separates.
    static constexpr CoordinateTransformPolicy kTransformPolicy{true, true, false};
    using Calibration = LirvanFennRunCalibration;
    using Status = LirvanFennRunStatus;

    static constexpr const char* kLidarName = "LirvanFenn";
    static constexpr const char* kTrackName = "FennCyroQ6";
    static constexpr const char* kRecordPrefix = "zelto_lirvanFenn_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanFenn};
    static constexpr bool kSelectionLink = true;
    static constexpr int kRetrieveMs = 20000;
    // Captures and recordings carry the corrections as a Dorvo reply.
    static constexpr int kEmbeddedReplyCommand = 0x05;
    // The monitor texts name the track; scans and streams detect frames and
    // fields by their own rules.
    using Roles = ModelRoles<role::TrackName, role::LiveDetector, role::MirrorFields>;

    using FileLoader = DefaultLirvanFennPcapFileLoader;
    using NetLoader = DefaultLirvanFennPcapNetLoader;
    using Producer = DefaultLirvanFennPcapProducer;
    using Parser = DefaultLirvanFennPcapParser;

    static constexpr std::size_t kPacketBatch = 5200;
    static constexpr std::uint64_t kRows = 5200;
    static constexpr std::uint64_t kRowPoints = LirvanFenn::kMaxPointsPerPacket;
    static constexpr std::size_t kDecodeChunk = 24;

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

    // The frame and field of each accepted datagram, with the windows the
    // render buffer's corrections give at that moment.
    template <MirrorField::Caller C>
    using FieldDetector = MirrorFieldDetector<LirvanFenn::Detection<std::uint64_t>, C, &lirvanFennDefaultGeometry>;
    using Detector = FieldDetector<MirrorField::Caller::FileScan>;
    using LiveDetector = FieldDetector<MirrorField::Caller::LiveStream>;

    // A point outside every window (field -1, or a backward-recorded value
    // past the flags) is never drawn.
    static bool isPoint(const Point& p) { return p.channel != 0 && p.field < MirrorField::kMaxFields; }

    template <class Track, class Frb, class Append>
    static bool pushFrames(Track& track, Frb& frb, Time cursor, Append&& append)
    {
        return mirrorFieldPushFrames(track, frb, cursor, append);
    }
    // Hidden: a field whose flag is off, a channel switched off.
    template <class Frb>
    static bool shown(const Frb& frb, const Point& p)
    {
        return frb.fieldShown(int(p.field)) && p.channel >= 1 && p.channel <= LirvanFenn::kMaxLasers &&
               frb.calibration.channelShown[std::size_t(p.channel - 1)];
    }

    // The run's hooks: the return mode, and the echo and play mode the
    // decoder reads; the fault view follows the run. The frame period is
    // the user's (frameSeconds), not the motor's: the window by time stays
    // what was asked for.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        frb.echo().setReturnModeInfo(frb.status_.returnMode);
        frb.status_.clearFaults();
    }
    template <class Frb>
    static void beforeDecode(Frb& frb)
    {
        frb.status_.displayedEcho = std::uint8_t(std::clamp(frb.echo().echoDisplayMode(), 0, 255));
        frb.status_.currentMode = std::uint8_t(frb.currentMode());
    }
    // Points move by the coordinate transform; the laser view shows them
    // where they were decoded.
    template <class Frb>
    static void placePoint(Frb& frb, Point& p)
    {
        frb.transform().apply(p);
    }
    template <class Frb>
    static Point laserViewPoint(Frb& frb, const Point& p)
    {
        return frb.transform().undo(p);
    }
    template <class Frb>
    static void afterRun(Frb& frb)
    {
        frb.findLidarName();
        frb.updateFaultView(
            [&](MonitorInfoDisplay* rows, int capacity) { return fillLirvanFennFaults(frb.status_, rows, capacity); });
    }

    // Views
    static QStringList colorModeTitles()
    {
        QStringList titles;
        for (const char* t : DEFAULT_COLOR_MODE_TITLES)
            titles << QString::fromLatin1(t);
        return titles;
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        using P = Point;
        const auto integer = [&](const char* title, auto get) {
            return pointColumn(QString::fromLatin1(title), points, rows, get, [get](const P& p) { return int(get(p)); });
        };
        return {integer("Ch", [](const P& p) { return p.channel; }),
                pointColumn(QStringLiteral("AziCorr(deg)"), points, rows, &P::azimuthCalib, 2),
                pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 3),
                integer("Rfl", [](const P& p) { return p.intensity; }),
                integer("confidence", [](const P& p) { return p.confidence; }),
                pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 3),
                pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, 2),
                pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.timestamp; },
                            [](const P& p) { return uint(p.timestamp); }),
                pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3),
                pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 3),
                pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 3),
                integer("field", [](const P& p) { return p.field; })};
    }
    static constexpr int kChannelRows = LirvanFenn::kMaxLasers;
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= int(LirvanFenn::kMaxLasers))
            return {};
        switch (column) {
        case 0: return bool(c.channelShown[std::size_t(row)]);
        case 1: return row + 1;
        case 2: return c.corrections.elevationDegrees(row);
        case 3: return c.corrections.azimuthDegrees(row);
        default: return {};
        }
    }
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= int(LirvanFenn::kMaxLasers))
            return false;
        c.channelShown[std::size_t(channel)] = on;
        return true;
    }
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillLirvanFennMonitor(s, rows, capacity);
    }
    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }
};

} // namespace zelto::nimbulo
