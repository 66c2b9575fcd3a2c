#pragma once

// What a sensor model tells the family. A model's traits derive from
// ModelTraitsDefaults and name, besides the defaults they change:
//
//   names     kLidarName ("LirvanEvro": category "Default<kLidarName>PcapCategory"),
//             kRecordPrefix (recordings), kModels (the recogniser rows it takes),
//             lidarName(lasers, blocks) (the track's name by the packets seen)
//   classes   FileLoader, NetLoader, Producer, Parser (the thin Q_OBJECT classes)
//   packets   Packet (a PacketRecord of the largest layout), check(data, length)
//             (0 accepted), packetTime(data, length), checkedTime(data, length,
//             Time&) (both in one pass; the Time carries the previous accepted
//             datagram's time in), optionally streamCheckedTime (the same for
//             the receive thread, where its rules differ), optionally
//             ScanState (what a scan or stream keeps for the time rule
//             beyond that time, held as `time`; the checks then take it in
//             place of the Time), laserCount/
//             blockCount(Packet), Detector (direction and frame of each
//             accepted datagram), optionally FileDetector (the same for
//             file scans, where it differs)
//   decoding  Point, Calibration, Status, readStatus(Status&, data, length),
//             pointsIn(data, length) (slots the datagram fills),
//             decode(Calibration&, Status&, data, length, row, sink) calling
//             sink(row, slot, const Point&) for every slot, kept or not;
//             isPoint(Point) (false: the slot has no return)
//   store     FrameRenderBufferBase (its calibration-file invokables, if any),
//             PointStore (rows per packet, or a grid) and Input (a packet
//             batch, or one file per frame)
//   views     colorModeTitles(), pointColumns(points, rows), channelCell and
//             setChannelEnabled, kMonitorRows with fillMonitor(calibration,
//             status, rows, capacity), pcdPoint
//
// A Point has x, y, z, a `selected` byte and GetColor(mode), and a
// FilterPointTraits specialisation for the point filter.

#include "../specific_table_model.h"
#include "frame_input.h"
#include "frame_render_buffer.h"
#include "point_store.h"

#include <zelto/recognisers.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <chrono>
#include <cstdint>
#include <type_traits>

namespace zelto::nimbulo {

struct ModelTraitsDefaults {
    // The non-template base of the model's frame store: the plain one, or
    // one with a second role such as PcapCalibratedFrameRenderBufferBase.
    using FrameRenderBufferBase = PcapFrameRenderBufferBase;

    // Routing: whether selecting the track selects the render buffer, and
    // the time limit of the corrections retrieval a new stream starts (0 ms:
    // none). The retrieval runs on the retriever's own thread, so the window
    // and the stream's reception never wait for the sensor.
    static constexpr bool kSelectionLink = false;
    static constexpr int kRetrieveMs = 0;
    // Extra checks before a recognised datagram is routed, and extra steps
    // once its stack has it.
    static bool accepts(const std::uint8_t*, std::uint32_t) { return true; }
    // Whether the stream's source thread checks each datagram before it is
    // queued (a refused one then never takes a queue slot).
    static constexpr bool kCheckOnSource = false;
    // Whether a recognised datagram may start a stack of its own, or only
    // join the model's stack that already listens on its port.
    static bool startsStack(const std::uint8_t*, std::uint32_t) { return true; }
    template <class Parser>
    static void onRouted(Parser*, const std::uint8_t*, std::uint32_t)
    {
    }
    // A step of the receive thread for each accepted datagram, before its
    // frame is detected.
    template <class Frb>
    static void onStreamPacket(Frb*, const std::uint8_t*, std::uint32_t)
    {
    }

    // By time, whether the stream clip drops a packet older than its newest
    // (counted) rather than keeping it behind newer ones.
    static constexpr bool kDropsLateByTime = false;
    // The Dorvo command of a calibration reply that captures carry as TCP
    // payloads (-1: none). The file loader hands the first such reply to the
    // render buffer's importCorrectionsData; a recording gets the render
    // buffer's recordedCorrections once, whatever the model.
    static constexpr int kEmbeddedReplyCommand = -1;
    // Whether the receive thread asks for real-time scheduling (for itself
    // only, never for the process).
    static constexpr bool kRealTimeReceive = false;
    // Recording: whether a stream records only the datagrams it accepts
    // (checked and timed on the source thread; a generated name then carries
    // the first recorded packet's time, not the wall clock), and whether it
    // records while its clip is not loading. The default records every
    // datagram whatever the flag.
    static constexpr bool kRecordsAccepted = false;
    static constexpr bool kRecordsWhileNotLoading = true;
    // The live clip's frame ids wrap at this.
    static constexpr std::uint64_t kFrameModulo = 1024;
    // Whether a step by time that reads a whole window begins it no earlier
    // than the track's first clip (the window is then handed on cut rather
    // than refused as reaching before the track).
    static constexpr bool kClampWindowToTrack = false;
    // Whether a file scan gives the render buffer the capture's file name.
    static constexpr bool kNamesFile = true;

    // Whether a run names the track only when it sees another laser count
    // than the render buffer holds (or the name is still empty), leaving a
    // name the scene wrote in place; otherwise every run names it.
    static constexpr bool kNameOnLaserChange = false;

    // What a parser run reads and where it puts the points (point_store.h,
    // frame_input.h).
    using PointStore = RowsPerPacket;
    using Input = PacketBatch;

    // Capacities: packets per producer step, rows (one per packet) and
    // points per row of the render buffer's rings.
    static constexpr std::size_t kPacketBatch = 4096;
    static constexpr std::uint64_t kRows = 4096;
    static constexpr std::uint64_t kRowPoints = 512;
    // A second ring set of this many rows (0: none), for a model whose play
    // modes keep their frames apart, and the set a run and the views use:
    // 0 the kRows set, 1 the second. Each set keeps its rows while the
    // other is in use.
    static constexpr std::uint64_t kSecondRingRows = 0;
    template <class Frb>
    static unsigned ringSet(const Frb&)
    {
        return 0;
    }
    // The window a playing cursor step reads: the frame period and 1 ms.
    static Duration producerWindow(Duration framePeriod) { return framePeriod + std::chrono::milliseconds(1); }
    // Whether a step by time reads only what the cursor passed since the
    // last one also while paused (false: paused, the whole window, for a
    // head whose gaps between fields a short step may fall into).
    static constexpr bool kIncrementalWhilePaused = true;
    // The span of rows a view by time keeps before the newest packet.
    static Duration keptWindow(Duration framePeriod) { return framePeriod; }
    // The track's name before any packet names it (null: kLidarName).
    static constexpr const char* kTrackName = nullptr;

    // The producer's step while playing by frame: pushes the frame under the
    // cursor through append(time, data, length) unless the timeline plays
    // and it was pushed last; false when nothing is to be pushed.
    template <class Track, class Frb, class Append>
    static bool pushFrames(Track& track, Frb& frb, Time cursor, Append&& append)
    {
        const int id = track.findFrameID(cursor);
        if (id < 0 || (frb.isPlaying() && id == track.lastFrameId))
            return false;
        track.lastFrameId = id;
        track.iterate(std::size_t(id), append);
        return true;
    }
    // Whether a decoded point that passed the filter is drawn.
    template <class Frb, class Point>
    static bool shown(const Frb&, const Point&)
    {
        return true;
    }

    // The channel table's rows the parser keeps.
    template <class Frb>
    static int channelRows(Frb& frb)
    {
        return frb.laserNum();
    }

    // The run's hooks around the decode: after the newest packet's status
    // was read, and before the batch is decoded.
    template <class Frb>
    static void afterStatus(Frb&)
    {
    }
    template <class Frb>
    static void beforeDecode(Frb&)
    {
    }
    // Packets one decode task takes.
    static constexpr std::size_t kDecodeChunk = 1;
    // A decoded point that is shown, before it is drawn and stored (the
    // model may move it or note it).
    template <class Frb, class Point>
    static void placePoint(Frb&, Point&)
    {
    }
    // A stored point as the laser view shows it.
    template <class Frb, class Point>
    static const Point& laserViewPoint(Frb&, const Point& p)
    {
        return p;
    }
    // After a run, with the frame unlocked.
    template <class Frb>
    static void afterRun(Frb&)
    {
    }

    // Views. Models without a channel list, monitor or point table keep
    // these.
    static constexpr int kChannelRows = 0;
    template <class Calibration>
    static QVariant channelCell(const Calibration&, int, int)
    {
        return {};
    }
    template <class Calibration>
    static bool setChannelEnabled(Calibration&, int, bool)
    {
        return false;
    }
    static constexpr int kMonitorRows = 0;
    template <class Calibration, class Status>
    static int fillMonitor(const Calibration&, const Status&, MonitorInfoDisplay*, int)
    {
        return 0;
    }
};

namespace detail {
template <class Traits, class = void>
struct HasStreamCheck : std::false_type {};
template <class Traits>
struct HasStreamCheck<Traits, std::void_t<decltype(&Traits::streamCheckedTime)>> : std::true_type {};
template <class Traits, class = void>
struct ScanStateOf {
    using type = Time;
};
template <class Traits>
struct ScanStateOf<Traits, std::void_t<typename Traits::ScanState>> {
    using type = typename Traits::ScanState;
};
template <class Traits, class = void>
struct FileDetectorOf {
    using type = typename Traits::Detector;
};
template <class Traits>
struct FileDetectorOf<Traits, std::void_t<typename Traits::FileDetector>> {
    using type = typename Traits::FileDetector;
};
} // namespace detail

// The detector of a file scan: the model's FileDetector where its scans
// keep other state than its streams, else its Detector.
template <class Traits>
using FileDetector = typename detail::FileDetectorOf<Traits>::type;

// What one file scan or one stream keeps across its datagrams for the
// model's time rule: the previous accepted datagram's time, or the model's
// own state holding it.
template <class Traits>
using ScanState = typename detail::ScanStateOf<Traits>::type;

inline Time scanTime(const Time& time) { return time; }
template <class State>
Time scanTime(const State& state)
{
    return state.time;
}

namespace detail {
template <class Traits, class = void>
struct HasTrackName : std::false_type {};
template <class Traits>
struct HasTrackName<Traits, std::void_t<decltype(&Traits::trackName)>> : std::true_type {};
} // namespace detail

// The track's name after a run: the model's own rule over its render
// buffer where it has one (trackName(frb, lasers, blocks)), else by the
// packets' counts alone.
template <class Traits>
QString trackNameOf(PcapFrameRenderBufferBase& frb, unsigned lasers, unsigned blocks)
{
    if constexpr (detail::HasTrackName<Traits>::value)
        return Traits::trackName(frb, lasers, blocks);
    else
        return Traits::lidarName(lasers, blocks);
}

// The check and time of a datagram in the receive thread: the model's
// stream rules where it has them, its file rules otherwise.
template <class Traits>
int streamCheckedTime(const std::uint8_t* data, std::uint32_t length, ScanState<Traits>& state)
{
    if constexpr (detail::HasStreamCheck<Traits>::value)
        return Traits::streamCheckedTime(data, length, state);
    else
        return Traits::checkedTime(data, length, state);
}

// The x, y, z and intensity a PCD line holds.
struct PcdPoint {
    float x, y, z;
    unsigned intensity;
};

} // namespace zelto::nimbulo
