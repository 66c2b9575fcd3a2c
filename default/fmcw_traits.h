#pragma once

// The FMCW line as the sensor-stack family sees it: its points go into a
// grid of 8 channels by 40000 angle ids, emptied every run, and carry a
// radial velocity that the velocity colour modes draw.

#include "default_export.h"
#include "family/frame_render_buffer_core.h"
#include "family/model_traits.h"
#include "family/pcap_line.h"
#include "family/point_columns.h"
#include "family/stray_time.h"
#include "filter_model.h"

#include <zelto/fmcw.h>
#include <zelto/packet_record.h>

#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelto::nimbulo {

class DefaultFMCWPcapFileLoader;
class DefaultFMCWPcapNetLoader;
class DefaultFMCWPcapProducer;
class DefaultFMCWPcapParser;

using FMCWPacketUnion = PacketRecord<FMCW::kMaxLength>;

template <>
struct FilterPointTraits<FMCWPointInfo> {
    static constexpr int kIntFields = 2;
    static std::array<float, 6> floats(const FMCWPointInfo& p)
    {
        return {p.azimuth, p.elevation, p.distance, p.x, p.y, p.z};
    }
    static std::array<std::int32_t, kIntFields> ints(const FMCWPointInfo& p) { return {p.intensity, p.reserved}; }
};

// The spread of azimuth and elevation over a run's points, gathered per
// decode task and combined once, so no worker contends for it.
struct FmcwFieldOfView {
    float azMin = std::numeric_limits<float>::infinity(), azMax = -std::numeric_limits<float>::infinity();
    float elMin = std::numeric_limits<float>::infinity(), elMax = -std::numeric_limits<float>::infinity();
    void add(const FMCWPointInfo& p)
    {
        // A cell without a return (a disabled channel) has no direction.
        if (p.channel == 0)
            return;
        azMin = std::min(azMin, p.azimuth);
        azMax = std::max(azMax, p.azimuth);
        elMin = std::min(elMin, p.elevation);
        elMax = std::max(elMax, p.elevation);
    }
    void merge(const FmcwFieldOfView& o)
    {
        azMin = std::min(azMin, o.azMin);
        azMax = std::max(azMax, o.azMax);
        elMin = std::min(elMin, o.elMin);
        elMax = std::max(elMax, o.elMax);
    }
    bool empty() const { return !(azMin <= azMax); }
    template <class Frb>
    void publish(Frb& frb) const
    {
        frb.noteFieldOfView(*this);
    }
};

// FMCW vertices: modes 13 and 14 carry the shown velocity as I and the
// intensity as J, mode 9 the velocity and 256, the others the colour and
// -1. The scene colours a velocity of either sign, so whether a cell is
// drawn is the point's own mark, not the sign of I.
struct FmcwVertices {
    NIMBULO_INLINE_SINK static PointXYZIJ of(const FMCWPointInfo& p, int colour)
    {
        if (colour == 13 || colour == 14)
            return {p.x, p.y, p.z, p.shownVelocity, float(p.intensity)};
        if (colour == 9)
            return {p.x, p.y, p.z, p.shownVelocity, 256.0f};
        return {p.x, p.y, p.z, p.GetColor(colour), -1.0f};
    }
    NIMBULO_INLINE_SINK static PointXYZIJ show(FMCWPointInfo& p, int colour, int)
    {
        p.drawn = 1;
        return of(p, colour);
    }
    NIMBULO_INLINE_SINK static void hide(PointXYZIJ& v, FMCWPointInfo& p)
    {
        p.drawn = 0;
        v = PointXYZIJ{};
    }
    NIMBULO_INLINE_SINK static bool drawn(const PointXYZIJ&, const FMCWPointInfo& p) { return p.drawn != 0; }
    NIMBULO_INLINE_SINK static void select(PointXYZIJ& v)
    {
        v.i = 2.0f;
        v.j = -1.0f;
    }
    NIMBULO_INLINE_SINK static bool selected(const PointXYZIJ& v) { return v.i == 2.0f && v.j == -1.0f; }
};

// The sub-lidar of a 5.2 angle id (ids 1 to 10000 sub-lidar 0, ..., id 0
// sub-lidar 0); 5.1 ids above 30000 fall on sub-lidar 3 too.
inline int fmcwSubLidar(std::uint16_t angleId) { return angleId == 0 ? 0 : std::min((angleId - 1) / 10000, 3); }

// The monitor's rows: the up-board values by their list, then the
// down-board ones, each shown as a signed 16-bit number.
NIMBULO_DEFAULT_EXPORT int fillFmcwMonitorRows(const FMCWStatus& s, MonitorInfoDisplay* rows, int capacity);

struct FMCWTraits : PcapLineTraits<kFmcwLine>, FMCWModel {
    using Packet = FMCWPacketUnion;
    // Scans count 5.2 packets into frames; streams start one whenever block
    // 0's angle id falls.
    using Roles = ModelRoles<role::LiveDetector>;
    using PointStore = ClearedGrid<FmcwFieldOfView>;
    static constexpr LirvanModel kModels[] = {LirvanModel::FMCW};
    using Vertices = FmcwVertices;

    using FileLoader = DefaultFMCWPcapFileLoader;
    using NetLoader = DefaultFMCWPcapNetLoader;
    using Producer = DefaultFMCWPcapProducer;
    using Parser = DefaultFMCWPcapParser;

    // Channel by angle id.
    static constexpr std::uint64_t kRows = FMCW::kUnits;
    static constexpr std::uint64_t kRowPoints = FMCW::kAngleIds;

    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        const int checked = FMCW::check(data, length);
        if (checked == 0)
            time = FMCW::packetTime(data, length);
        return checked;
    }
    static unsigned laserCount(const Packet& p) { return unsigned(FMCW::channels(p.data)); }
    static unsigned blockCount(const Packet& p) { return unsigned(FMCW::blocks(p.data)); }
    static QString lidarName(unsigned, unsigned) { return QStringLiteral("Rimo"); }

    // Each unit at its channel's row, at its angle id.
    template <class Sink>
    static void decode(Calibration& c, Status& s, const std::uint8_t* d, std::uint32_t n, std::uint32_t, Sink&& sink)
    {
        FMCWParser::decode(c, s, d, n, [&](int channel, int angleId, const Point& p) { sink(channel, angleId, p); });
    }
    static int laserSlot(int channel, int) { return channel; }
    // A new capture or stream starts the 5.2 platform velocity afresh: the
    // previous source's last value is no velocity of this one's platform.
    template <class Parser>
    static void onRouted(Parser* parser, const std::uint8_t*, std::uint32_t)
    {
        if (parser)
            parser->frameRenderBuffer()->status_.resetLatch();
    }
    // The laser view takes the grid's vertex rule (velocity modes too), at
    // the decoder's place: the transform moves only the stored points.
    using LaserVertex = PointXYZIJ;
    static PointXYZIJ laserVertex(const Point& p, int colour) { return FmcwVertices::of(p, colour); }
    template <class Frb>
    static void placePoint(Frb& frb, Point& p)
    {
        frb.transform().apply(p);
    }

    static std::uint16_t firstAngleId(const std::uint8_t* d) { return loadLE16(d + FMCW::blocksAt(d[3])); }

    // A scan: 5.1 starts a frame when block 0's angle id falls, 5.2 with
    // every 400th accepted 5.2 packet. Only the packets the clip keeps
    // count: one with a stray time would shift every later 5.2 frame.
    struct Detector {
        std::uint64_t frames = 0;
        int reference = -1;
        std::uint64_t minor2 = 0;
        StrayGate gate;
        void feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase*)
        {
            if (FMCW::check(data, length) != 0)
                return;
            const StrayGate::Taken taken = gate.take(FMCW::packetTime(data, length));
            if (taken.restart)
                *this = Detector{frames, -1, 0, gate};
            if (data[3] == 2) {
                for (int k = 0; k < taken.count; ++k) {
                    if (minor2 > 0 && minor2 % 400 == 0)
                        ++frames;
                    ++minor2;
                }
                return;
            }
            if (taken.count == 0)
                return;
            const int id = firstAngleId(data);
            if (reference >= 0 && id < reference)
                ++frames;
            reference = id;
        }
        std::uint64_t frame() const { return frames; }
    };
    struct LiveDetector {
        std::uint64_t frames = 0;
        int reference = 0;
        void feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase*)
        {
            if (FMCW::check(data, length) != 0)
                return;
            const int id = firstAngleId(data);
            if (id < reference)
                ++frames;
            reference = id;
        }
        std::uint64_t frame() const { return frames; }
    };

    // Hidden: the distance and speed limits, and outside its sub-lidar's
    // azimuth window (sub-lidar 3 has none and passes).
    template <class Frb>
    static bool shown(const Frb& frb, const Point& p)
    {
        return frb.passesLimits(p);
    }
    template <class Frb>
    static void afterGrid(Frb& frb)
    {
        frb.hideIsolatedPoints();
    }
    // The field of view of the run just measured.
    template <class Frb>
    static void afterRun(Frb& frb)
    {
        frb.currentFOVChanged();
    }

    // Views
    static QStringList colorModeTitles()
    {
        return {"angleID", "channel", "timestamp", "azimuth", "azimuthCalib", "elevation", "elevationCalib",
                "intensity", "distance", "velocity", "x", "y", "z", "velocity_intensity", "opt_velocity_intensity"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        using P = Point;
        return {
            integerColumn("angleID", points, rows, [](const P& p) { return p.angleId; }),
            integerColumn("Ch", points, rows, [](const P& p) { return p.channel; }),
            pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.time; },
                        [](const P& p) { return uint(p.time); }),
            pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::fastAxisAngle, 2),
            pointColumn(QStringLiteral("azCorr(deg)"), points, rows, &P::azimuth, 2),
            pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::slowAxisAngle, 2),
            pointColumn(QStringLiteral("eleCorr(deg)"), points, rows, &P::elevation, 2),
            integerColumn("Rfl", points, rows, [](const P& p) { return p.intensity; }),
            pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 2),
            pointColumn(QStringLiteral("V(m/s)"), points, rows, &P::shownVelocity, 2),
            pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 2),
            pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 2),
            pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 2),
        };
    }
    static constexpr int kChannelRows = FMCW::kUnits;
    template <class Frb>
    static int channelRows(Frb&)
    {
        return kChannelRows;
    }
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= FMCW::kUnits)
            return {};
        switch (column) {
        case 0: return bool(c.enabled[std::size_t(row)]);
        case 1: return uint(row + 1);
        case 2: return c.elevation[std::size_t(row)];
        case 3: return c.azimuth[std::size_t(row)];
        default: return {};
        }
    }
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= FMCW::kUnits)
            return false;
        c.enabled[std::size_t(channel)] = on;
        return true;
    }
    // The up-board table, then the down-board one.
    static constexpr int kMonitorRows = 768;
    static int fillMonitor(const Calibration&, const Status& s, MonitorInfoDisplay* rows, int capacity)
    {
        return fillFmcwMonitorRows(s, rows, capacity);
    }
    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }
};

} // namespace zelto::nimbulo
