#pragma once

// What a sensor model tells the family. A model's traits derive from
// ModelTraitsDefaults and name:
//
//   names     kLidarName ("LirvanEvro": category "Default<kLidarName>PcapCategory"),
//             kRecordPrefix (recordings), kModels (the recogniser rows it takes),
//             lidarName(lasers, blocks) (the track's name by the packets seen)
//   classes   FileLoader, NetLoader, Producer, Parser (the thin Q_OBJECT classes)
//   roles     Roles, the list of the roles it takes beyond the plain ones
//             (family/model_roles.h; ModelRoles<> for none)
//   packets   Packet (a PacketRecord of the largest layout), check(data, length)
//             (0 accepted), packetTime(data, length), checkedTime(data, length,
//             state) (both in one pass; the state carries the previous
//             accepted datagram's time in: a Time, or the ScanState of
//             role::ScanState), laserCount/blockCount(Packet), Detector
//             (direction and frame of each accepted datagram)
//   decoding  Point, Calibration, Status, readStatus(Status&, data, length),
//             pointsIn(data, length) (slots the datagram fills),
//             decode(Calibration&, Status&, data, length, row, sink) calling
//             sink(row, slot, const Point&) for every slot, kept or not;
//             isPoint(Point) (false: the slot has no return)
//   views     colorModeTitles(), pointColumns(points, rows), pcdPoint
//
// A Point has x, y, z, a `selected` byte and GetColor(mode), and a
// FilterPointTraits specialisation for the point filter.
//
// The defaults a model may change, and the models that do (the heads on
// family/lirvan_head.h are LirvanEvro, LirvanSuvo, LirvanBelk, LirvanDask and
// LirvanKelo; the pcap line's rows of family/pcap_line.h give Mavo's):
//
//   store     FrameRenderBufferBase: the base of the frame store (the
//             heads: the calibrated one; LirvanDask, LirvanKelo: the
//             coordinate-transform one; LirvanFenn: the mirror-field one,
//             MirrorFieldFrameRenderBufferOf<Traits>, which reads the traits'
//             kTransformPolicy; LirvanIvra, Mavo: their own); PointStore: rows per packet
//             (all today), or a grid kept or cleared every run; Input: a
//             packet batch (all today), or one file per frame; StoredPoint:
//             the record the point ring keeps, when not the decoder's
//             (family/stored_point.h; LirvanDask, LirvanKelo, Mavo)
//   routing   kCategoryName: the category when not built from kLidarName
//             (the PLY folders); kSelectionLink: selecting the track selects the render buffer
//             (LirvanDask, LirvanFenn, LirvanKelo); kRetrieveMs: time limit
//             of the corrections retrieval a new stream starts, 0 none (all
//             but LirvanSuvo and Mavo); accepts(data, length): a further
//             check before routing (none); startsStack(data, length):
//             whether the datagram may start a stack or only join one
//             (LirvanSuvo); onRouted(parser, data, length): a step once its
//             stack has it (LirvanIvra)
//   receive   kCheckOnSource: the source thread checks each datagram before
//             it is queued (Mavo's row); onStreamPacket(frb, data, length):
//             a receive-thread step before frame detection (LirvanDask);
//             kDropsLateByTime: by time the stream clip drops a packet older
//             than its newest (LirvanKelo); kRealTimeReceive: the receive
//             thread asks for real-time scheduling (LirvanKelo);
//             kFrameModulo: the live clip's frame ids wrap there (Mavo's row);
//             packetStart(data, length): where the recorded and filed
//             packet starts within a datagram (LirvanGavo)
//   captures  kEmbeddedReplyCommand: the Dorvo command of a calibration reply
//             carried as TCP payloads, -1 none (LirvanFenn, LirvanKelo);
//             kNamesFile: a file scan gives the render buffer the capture's
//             name (Mavo's row); kRecordsAccepted, kRecordsWhileNotLoading:
//             a stream records only the datagrams it accepts, and whether
//             also while not loading (Mavo's row)
//   names     kTrackName: the track's name before packets name it, null:
//             kLidarName (LirvanBelk, LirvanDask, LirvanFenn, LirvanKelo,
//             Mavo's row); kNameOnLaserChange: a run names the track only on
//             another laser count or an empty name (LirvanBelk, Mavo's row);
//             kRingName: the packet buffer's ring cast name, null: built
//             from kLidarName and kPacketBatch (LirvanSuvo)
//   sizes     kPacketBatch, kRows, kRowPoints: packets per producer step,
//             rows and points per row of the render buffer's rings
//             (LirvanBelk, LirvanFenn, LirvanIvra, LirvanSuvo, Mavo);
//             kSecondRingRows, ringSet(frb): a second ring set of that many
//             rows and which set a run fills, by the play mode (none yet)
//   steps     producerWindow(period): the window a playing cursor step reads
//             (Mavo's row); keptWindow(period): the span a view by time
//             keeps (Mavo's row); kClampWindowToTrack: a whole-window step
//             begins no earlier than the track's first clip (Mavo's row);
//             pushFrames(track, frb, cursor, append): the step while
//             playing by frame (LirvanFenn)
//   run       shown(frb, point): whether a filtered point is drawn
//             (LirvanFenn); channelRows(frb): the
//             channel-table rows the parser keeps (LirvanDask, LirvanIvra,
//             LirvanKelo); afterStatus(frb), beforeDecode(frb): around the
//             decode (the heads, LirvanFenn, LirvanIvra, Mavo; LirvanDask and
//             LirvanKelo their own afterStatus); kDecodeChunk: packets per
//             decode task (LirvanDask, LirvanFenn, LirvanKelo);
//             placePoint(frb, point): a shown point before it is drawn;
//             laserViewPoint(frb, point): a stored point as the laser view
//             shows it; LaserVertex, laserVertex(point, colour[, count]): its vertex
//             (FMCW); colourCount(frb): what field colours divide by, once
//             a run (LirvanFenn, LirvanGavo, LirvanHulo: the mirror count); afterRun(frb): after a run, unlocked (these three:
//             LirvanDask, LirvanFenn, LirvanIvra, LirvanKelo)
//   views     kChannelRows, channelCell(calibration, row, column),
//             setChannelEnabled(calibration, channel, on): the channel list
//             (the heads 64 rows, LirvanDask none, LirvanFenn, LirvanIvra,
//             LirvanKelo, Mavo); kMonitorRows, fillMonitor(calibration,
//             status, rows, capacity): the monitor (all but LirvanBelk)

#include "../specific_table_model.h"
#include "frame_input.h"
#include "frame_render_buffer.h"
#include "model_roles.h"
#include "point_store.h"
#include "vertex_rule.h"

#include <zelto/recognisers.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace zelto::nimbulo {

// The laser view's vertex with the run's colour count, where the traits'
// laserVertex takes one (a model's own two-argument form takes none).
template <class Traits, class Point, class = void>
struct LaserVertexTakesCount : std::false_type {};
template <class Traits, class Point>
struct LaserVertexTakesCount<
    Traits, Point, std::void_t<decltype(Traits::laserVertex(std::declval<const Point&>(), 0, 0))>>
    : std::true_type {};
template <class Traits, class Point>
auto laserVertexOf(const Point& p, int colour, int count)
{
    if constexpr (LaserVertexTakesCount<Traits, Point>::value)
        return Traits::laserVertex(p, colour, count);
    else
        return Traits::laserVertex(p, colour);
}

struct ModelTraitsDefaults {
    // The non-template base of the model's frame store: the plain one, or
    // one with a second role such as PcapCalibratedFrameRenderBufferBase.
    using FrameRenderBufferBase = PcapFrameRenderBufferBase;

    // Routing: whether selecting the track selects the render buffer, and
    // the time limit of the corrections retrieval a new stream starts (0 ms:
    // none). The retrieval runs on the retriever's own thread, so the window
    // and the stream's reception never wait for the sensor.
    // The stack's category, null: "Default<kLidarName>PcapCategory".
    static constexpr const char* kCategoryName = nullptr;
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
    // Where the packet a stream records and files starts within the
    // datagram: 0, or past a wrapper the sensor puts in front (LirvanGavo's
    // 0xA2 prefix), so recordings and the clip hold the bare packet.
    static std::uint32_t packetStart(const std::uint8_t*, std::uint32_t) { return 0; }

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
    // The span of rows a view by time keeps before the newest packet.
    static Duration keptWindow(Duration framePeriod) { return framePeriod; }
    // The track's name before any packet names it (null: kLidarName).
    static constexpr const char* kTrackName = nullptr;
    // The packet buffer's ring cast name (null: built from kLidarName and
    // kPacketBatch).
    static constexpr const char* kRingName = nullptr;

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
    // The laser view's vertex of a point with a return: the scene's XYZI,
    // unless a model's colours need a second value (LaserVertex = PointXYZIJ).
    using LaserVertex = PointXYZI;
    template <class Point>
    static PointXYZI laserVertex(const Point& p, int colour, int count = 0)
    {
        return {p.x, p.y, p.z, pointColour(p, colour, count)};
    }
    // What a field colour divides the field by, read from the stack's
    // corrections once per run (0: the point's own default).
    template <class Frb>
    static int colourCount(const Frb&)
    {
        return 0;
    }
    // A grid run's step after every packet was stored, the frame locked
    // (a filter over neighbouring cells, say).
    template <class Frb>
    static void afterGrid(Frb&)
    {
    }
    // Where the laser view shows a grid record the sink put at (row, slot).
    static int laserSlot(int, int slot) { return slot; }
    // Vertices of stored points and how the views tell drawn ones
    // (vertex_rule.h).
    using Vertices = ColourVertices;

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

// The name under which the packet buffer's meta-object cast answers with
// its ring base: the traits' kRingName, else
// "Ring<" kLidarName "PacketUnion," kPacketBatch ">".
template <class Traits>
const std::string& packetRingName()
{
    static const std::string name = Traits::kRingName ? std::string(Traits::kRingName)
                                                      : std::string("Ring<") + Traits::kLidarName + "PacketUnion," +
                                                            std::to_string(Traits::kPacketBatch) + ">";
    return name;
}

// The x, y, z and intensity a PCD line holds.
struct PcdPoint {
    float x, y, z;
    unsigned intensity;
};

} // namespace zelto::nimbulo
