#pragma once

#include "frame_render_buffer_core.h"
#include "model_roles.h"
#include "parser.h"

#include <Core/miscellany.h>

#include <QMetaObject>
#include <QSharedPointer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

// The points sink runs once per slot inside the decoder's loop: inlined
// there, a record goes from the decoder's registers to its ring slots
// instead of through a copy on the stack.
#if defined(__GNUC__)
#define NIMBULO_INLINE_SINK __attribute__((always_inline))
#else
#define NIMBULO_INLINE_SINK
#endif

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

// The decode step of one model. A run takes the producer's batch: the
// newest packet's status, one row per packet prepared in both rings, the
// packets decoded in parallel through the filter, colours and selection,
// the laser view from the newest packet's row, then the eviction of rows
// the view no longer shows (all of them by frame, those outside the last
// frame period by time), the point table, the per-frame export and the
// monitor view.
template <class Traits, class PacketBuffer, class FrameRenderBuffer>
class PcapParserCore : public PcapParserBase {
    static constexpr bool kDecodesInPlace = RolesOf<Traits>::kDecodesInPlace;

public:
    using Packet = typename Traits::Packet;
    using Point = typename Traits::Point;

    explicit PcapParserCore(QObject* parent = nullptr)
        : PcapParserBase(parent), frb_(new FrameRenderBuffer(this))
    {
    }

    PcapFrameRenderBufferBase* frameRenderBufferBase() override { return frb_.data(); }
    FrameRenderBuffer* frameRenderBuffer() const { return frb_.data(); }
    PacketBuffer* packetBuffer() const { return packets_; }
    void setPacketBuffer(PacketBuffer* buffer) { packets_ = buffer; }

    void operator()() override
    {
        if (takeSkip())
            return;
        FrameRenderBuffer& frb = *frb_;
        bool tableChanged = false, monitorChanged = false;
        {
            std::lock_guard<std::mutex> lock(frb.frameMutex());
            frb.selectRingSet();
            auto& vertices = frb.vertexRing();
            auto& points = frb.pointRing();

            const Packet* newest = nullptr;
            if (packets_ && !packets_->empty()) {
                const Packet& p = packets_->peek_back();
                if (Traits::check(p.data, p.length) == 0) {
                    newest = &p;
                    Traits::readStatus(frb.status_, p.data, p.length);
                    Traits::afterStatus(frb);
                }
            }

            updateChannelRows(frb);

            const std::uint64_t stride = std::min<std::uint64_t>(std::uint64_t(std::max(frb.pointsPerPacket(), 0)),
                                                                 FrameRenderBuffer::kRowPoints);
            // The producer keeps a batch within the rows; packets past them
            // would get none.
            const std::uint64_t n = std::min<std::uint64_t>(packets_ ? packets_->size() : 0, vertices.rows());
            const bool byFrame = frb.playByFrame();
            // By frame every run replaces the whole view: the old rows go
            // first, so the new ones take the same storage rows again.
            evictedRows_.clear();
            if (byFrame) {
                const bool sameStride = vertices.stride() == stride;
                for (std::uint64_t i = 0; i < vertices.size(); ++i)
                    if (sameStride && vertices.row_of(i) >= n)
                        evictedRows_.push_back(vertices.row_of(i));
                popRows(vertices.size());
                vertices.rewind();
                points.rewind();
            }
            vertices.prepare_emplace_back(n, stride);
            points.prepare_emplace_back(n, stride);

            std::uint64_t minUs = 0, maxUs = 0;
            if (n > 0) {
                minUs = std::uint64_t(toUs(packets_->peek_front().time.time_since_epoch()));
                for (const Packet& p : packets_->ring()) {
                    const auto us = std::uint64_t(toUs(p.time.time_since_epoch()));
                    if (p.index >= 0 && std::uint64_t(p.index) < n)
                        vertices.emplace_back_at(std::uint64_t(p.index), US{std::int64_t(us)});
                    minUs = std::min(minUs, us);
                    maxUs = std::max(maxUs, us);
                }
            }
            const std::uint64_t threshold =
                maxUs -
                std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Traits::keptWindow(frb.framePeriod())).count());

            // By time: the rows that duplicate the batch's time range at the
            // front go before the batch joins, then those outside the last
            // frame period. Which rows those are follows from the row times
            // alone, so the decode tasks reset them while they run.
            std::uint64_t frontEvicted = 0, periodEvicted = 0, newEvicted = 0;
            if (!byFrame) {
                const std::uint64_t old = vertices.size();
                const auto rowTime = [&](std::uint64_t i) {
                    return std::uint64_t(
                        vertices.header_of_row(i < old ? vertices.row_of(i) : vertices.back_row_of(i - old)).us);
                };
                while (frontEvicted < old && rowTime(frontEvicted) >= minUs && rowTime(frontEvicted) <= maxUs)
                    ++frontEvicted;
                for (std::uint64_t i = frontEvicted; i < old + n; ++i) {
                    if (rowTime(i) >= threshold && rowTime(i) <= maxUs)
                        break;
                    ++periodEvicted;
                }
                const std::uint64_t evicted = frontEvicted + periodEvicted;
                for (std::uint64_t i = 0; i < std::min(evicted, old); ++i)
                    evictedRows_.push_back(vertices.row_of(i));
                newEvicted = evicted > old ? evicted - old : 0;
            }

            Traits::beforeDecode(frb);
            if (n > 0)
                decodeBatch(stride, newEvicted);
            else
                for (std::uint64_t row : evictedRows_)
                    resetRow(row, stride);
            if (newest)
                fillLaserView(*newest, stride);

            popRows(frontEvicted);
            vertices.finish_emplace_back();
            points.finish_emplace_back();
            popRows(periodEvicted);

            tableChanged = frb.updateSpreadSheet();
            if (tableChanged)
                frb.exportFramePoints(maxUs);
            monitorChanged = frb.updateMonitorView();

            if (packets_)
                packets_->eff_clear();
        }
        if (tableChanged)
            emit frb.spreadSheetModelChanged();
        if (monitorChanged)
            emit frb.monitorModelChanged();
        Traits::afterRun(frb);
        emit frb.vertexChanged();
    }

private:
    void updateChannelRows(FrameRenderBuffer& frb)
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
                emit frb.channelModelChanged();
            }
    }

    // Drops the oldest rows of both rings, already reset.
    void popRows(std::uint64_t count)
    {
        auto& vertices = frb_->vertexRing();
        auto& points = frb_->pointRing();
        for (std::uint64_t k = 0; k < count && !vertices.empty(); ++k) {
            vertices.pop_front();
            if (!points.empty())
                points.pop_front();
        }
    }

    // A row that left the view: nothing to draw, nothing selected.
    void resetRow(std::uint64_t row, std::uint64_t stride)
    {
        PointXYZIJ* v = frb_->vertexRing().row_elements(row);
        Point* p = frb_->pointRing().row_elements(row);
        for (std::uint64_t j = 0; j < stride; ++j) {
            v[j] = PointXYZIJ{};
            p[j].selected = 0;
        }
    }

    // Every packet decoded into its row, one task each; each task also
    // resets its share of the rows that leave the view, and its own row
    // when that is among the first `newEvicted` of the batch.
    void decodeBatch(std::uint64_t stride, std::uint64_t newEvicted)
    {
        FrameRenderBuffer& frb = *frb_;
        auto& vertices = frb.vertexRing();
        auto& points = frb.pointRing();
        const FilterModel& filter = frb.filter();
        const int colour = frb.colorMode(), splitColour = frb.colorModeSplitWindow();
        const bool select = frb.selectEnabled();
        const QMatrix4x4 box = frb.selectionMatrix();
        const std::uint64_t n = std::min<std::uint64_t>(packets_->size(), vertices.rows());
        auto first = packets_->ring().begin();

        global_executor().parallel_for_each_index(0, std::size_t(n), Traits::kDecodeChunk, [&](std::size_t k) {
            for (std::size_t e = k; e < evictedRows_.size(); e += std::size_t(n))
                resetRow(evictedRows_[e], stride);
            const Packet& packet = *(first + std::int64_t(k));
            if (packet.index < 0 || std::uint64_t(packet.index) >= n)
                return;
            const auto row = std::uint64_t(packet.index);
            PointXYZIJ* const vertexRow = vertices.row_elements(vertices.back_row_of(row));
            Point* const pointRow = points.row_elements(points.back_row_of(row));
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
            // The vertex of one decoded record, through the filter, colours
            // and selection; the record may be moved by the model and gets
            // its selection mark.
            const auto draw = [&](PointXYZIJ& v, Point& p) NIMBULO_INLINE_SINK {
                if (!Traits::isPoint(p) || filter.filterProcess(p) || !Traits::shown(frb, p)) {
                    if constexpr (kDecodesInPlace)
                        v = PointXYZIJ{};
                    else
                        v.i = -1.0f;
                } else {
                    Traits::placePoint(frb, p);
                    v = PointXYZIJ{p.x, p.y, p.z, p.GetColor(colour), p.GetColor(splitColour)};
                    if (select && insideSelection(box, p.x, p.y, p.z)) {
                        v.i = 2.0f;
                        p.selected = 1;
                    }
                }
            };
            if constexpr (kDecodesInPlace) {
                // The decoder writes each record where it belongs; only the
                // slots it leaves are cleared.
                std::uint64_t written = 0;
                if (decodes)
                    written = std::min<std::uint64_t>(
                        Traits::decodeInPlace(frb.calibration, frb.status_, packet.data, packet.length,
                                              std::uint32_t(row), pointRow,
                                              [&](unsigned first, unsigned count) NIMBULO_INLINE_SINK {
                                                  const std::uint64_t end =
                                                      std::min<std::uint64_t>(std::uint64_t(first) + count, stride);
                                                  for (std::uint64_t s = first; s < end; ++s)
                                                      draw(vertexRow[s], pointRow[s]);
                                              }),
                        stride);
                std::fill(vertexRow + written, vertexRow + stride, PointXYZIJ{});
                std::fill(pointRow + written, pointRow + stride, Point{});
            } else {
                // A row that this packet does not fill whole must not keep the
                // points of an older frame.
                std::fill(vertexRow, vertexRow + stride, PointXYZIJ{});
                std::fill(pointRow, pointRow + stride, Point{});
                if (!decodes)
                    return;
                Traits::decode(frb.calibration, frb.status_, packet.data, packet.length, std::uint32_t(row),
                               [&](int r, int slot, Point p) NIMBULO_INLINE_SINK {
                                   if (r < 0 || std::uint64_t(r) >= n || slot < 0 || std::uint64_t(slot) >= stride)
                                       return;
                                   if (std::uint64_t(r) == row) {
                                       draw(vertexRow[slot], p);
                                       pointRow[slot] = p;
                                       return;
                                   }
                                   PointXYZIJ& v = vertices.peek_back_at(std::uint64_t(r), std::uint64_t(slot));
                                   draw(v, p);
                                   points.peek_back_at(std::uint64_t(r), std::uint64_t(slot)) = p;
                               });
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
        const std::uint64_t shown =
            std::min<std::uint64_t>({Traits::pointsIn(newest.data, newest.length), stride, view.size()});
        for (std::uint64_t j = 0; j < shown; ++j) {
            const Point& p = Traits::laserViewPoint(frb, points.peek_back_at(row, j));
            view[j] = Traits::isPoint(p) ? PointXYZI{p.x, p.y, p.z, p.GetColor(colour)} : PointXYZI{};
        }
        // A smaller packet after a larger one leaves none of the larger's
        // points; a packet without points (a status) leaves the view as it was.
        if (shown > 0)
            for (std::uint64_t j = shown; j < view.size(); ++j)
                view[j] = PointXYZI{};
    }

    PacketBuffer* packets_ = nullptr;
    QSharedPointer<FrameRenderBuffer> frb_;
    // Storage rows that leave the view in this run; allocated once.
    std::vector<std::uint64_t> evictedRows_ = std::vector<std::uint64_t>(std::size_t(FrameRenderBuffer::kMaxRows));
};

} // namespace zelto::nimbulo
