#pragma once

#include "frame_input.h"
#include "frame_render_buffer_core.h"
#include "model_roles.h"
#include "parser.h"
#include "point_store.h"
#include "vertex_rule.h"
#include "../filter_model.h"

#include <Core/miscellany.h>

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <QSharedPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// The points sink runs once per slot inside the decoder's loop, inlined
// there (NIMBULO_INLINE_SINK): a record goes from the decoder's registers
// to its ring slots instead of through a copy on the stack.

namespace zelto::nimbulo {

// A model's decoder may write a packet's records straight into its row
// (role::DecodesInPlace in the traits' Roles):
//
//   template <class BlockDone>
//   static unsigned decodeInPlace(Calibration&, Status&, data, length, row,
//                                 Point* records, BlockDone&& done);
//
// writes every slot it decodes, kept or not, into records[0, n) of the
// packet's own row (`row` is its index in the batch, for what a model keeps
// per packet) and returns n (0: nothing decoded); it calls
// done(first, count) once records [first, first + count) are written, so the
// core draws them while they are still in cache. Slots from n to the row's
// end are cleared by the core. Models without it keep the sink form.

// How many of the n leading row times lie inside [lo, hi] (inside true) or
// outside it (false) before the first that does not. Eight at a time
// without a branch each: the eviction search reads a period's rows (21,600
// for LirvanSuvo) on the run's one thread.
inline std::size_t leadingTimes(const US* times, std::size_t n, std::uint64_t lo, std::uint64_t hi, bool inside)
{
    const auto holds = [&](const US& t) {
        const auto us = std::uint64_t(t.us);
        return ((us >= lo) & (us <= hi)) == inside;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        bool all = true;
        for (std::size_t k = 0; k < 8; ++k)
            all &= holds(times[i + k]);
        if (!all)
            break;
    }
    while (i < n && holds(times[i]))
        ++i;
    return i;
}

// A stack of one file per frame need not name a packet type.
struct NoFramePacket {};
template <class Traits, bool FileInput>
struct PacketOf {
    using type = typename Traits::Packet;
};
template <class Traits>
struct PacketOf<Traits, true> {
    using type = NoFramePacket;
};

// The parser run of one model in three parts: the input it reads (the
// producer's packet batch, or one file per frame), the decode step (the
// model's decoder, sink or in-place form, through the filter, colours and
// selection) and the point store it writes (rows per packet with eviction,
// a persistent grid addressed by scan position, or a grid emptied every
// run), each named by the model's traits (PointStore, Input).
//
// A run of a packet batch: the newest packet's status, the packets decoded
// in parallel into the store, the laser view of the newest packet, then
// the point table, the per-frame export and the monitor view. With the rows
// store every packet gets a row prepared in both rings, and the rows the
// view no longer shows are evicted (all of them by frame, those outside the
// kept window by time).
//
// Threads: a run holds the render buffer's frameMutex() while it writes the
// rings, the laser view, the status and the tables; the signals it emits
// and the CSV it writes follow once the mutex is released, so a slot
// connected directly may take the mutex.
template <class Traits, class PacketBuffer, class FrameRenderBuffer>
class PcapParserCore : public PcapParserBase {
    static constexpr bool kDecodesInPlace = RolesOf<Traits>::kDecodesInPlace;
    using Store = typename Traits::PointStore;
    using Input = typename Traits::Input;
    using Reduction = typename StoreReduction<Store>::type;
    static constexpr bool kGrid = kIsGridStore<Store>;
    static constexpr bool kCleared = IsClearedGrid<Store>::value;
    static constexpr bool kFileInput = std::is_same_v<Input, FilePerFrame>;
    using Storage = typename FrameRenderBuffer::Storage;
    using Stored = typename Storage::Stored;
    static constexpr bool kCompact = Storage::kCompact;
    static_assert(!kCompact || !kGrid, "a grid store keeps whole records");
    static_assert(std::is_same_v<Store, RowsPerPacket> || kGrid, "PointStore is RowsPerPacket or a grid store");
    static_assert(std::is_same_v<Input, PacketBatch> || kFileInput, "Input is PacketBatch or FilePerFrame");
    static_assert(!kGrid || !kDecodesInPlace, "a grid store takes the sink form: the sink names the cell");
    static_assert(!RolesOf<Traits>::kDecodesInPlaceByField || !kCompact,
                  "the in-place decoder that takes the packet's field writes whole records");
    static_assert(!kFileInput || kGrid, "a file per frame goes into a grid store");

public:
    using Packet = typename PacketOf<Traits, kFileInput>::type;
    using Point = typename Traits::Point;
    using LaserVertex = typename Traits::LaserVertex;

    explicit PcapParserCore(QObject* parent = nullptr)
        : PcapParserBase(parent), frb_(new FrameRenderBuffer(this))
    {
        if constexpr (kFileInput) {
            // A drawing setting changed: the frame on show is read again.
            const auto redraw = [this] { redraw_.store(true, std::memory_order_relaxed); };
            connect(frb_.data(), &PcapFrameRenderBufferBase::renderStateChanged, this, redraw, Qt::DirectConnection);
            connect(frb_->filterModel(), &FilterModel::filterEnabledChanged, this, redraw, Qt::DirectConnection);
            connect(frb_->filterModel(), &FilterModel::filterModeChanged, this, redraw, Qt::DirectConnection);
        }
    }

    PcapFrameRenderBufferBase* frameRenderBufferBase() override { return frb_.data(); }
    FrameRenderBuffer* frameRenderBuffer() const { return frb_.data(); }
    PacketBuffer* packetBuffer() const { return packets_; }
    void setPacketBuffer(PacketBuffer* buffer) { packets_ = buffer; }
    void setFramePath(const QString& path) override { framePath_ = path; }

    void operator()() override
    {
        if (takeSkip())
            return;
        FrameRenderBuffer& frb = *frb_;
        if constexpr (kFileInput)
            if (framePath_.isEmpty() || !frameFileChanged())
                return;
        bool tableChanged = false, monitorChanged = false, channelsChanged = false;
        PendingPointsExport pointsExport;
        // The echo model's signal waits for the mutex's release too.
        frb.echo().deferSignals();
        {
            std::lock_guard<std::mutex> lock(frb.frameMutex());
            frb.selectRingSet();
            std::uint64_t newestUs = 0;
            if constexpr (kFileInput) {
                channelsChanged = updateChannelRows(frb);
                readFrameFile(framePath_);
            } else {
                const Packet* newest = nullptr;
                if (packets_ && !packets_->empty()) {
                    const Packet& p = packets_->peek_back();
                    if (Traits::check(p.data, p.length) == 0) {
                        newest = &p;
                        Traits::readStatus(frb.status_, p.data, p.length);
                        Traits::afterStatus(frb);
                    }
                }
                channelsChanged = updateChannelRows(frb);
                const std::uint64_t stride = std::min<std::uint64_t>(
                    std::uint64_t(std::max(frb.pointsPerPacket(), 0)), FrameRenderBuffer::kRowPoints);
                if constexpr (kGrid)
                    newestUs = runGrid(newest, stride);
                else
                    newestUs = runRows(newest, stride);
            }

            tableChanged = frb.updateSpreadSheet();
            if (tableChanged && !kFileInput)
                pointsExport = frb.framePointsExport(newestUs);
            monitorChanged = frb.updateMonitorView();

            if (packets_)
                packets_->eff_clear();
        }
        if (channelsChanged)
            emit frb.channelModelChanged();
        frb.echo().emitDeferred();
        if (tableChanged)
            emit frb.spreadSheetModelChanged();
        if (monitorChanged)
            emit frb.monitorModelChanged();
        pointsExport.write();
        Traits::afterRun(frb);
        emit frb.vertexChanged();
    }

private:
    // Whether the channel table's row count changes; the change itself is
    // queued to the GUI thread, the caller emits once unlocked.
    bool updateChannelRows(FrameRenderBuffer& frb)
    {
        const int lasers = Traits::channelRows(frb);
        if (auto* channels = qobject_cast<SelectionTableModel*>(frb.channelModel_ptr()))
            if (channels->rowCount() != lasers) {
                // Views watch the model from the GUI thread: change it there.
                QMetaObject::invokeMethod(
                    channels,
                    [channels, lasers] {
                        channels->setRowCount(lasers);
                        channels->refresh();
                    },
                    Qt::QueuedConnection);
                return true;
            }
        return false;
    }

    // The rows store's run (frame locked); returns the batch's newest time.
    // The work once a row (its header, the reset of a departed row) is the
    // decode tasks'; this thread only scans times, which keeps the run's
    // serial part small beside the decode of small packets.
    std::uint64_t runRows(const Packet* newest, std::uint64_t stride)
    {
        FrameRenderBuffer& frb = *frb_;
        auto& vertices = frb.vertexRing();
        auto& points = frb.pointRing();
        // The producer keeps a batch within the rows; packets past them
        // would get none.
        const std::uint64_t n = std::min<std::uint64_t>(packets_ ? packets_->size() : 0, vertices.rows());
        const bool byFrame = frb.playByFrame();
        departed_ = Departed{};
        // By frame every run replaces the whole view: the old rows go
        // first, so the new ones take the same storage rows again (from
        // row 0: those below n are rewritten whole).
        if (byFrame) {
            if (vertices.stride() == stride)
                departed_ = Departed{vertices.row_of(0), vertices.size(), vertices.span()};
            popRows(vertices.size());
            vertices.rewind();
            points.rewind();
        }
        // Whether packet k of the batch has row k, as the producer numbers
        // them: each task then writes its own row's time.
        TimeScan times;
        if (n > 0)
            times = scanBatchTimes();
        const bool ordered = times.ordered;
        const std::uint64_t minUs = n > 0 ? times.minUs : 0, maxUs = times.maxUs;
        const std::uint64_t threshold =
            maxUs -
            std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Traits::keptWindow(frb.framePeriod())).count());
        const auto kept = [&](std::uint64_t us) { return us >= threshold && us <= maxUs; };

        // By time: the rows that duplicate the batch's time range at the
        // front leave, then those outside the last frame period. The old
        // ones leave before the batch joins, so the batch takes their
        // storage rows and the rings wrap within about one window of rows
        // rather than two. Which rows leave follows from the row times
        // alone; the decode tasks reset those the batch does not cover.
        bool allOldLeave = true;
        if (!byFrame && vertices.stride() == stride) {
            const std::uint64_t old = vertices.size();
            std::uint64_t leaving = oldRowsWhile(0, old, minUs, maxUs, true);
            leaving = oldRowsWhile(leaving, old, threshold, maxUs, false);
            allOldLeave = leaving == old;
            if (leaving > 0)
                departed_ = Departed{vertices.row_of(0), leaving, vertices.span()};
            popRows(leaving);
            // A span that grows moves rows: reset the departed ones first.
            if (vertices.size() + n > vertices.span()) {
                for (std::uint64_t e = 0; e < departed_.count; ++e)
                    resetRow(departed_.row(e), stride);
                departed_ = Departed{};
            }
        }
        vertices.prepare_emplace_back(n, stride);
        points.prepare_emplace_back(n, stride);
        // Each batch row is written whole by its own task: a departed row
        // under the batch needs no reset (and must get none).
        batchStart_ = vertices.back_row_of(0);
        batchRows_ = n;
        headersInTasks_ = ordered;
        if (n > 0 && !ordered)
            for (const Packet& p : packets_->ring())
                if (p.index >= 0 && std::uint64_t(p.index) < n)
                    vertices.emplace_back_at(std::uint64_t(p.index),
                                             US{std::int64_t(toUs(p.time.time_since_epoch()))});

        std::uint64_t newEvicted = 0;
        if (!byFrame && allOldLeave) {
            if (ordered) {
                auto p = packets_->ring().begin();
                while (newEvicted < n && !kept(std::uint64_t(toUs((p + std::int64_t(newEvicted))->time.time_since_epoch()))))
                    ++newEvicted;
            } else {
                while (newEvicted < n && !kept(std::uint64_t(vertices.header_of_row(vertices.back_row_of(newEvicted)).us)))
                    ++newEvicted;
            }
        }

        Traits::beforeDecode(frb);
        if (n > 0)
            decodeBatch(stride, newEvicted);
        else
            for (std::uint64_t e = 0; e < departed_.count; ++e)
                resetRow(departed_.row(e), stride);
        if (newest)
            fillLaserView(*newest, stride);

        vertices.finish_emplace_back();
        points.finish_emplace_back();
        popRows(newEvicted);
        return maxUs;
    }

    // The batch's oldest and newest times, and whether packet k has row k.
    struct TimeScan {
        std::uint64_t minUs = ~std::uint64_t(0), maxUs = 0;
        bool ordered = true;
    };
    void scanTimes(std::uint64_t from, std::uint64_t to, TimeScan& scan) const
    {
        auto p = packets_->ring().begin() + std::int64_t(from);
        for (std::uint64_t k = from; k < to; ++k, ++p) {
            const auto us = std::uint64_t(toUs(p->time.time_since_epoch()));
            scan.minUs = std::min(scan.minUs, us);
            scan.maxUs = std::max(scan.maxUs, us);
            scan.ordered &= p->index == std::int32_t(k);
        }
    }
    // A long batch (a period of a fast sensor) is read by the workers: on
    // this thread alone its packets' headers were most of the run's serial
    // part.
    static constexpr std::uint64_t kTimeScanPiece = 2048;
    TimeScan scanBatchTimes()
    {
        const std::uint64_t size = packets_->size();
        TimeScan all;
        if (size < 4 * kTimeScanPiece) {
            scanTimes(0, size, all);
            return all;
        }
        const std::size_t pieces = std::size_t((size + kTimeScanPiece - 1) / kTimeScanPiece);
        if (timeScans_.size() < pieces)
            timeScans_.resize(pieces);
        global_executor().parallel_for(0, std::size_t(size), std::size_t(kTimeScanPiece),
                                       [&](std::size_t b, std::size_t e) {
                                           TimeScan& piece = timeScans_[b / kTimeScanPiece];
                                           piece = TimeScan{};
                                           scanTimes(b, e, piece);
                                       });
        for (std::size_t k = 0; k < pieces; ++k) {
            all.minUs = std::min(all.minUs, timeScans_[k].minUs);
            all.maxUs = std::max(all.maxUs, timeScans_[k].maxUs);
            all.ordered &= timeScans_[k].ordered;
        }
        return all;
    }

    // The first old row from `from` on (of `count`) whose time is not inside
    // [lo, hi] (inside true) or not outside it (false): along the headers'
    // storage, which wraps at the span.
    std::uint64_t oldRowsWhile(std::uint64_t from, std::uint64_t count, std::uint64_t lo, std::uint64_t hi,
                               bool inside) const
    {
        const auto& vertices = frb_->vertexRing();
        std::uint64_t i = from;
        while (i < count) {
            const std::uint64_t row = vertices.row_of(i);
            const std::uint64_t run = std::min(count - i, vertices.span() - row);
            const std::uint64_t same = leadingTimes(&vertices.header_of_row(row), std::size_t(run), lo, hi, inside);
            i += same;
            if (same < run)
                break;
        }
        return i;
    }

    // Whether a storage row lies under the open batch.
    bool underBatch(std::uint64_t row) const
    {
        const std::uint64_t span = frb_->vertexRing().span();
        return (row >= batchStart_ ? row - batchStart_ : row + span - batchStart_) < batchRows_;
    }

    // Drops the oldest rows of both rings, already reset.
    void popRows(std::uint64_t count)
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        count = std::min(count, vertices.size());
        vertices.drop_front(count);
        points.drop_front(std::min(count, points.size()));
    }

    // A row that left the view: nothing to draw, nothing selected.
    void resetRow(std::uint64_t row, std::uint64_t stride)
    {
        PointXYZIJ* v = frb_->vertexRing().row_elements(row);
        Stored* p = frb_->pointRing().row_elements(row);
        for (std::uint64_t j = 0; j < stride; ++j) {
            v[j] = PointXYZIJ{};
            p[j].selected = 0;
        }
    }

    // The decode step's view of the render buffer for one run: the vertex
    // of a decoded record through the filter, colours and selection. The
    // record may be moved by the model and gets its selection mark; one
    // that is not drawn keeps its slot's position (rows, which start
    // cleared) or empties it (`Erase`: in place, and grid cells).
    struct DecodeStep {
        FrameRenderBuffer& frb;
        const FilterModel& filter;
        const int colour, splitColour, colourCount;
        const bool select;
        const QMatrix4x4 box;

        explicit DecodeStep(FrameRenderBuffer& f)
            : frb(f), filter(f.filter()), colour(f.colorMode()), splitColour(f.colorModeSplitWindow()),
              colourCount(Traits::colourCount(f)), select(f.selectEnabled()), box(f.selectionMatrix())
        {
        }

        template <bool Erase>
        NIMBULO_INLINE_SINK void draw(PointXYZIJ& v, Point& p) const
        {
            using Vertices = typename Traits::Vertices;
            if (!Traits::isPoint(p) || filter.filterProcess(p) || !Traits::shown(frb, p)) {
                // A compact record's place is its vertex's, drawn or not.
                if constexpr (kCompact)
                    v = PointXYZIJ{p.x, p.y, p.z};
                else if constexpr (Erase)
                    v = PointXYZIJ{};
                Vertices::hide(v, p);
            } else {
                Traits::placePoint(frb, p);
                v = shownVertex<Vertices>(p, colour, splitColour, colourCount);
                if (select && insideSelection(box, p.x, p.y, p.z)) {
                    Vertices::select(v);
                    p.selected = 1;
                }
            }
        }
    };

    // Every packet decoded into its row, one task each; each task also
    // resets its share of the rows that leave the view, and its own row
    // when that is among the first `newEvicted` of the batch.
    void decodeBatch(std::uint64_t stride, std::uint64_t newEvicted)
    {
        FrameRenderBuffer& frb = *frb_;
        auto& vertices = frb.vertexRing();
        auto& points = frb.pointRing();
        const DecodeStep step(frb);
        const std::uint64_t n = std::min<std::uint64_t>(packets_->size(), vertices.rows());
        auto first = packets_->ring().begin();

        global_executor().parallel_for_each_index(0, std::size_t(n), Traits::kDecodeChunk, [&](std::size_t k) {
            for (std::uint64_t e = k; e < departed_.count; e += n) {
                const std::uint64_t departed = departed_.row(e);
                if (!underBatch(departed))
                    resetRow(departed, stride);
            }
            const Packet& packet = *(first + std::int64_t(k));
            if (packet.index < 0 || std::uint64_t(packet.index) >= n)
                return;
            const auto row = std::uint64_t(packet.index);
            if (headersInTasks_)
                vertices.emplace_back_at(row, US{std::int64_t(toUs(packet.time.time_since_epoch()))});
            PointXYZIJ* const vertexRow = vertices.row_elements(vertices.back_row_of(row));
            Stored* const pointRow = points.row_elements(points.back_row_of(row));
            const bool decodes = Traits::check(packet.data, packet.length) == 0 &&
                                 Traits::pointsIn(packet.data, packet.length) <= stride; // else larger than the rows
            struct ResetIfEvicted {
                PcapParserCore* self;
                std::uint64_t row, stride;
                bool evicted;
                ~ResetIfEvicted()
                {
                    if (evicted)
                        self->resetRow(self->frb_->vertexRing().back_row_of(row), stride);
                }
            } resetAfter{this, row, stride, row < newEvicted};
            if constexpr (kDecodesInPlace) {
                // The decoder writes each record where it belongs; only the
                // slots it leaves are cleared. A compact store takes the
                // records from a row of whole ones that stays in cache.
                std::uint64_t written = 0;
                if (decodes) {
                    if constexpr (kCompact) {
                        // Left uninitialised: the decoder writes every record
                        // before it is drawn.
                        alignas(Point) unsigned char whole[sizeof(Point) * FrameRenderBuffer::kRowPoints];
                        Point* const records = reinterpret_cast<Point*>(whole);
                        if constexpr (Storage::kDecoderStores) {
                            // The decoder writes the stored records too: the
                            // draw only marks the selected.
                            written = Traits::decodeStoredInPlace(
                                frb.calibration, frb.status_, packet.data, packet.length, std::uint32_t(row), records,
                                pointRow, [&](unsigned first, unsigned count) NIMBULO_INLINE_SINK {
                                    const std::uint64_t end =
                                        std::min<std::uint64_t>(std::uint64_t(first) + count, stride);
                                    for (std::uint64_t s = first; s < end; ++s) {
                                        step.template draw<true>(vertexRow[s], records[s]);
                                        if (records[s].selected)
                                            pointRow[s].selected = 1;
                                    }
                                });
                        } else {
                            written = Traits::decodeInPlace(
                                frb.calibration, frb.status_, packet.data, packet.length, std::uint32_t(row), records,
                                [&](unsigned first, unsigned count) NIMBULO_INLINE_SINK {
                                    const std::uint64_t end =
                                        std::min<std::uint64_t>(std::uint64_t(first) + count, stride);
                                    for (std::uint64_t s = first; s < end; ++s) {
                                        step.template draw<true>(vertexRow[s], records[s]);
                                        pointRow[s] = Storage::store(records[s]);
                                    }
                                });
                        }
                    } else {
                        const auto drawn = [&](unsigned first, unsigned count) NIMBULO_INLINE_SINK {
                            const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(first) + count, stride);
                            for (std::uint64_t s = first; s < end; ++s)
                                step.template draw<true>(vertexRow[s], pointRow[s]);
                        };
                        // A packet keeps the field its loader gave it.
                        if constexpr (RolesOf<Traits>::kDecodesInPlaceByField)
                            written = Traits::decodeInPlace(frb.calibration, frb.status_, packet.data, packet.length,
                                                            std::uint32_t(row), int(packet.field), pointRow, drawn);
                        else
                            written = Traits::decodeInPlace(frb.calibration, frb.status_, packet.data, packet.length,
                                                            std::uint32_t(row), pointRow, drawn);
                    }
                    written = std::min<std::uint64_t>(written, stride);
                }
                std::fill(vertexRow + written, vertexRow + stride, PointXYZIJ{});
                std::fill(pointRow + written, pointRow + stride, Stored{});
            } else {
                // A row that this packet does not fill whole must not keep the
                // points of an older frame.
                std::fill(vertexRow, vertexRow + stride, PointXYZIJ{});
                std::fill(pointRow, pointRow + stride, Stored{});
                if (!decodes)
                    return;
                const auto sink = [&](int r, int slot, Point p) NIMBULO_INLINE_SINK {
                    if (r < 0 || std::uint64_t(r) >= n || slot < 0 || std::uint64_t(slot) >= stride)
                        return;
                    if (std::uint64_t(r) == row) {
                        step.template draw<false>(vertexRow[slot], p);
                        pointRow[slot] = Storage::store(p);
                        return;
                    }
                    PointXYZIJ& v = vertices.peek_back_at(std::uint64_t(r), std::uint64_t(slot));
                    step.template draw<false>(v, p);
                    points.peek_back_at(std::uint64_t(r), std::uint64_t(slot)) = Storage::store(p);
                };
                // A packet keeps the field its loader gave it, whatever the
                // windows are now.
                if constexpr (RolesOf<Traits>::kMirrorFields)
                    Traits::decode(frb.calibration, frb.status_, packet.data, packet.length, std::uint32_t(row),
                                   int(packet.field), sink);
                else
                    Traits::decode(frb.calibration, frb.status_, packet.data, packet.length, std::uint32_t(row),
                                   sink);
            }
        });
    }

    // The laser view shows the newest packet unfiltered: its row was just
    // decoded, so it is read back rather than decoded again.
    void fillLaserView(const Packet& newest, std::uint64_t stride)
    {
        FrameRenderBuffer& frb = *frb_;
        auto& view = frb.laserView();
        auto& points = frb.pointRing();
        if (newest.index < 0 || std::uint64_t(newest.index) >= std::min<std::uint64_t>(packets_->size(), points.rows()))
            return;
        const auto row = std::uint64_t(newest.index);
        const int colour = frb.colorMode();
        const int count = Traits::colourCount(frb);
        const std::uint64_t shown =
            std::min<std::uint64_t>({Traits::pointsIn(newest.data, newest.length), stride, view.size()});
        auto& vertices = frb.vertexRing();
        for (std::uint64_t j = 0; j < shown; ++j) {
            decltype(auto) record = Storage::load(points.peek_back_at(row, j), vertices.peek_back_at(row, j));
            const Point& p = Traits::laserViewPoint(frb, record);
            view[j] = Traits::isPoint(p) ? laserVertexOf<Traits>(p, colour, count) : LaserVertex{};
        }
        clearLaserViewFrom(shown);
    }

    // A smaller packet after a larger one leaves none of the larger's
    // points; a packet without points (a status) leaves the view as it was.
    void clearLaserViewFrom(std::uint64_t shown)
    {
        auto& view = frb_->laserView();
        if (shown > 0)
            for (std::uint64_t j = shown; j < view.size(); ++j)
                view[j] = LaserVertex{};
    }

    // A grid store's layout: every row of both rings at the run's width,
    // kept from run to run while the width stays; true when laid out anew.
    bool layoutGrid(std::uint64_t stride)
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        const std::uint64_t rows = vertices.rows();
        if (vertices.size() == rows && vertices.stride() == stride && points.size() == rows)
            return false;
        emptyGrid();
        appendGridRows(rows, stride);
        return true;
    }

    // Both rings emptied, their cells reset, to start again at their first row.
    void emptyGrid()
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        while (!vertices.empty())
            frb_->popFrontRow();
        while (!points.empty())
            points.pop_front();
        vertices.rewind();
        points.rewind();
    }
    void appendGridRows(std::uint64_t rows, std::uint64_t stride)
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        vertices.prepare_emplace_back(rows, stride);
        points.prepare_emplace_back(rows, stride);
        vertices.finish_emplace_back();
        points.finish_emplace_back();
    }

    // Empties every cell from `firstCell` on, shared out by cells: a grid of
    // few long rows (FMCW's 8) would leave a chunk of rows to one worker.
    void clearGrid(std::uint64_t stride, std::uint64_t firstCell = 0)
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        const std::uint64_t cells = vertices.size() * stride;
        if (firstCell >= cells)
            return;
        const std::size_t pieces = std::size_t((cells - firstCell + kClearCells - 1) / kClearCells);
        global_executor().parallel_for_each_index(0, pieces, 1, [&](std::size_t piece) {
            std::uint64_t cell = firstCell + piece * kClearCells;
            const std::uint64_t end = std::min(cells, cell + kClearCells);
            while (cell < end) {
                const std::uint64_t r = cell / stride, from = cell - r * stride;
                const std::uint64_t to = std::min<std::uint64_t>(stride, from + (end - cell));
                PointXYZIJ* v = vertices.row_elements(vertices.row_of(r));
                Point* p = points.row_elements(points.row_of(r));
                std::fill(v + from, v + to, PointXYZIJ{});
                std::fill(p + from, p + to, Point{});
                cell += to - from;
            }
        });
    }

    // Which cells of a cleared grid the last run wrote: a run empties those
    // it does not write again rather than every cell first. A 5.2 frame
    // writes a fifth of FMCW's 320,000 cells, a scan the same positions
    // frame after frame, and emptying them all cost a fifth of a run that
    // more threads hardly shortened (it only moves memory). A cell's lock
    // flag, once free, keeps the mark of the run that wrote the cell last, 0
    // once empty; runs alternate marks 1 and 2, so after a run every mark is
    // 0 or its own.
    class WrittenCells {
    public:
        // Starts a run's marks; false when the flags no longer match the
        // cells (another ring set): the run then empties every cell.
        bool next(const void* grid)
        {
            const bool kept = grid == grid_;
            grid_ = grid;
            run_ = run_ == 1 ? 2 : 1;
            return kept;
        }
        std::uint8_t mark() const { return run_; }
        // Calls empty(i) for each flag in [from, to) of `flags` that the last
        // run left and this one did not, and forgets it. Called once the
        // run's writers are done.
        template <class Empty>
        void sweep(std::atomic<std::uint8_t>* flags, std::uint64_t from, std::uint64_t to, Empty&& empty) const
        {
            static_assert(sizeof(std::atomic<std::uint8_t>) == 1, "a flag is one byte");
            const unsigned char last = run_ == 1 ? 2 : 1;
            const auto* const bytes = reinterpret_cast<const unsigned char*>(flags);
            const unsigned char* m = bytes + from;
            const unsigned char* const end = bytes + to;
            while (m < end) {
                m = static_cast<const unsigned char*>(std::memchr(m, last, std::size_t(end - m)));
                if (!m)
                    break;
                const auto i = std::uint64_t(m - bytes);
                flags[i].store(0, std::memory_order_relaxed);
                empty(i);
                ++m;
            }
        }

    private:
        const void* grid_ = nullptr;
        std::uint8_t run_ = 1;
    };

    // Empties the cells of a cleared grid that the run did not write and
    // the last one did, shared out by cells like clearGrid.
    void clearUnwrittenCells(std::uint64_t stride)
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        const std::uint64_t cells = vertices.size() * stride;
        const std::size_t pieces = std::size_t((cells + kClearCells - 1) / kClearCells);
        global_executor().parallel_for_each_index(0, pieces, 1, [&](std::size_t piece) {
            std::uint64_t cell = piece * kClearCells;
            const std::uint64_t end = std::min(cells, cell + kClearCells);
            while (cell < end) {
                const std::uint64_t r = cell / stride, from = cell - r * stride;
                const std::uint64_t to = std::min<std::uint64_t>(stride, from + (end - cell));
                const std::uint64_t row = vertices.row_of(r);
                PointXYZIJ* v = vertices.row_elements(row);
                Point* p = points.row_elements(points.row_of(r));
                written_.sweep(cellLocks_.flags() + row * stride, from, to, [&](std::uint64_t slot) {
                    v[slot] = PointXYZIJ{};
                    p[slot] = Point{};
                });
                cell += to - from;
            }
        });
    }

    // Cells written by two packets of one run end with either one's point
    // whole: a writer holds its cell's flag while it writes. A flag a cell:
    // flags shared among cells put every worker on the same few cache lines,
    // and a worker spinning on a holder the scheduler put aside waits out
    // its whole slice.
    class CellLocks {
    public:
        // True when the flags were made anew (all 0).
        bool cover(std::uint64_t cells)
        {
            if (cells <= size_)
                return false;
            flags_ = std::make_unique<std::atomic<std::uint8_t>[]>(std::size_t(cells));
            size_ = cells;
            return true;
        }
        void lock(std::uint64_t cell)
        {
            std::atomic<std::uint8_t>& f = flags_[std::size_t(cell)];
            while (f.exchange(kHeld, std::memory_order_acquire) == kHeld)
                while (f.load(std::memory_order_relaxed) == kHeld)
                    std::this_thread::yield();
        }
        // A free flag keeps `mark` (WrittenCells' for a cleared grid).
        void unlock(std::uint64_t cell, std::uint8_t mark = 0)
        {
            flags_[std::size_t(cell)].store(mark, std::memory_order_release);
        }
        std::atomic<std::uint8_t>* flags() { return flags_.get(); }
        void forget(std::uint64_t cells)
        {
            for (std::uint64_t i = 0; i < cells; ++i)
                flags_[std::size_t(i)].store(0, std::memory_order_relaxed);
        }

    private:
        static constexpr std::uint8_t kHeld = 0x80;
        std::unique_ptr<std::atomic<std::uint8_t>[]> flags_;
        std::uint64_t size_ = 0;
    };

    // Stores one decoded record at cell (r, slot) of the grid; false when the
    // address lies outside it.
    // `Shared`: decode tasks may write the same cell at once (a file's
    // frame is read on one thread and takes no lock).
    template <bool Shared = true>
    NIMBULO_INLINE_SINK bool storeCell(const DecodeStep& step, int r, int slot, Point& p, std::uint64_t stride)
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        if (r < 0 || std::uint64_t(r) >= vertices.rows() || slot < 0 || std::uint64_t(slot) >= stride)
            return false;
        const std::uint64_t row = vertices.row_of(std::uint64_t(r));
        const std::uint64_t cell = row * stride + std::uint64_t(slot);
        PointXYZIJ v;
        step.template draw<true>(v, p);
        if constexpr (Shared)
            cellLocks_.lock(cell);
        vertices.row_elements(row)[slot] = v;
        points.row_elements(points.row_of(std::uint64_t(r)))[slot] = p;
        if constexpr (Shared)
            cellLocks_.unlock(cell, kCleared ? written_.mark() : 0);
        return true;
    }

    // A grid store's run (frame locked); returns the batch's newest time.
    std::uint64_t runGrid(const Packet* newest, std::uint64_t stride)
    {
        FrameRenderBuffer& frb = *frb_;
        const std::uint64_t n = packets_ ? packets_->size() : 0;
        std::uint64_t maxUs = 0;
        if (n > 0)
            for (const Packet& p : packets_->ring())
                maxUs = std::max(maxUs, std::uint64_t(toUs(p.time.time_since_epoch())));
        if (stride == 0)
            return maxUs;
        const bool laidOut = layoutGrid(stride);
        const std::uint64_t cells = frb.vertexRing().rows() * stride;
        const bool newFlags = cellLocks_.cover(cells);
        if constexpr (kCleared)
            if (!written_.next(&frb.vertexRing()) || laidOut || newFlags) {
                clearGrid(stride);
                cellLocks_.forget(cells);
            }
        Traits::beforeDecode(frb);
        if (n > 0) {
            const DecodeStep step(frb);
            auto first = packets_->ring().begin();
            global_executor().parallel_for_each_index(0, std::size_t(n), Traits::kDecodeChunk, [&](std::size_t k) {
                const Packet& packet = *(first + std::int64_t(k));
                Reduction& reduction = reductions_[k];
                reduction = Reduction{};
                if (Traits::check(packet.data, packet.length) != 0)
                    return;
                Traits::decode(frb.calibration, frb.status_, packet.data, packet.length, std::uint32_t(k),
                               [&](int r, int slot, Point p) NIMBULO_INLINE_SINK {
                                   if (storeCell(step, r, slot, p, stride))
                                       reduction.add(p);
                               });
            });
            Reduction all{};
            for (std::uint64_t k = 0; k < n; ++k)
                all.merge(reductions_[k]);
            all.publish(frb);
        } else {
            Reduction{}.publish(frb);
        }
        if constexpr (kCleared)
            clearUnwrittenCells(stride);
        Traits::afterGrid(frb);
        if (newest)
            decodeLaserView(*newest, stride);
        return maxUs;
    }

    // The grid keeps no row per packet: the newest packet is decoded once
    // more for the laser view, by slot.
    void decodeLaserView(const Packet& newest, std::uint64_t stride)
    {
        FrameRenderBuffer& frb = *frb_;
        auto& view = frb.laserView();
        const int colour = frb.colorMode();
        const int count = Traits::colourCount(frb);
        const std::uint64_t shown =
            std::min<std::uint64_t>({Traits::pointsIn(newest.data, newest.length), stride, view.size()});
        Traits::decode(frb.calibration, frb.status_, newest.data, newest.length, 0,
                       [&](int r, int cell, Point p) NIMBULO_INLINE_SINK {
                           const int slot = Traits::laserSlot(r, cell);
                           if (slot < 0 || std::uint64_t(slot) >= shown)
                               return;
                           const Point& q = Traits::laserViewPoint(frb, p);
                           view[std::size_t(slot)] =
                               Traits::isPoint(q) ? laserVertexOf<Traits>(q, colour, count) : LaserVertex{};
                       });
        clearLaserViewFrom(shown);
    }

    // Whether the frame's file is another than the one drawn, or changed on
    // disk, or a setting asks for it again: a paused timeline's ticks hand
    // the same file, and reading it each time would redo the same frame.
    bool frameFileChanged()
    {
        const QFileInfo info(framePath_);
        const qint64 size = info.size();
        const QDateTime modified = info.lastModified();
        const bool again = redraw_.exchange(false, std::memory_order_relaxed);
        if (!again && framePath_ == drawnPath_ && size == drawnSize_ && modified == drawnModified_)
            return false;
        drawnPath_ = framePath_;
        drawnSize_ = size;
        drawnModified_ = modified;
        return true;
    }

    // One file's points into the grid, in file order, on this thread.
    void readFrameFile(const QString& path)
    {
        FrameRenderBuffer& frb = *frb_;
        constexpr std::uint64_t stride = FrameRenderBuffer::kRowPoints;
        const std::uint64_t cells = frb.vertexRing().rows() * stride;
        extendFileGrid(stride, 0);
        std::uint64_t laidOut = frb.vertexRing().size() * stride;
        Traits::beforeDecode(frb);
        const DecodeStep step(frb);
        Reduction reduction{};
        // The file's points replace their cells whole, in order: only the
        // cells past them are emptied.
        std::uint64_t written = 0;
        Traits::readFrame(path, frb.calibration, [&](std::uint64_t i, Point p) NIMBULO_INLINE_SINK {
            if (i >= laidOut && i < cells) {
                extendFileGrid(stride, i + 1);
                laidOut = frb.vertexRing().size() * stride;
            }
            if (i < laidOut && storeCell<false>(step, int(i / stride), int(i % stride), p, stride)) {
                reduction.add(p);
                written = std::max(written, i + 1);
            }
        });
        clearGrid(stride, written);
        reduction.publish(frb);
    }

    // A file frame's grid holds the rows the largest frame so far needed
    // (and a quarter more), not all of them: the rings' storage is touched,
    // copied to the view and drawn only that far. `cells` more grows it.
    void extendFileGrid(std::uint64_t stride, std::uint64_t cells)
    {
        auto& vertices = frb_->vertexRing();
        if (vertices.stride() != stride || frb_->pointRing().size() != vertices.size())
            emptyGrid();
        const std::uint64_t have = vertices.size();
        const std::uint64_t need = std::min(vertices.rows(), (cells + stride - 1) / stride);
        if (need <= have && vertices.stride() == stride)
            return;
        const std::uint64_t grown = need <= have ? have : std::min(vertices.rows(), std::max(need, have + have / 4));
        appendGridRows(grown - have, stride);
    }

    static constexpr std::uint64_t kClearCells = std::uint64_t(1) << 14;

    PacketBuffer* packets_ = nullptr;
    QSharedPointer<FrameRenderBuffer> frb_;
    QString framePath_; // the frame's file, with a file per frame
    // The file drawn last and how it was then; a redraw asked for.
    QString drawnPath_;
    qint64 drawnSize_ = -1;
    QDateTime drawnModified_;
    std::atomic<bool> redraw_{false};
    // The storage rows that leave the view in this run: `count` rows from
    // `first`, wrapping at the span they had (the batch may widen it).
    struct Departed {
        std::uint64_t first = 0, count = 0, span = 1;
        std::uint64_t row(std::uint64_t e) const
        {
            const std::uint64_t r = first + e;
            return r < span ? r : r - span;
        }
    };
    Departed departed_;
    // The run's batch: its first storage row, its rows, and whether its
    // tasks write the rows' times.
    std::uint64_t batchStart_ = 0, batchRows_ = 0;
    bool headersInTasks_ = false;
    // The pieces of a long batch's time scan; grown, never shrunk.
    std::vector<TimeScan> timeScans_;
    // A grid run's accumulators, one per packet task; allocated once.
    std::vector<Reduction> reductions_ = std::vector<Reduction>(kGrid ? Traits::kPacketBatch : 0);
    CellLocks cellLocks_;
    WrittenCells written_;
};

} // namespace zelto::nimbulo
