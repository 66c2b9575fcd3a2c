#pragma once

#include "frame_render_buffer.h"
#include "pcd.h"
#include "stored_point.h"
#include "vertex_rule.h"

#include "../specific_table_model.h"

#include <QDateTime>
#include <QMatrix4x4>
#include <QVector4D>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace zelto::nimbulo {

// A points CSV whose text a run took under the frame's mutex, written once
// the mutex is released.
struct PendingPointsExport {
    QString path;
    QByteArray text;
    bool due = false;
    bool write() const { return !due || SpreadSheetModel::writePointsInformation(path, text); }
};

// The selection matrix maps the box onto the unit cube.
inline bool insideSelection(const QMatrix4x4& box, float x, float y, float z)
{
    const QVector4D q = box * QVector4D(x, y, z, 1.0f);
    const float w = std::abs(q.w());
    return w > std::abs(q.x()) && w > std::abs(q.y()) && w > std::abs(q.z());
}

// The point-table columns shown: all, or the first kShownPointColumns of a
// model whose traits name them (the others are still named in the CSV
// header and may be moved in).
template <class Traits, class = void>
struct ShownPointColumns {
    static constexpr int of(int columns) { return columns; }
};
template <class Traits>
struct ShownPointColumns<Traits, std::void_t<decltype(Traits::kShownPointColumns)>> {
    static constexpr int of(int columns) { return std::min(columns, int(Traits::kShownPointColumns)); }
};
template <class Traits>
constexpr int shownPointColumns(int columns)
{
    return ShownPointColumns<Traits>::of(columns);
}

// The frame store of one model: the drawn vertices and the model's point
// records, one row per packet, sized by the model; the calibration and
// status the decoder reads and writes; the laser view of the newest packet;
// the point table, monitor view and PCD export over those rows.
template <class Traits>
class PcapFrameRenderBufferCore : public Traits::FrameRenderBufferBase {
public:
    using Base = typename Traits::FrameRenderBufferBase;
    using Point = typename Traits::Point;
    using Calibration = typename Traits::Calibration;
    using Status = typename Traits::Status;
    // Rows of the first ring set and of the second (0: none), and the
    // points a row holds at most; a run uses the batch's width within them.
    static constexpr std::uint64_t kRows = Traits::kRows;
    static constexpr std::uint64_t kSecondRows = Traits::kSecondRingRows;
    static constexpr std::uint64_t kMaxRows = std::max(kRows, kSecondRows);
    static constexpr std::uint64_t kRowPoints = Traits::kRowPoints;
    static constexpr unsigned kRingSets = kSecondRows > 0 ? 2 : 1;
    using Storage = PointStorage<Traits>;
    using Stored = typename Storage::Stored;
    using VertexRing = Ring2D_ex<US, ring_dynamic_extent, PointXYZIJ, ring_dynamic_extent>;
    using PointRing = Ring2D_ex<US, ring_dynamic_extent, Stored, ring_dynamic_extent>;
    static constexpr int kTableRows = int(kMaxRows * kRowPoints);
    static constexpr int kMonitorRows = Traits::kMonitorRows;
    static_assert(kMaxRows * kRowPoints <= std::uint64_t(std::numeric_limits<int>::max()),
                  "the point table counts its slots in an int");

    explicit PcapFrameRenderBufferCore(QObject* parent = nullptr)
        : Base(parent),
          // Only rows below the table's row count are read, each written first.
          tableRows_(new int[std::size_t(kTableRows)])
    {
        for (unsigned k = 0; k < kRingSets; ++k) {
            sets_[k].vertices = std::make_unique<VertexRing>(setRows(k), kRowPoints, vertices_.get() + slotOffset(k));
            sets_[k].points = std::make_unique<PointRing>(setRows(k), kRowPoints, points_.get() + slotOffset(k));
        }
        this->colorModeTitles_ = Traits::colorModeTitles();
        // The table's rows are slots of the one block of point records, so
        // its columns read whichever set is shown.
        const QVector<ColumnAttribute> columns = Traits::pointColumns(records(), tableRows_.get());
        this->spreadSheetModel_ = new SpreadSheetModel(this, shownPointColumns<Traits>(columns.size()), columns);
        if constexpr (Traits::kChannelRows > 0)
            this->channelModel_ = new ChannelModel(this, Traits::kChannelRows, [this](int row, int column) {
                return Traits::channelCell(calibration, row, column);
            });
        if constexpr (kMonitorRows > 0) {
            monitorRows_ = std::make_unique<MonitorInfoDisplay[]>(std::size_t(kMonitorRows));
            this->monitorModel_ = new MonitorModel(this, 3, QStringList{"ID", "Name", "Value"},
                                             [this](int row, int column) -> QVariant {
                                                 if (row < 0 || row >= kMonitorRows)
                                                     return {};
                                                 const MonitorInfoDisplay& r = monitorRows_[std::size_t(row)];
                                                 switch (column) {
                                                 case 0: return int(r.id);
                                                 case 1: return r.name;
                                                 case 2: return r.value;
                                                 default: return {};
                                                 }
                                             });
        }
    }
    ~PcapFrameRenderBufferCore() override { this->stopRetriever(); }

    // Calibration and status that the decoder reads and writes. Changed only
    // on the GUI thread between parser runs.
    Calibration calibration;
    Status status_;

    // The rings a run fills: the set chosen when the run began.
    VertexRing& vertexRing() { return *sets_[runSet_].vertices; }
    PointRing& pointRing() { return *sets_[runSet_].points; }
    // The parser's run fills the set the model's play mode picks now (the
    // frame locked); the other set keeps what it held.
    void selectRingSet() { runSet_ = shownSet(); }
    // A grid's rows are scan positions, not packets: a batch is bounded by
    // the packet buffer alone.
    std::uint64_t rowCapacity() override
    {
        if constexpr (kIsGridStore<typename Traits::PointStore>)
            return ~std::uint64_t(0);
        else
            return setRows(shownSet());
    }
    using LaserVertex = typename Traits::LaserVertex;
    std::array<LaserVertex, kRowPoints>& laserView() { return laserView_; }
    const MonitorInfoDisplay& monitorRow(int i) const { return monitorRows_[std::size_t(i)]; }

    // The slots up to the last row a batch has reached: rows past it hold
    // nothing to draw, and padding them (tens of megabytes a frame for the
    // larger models) held up the GUI thread at every first frame.
    QByteArray vertex() override
    {
        std::lock_guard<std::mutex> lock(this->frameMutex());
        const unsigned set = shownSet();
        const auto used = std::uint64_t(drawnSlots(set));
        return QByteArray(reinterpret_cast<const char*>(sets_[set].vertices->data2()),
                          int(used * sizeof(PointXYZIJ)));
    }
    // The points `vertex` hands over: the scene draws that many and no more.
    int primitiveCount() override
    {
        std::lock_guard<std::mutex> lock(this->frameMutex());
        return drawnSlots(shownSet());
    }
    QByteArray laserPoints() override
    {
        std::lock_guard<std::mutex> lock(this->frameMutex());
        const int n = std::clamp(this->laserCount(), 0, int(kRowPoints));
        return QByteArray(reinterpret_cast<const char*>(laserView_.data()), int(n * sizeof(LaserVertex)));
    }

    void setDisplayedFlag(int channel, bool enabled, bool refresh = true) override
    {
        if (!Traits::setChannelEnabled(calibration, channel, enabled))
            return;
        if (refresh) {
            emit this->channelModelChanged();
            emit this->renderStateChanged();
        }
    }

    // Empties every set: none keeps the frames of what played before.
    void clear() override
    {
        std::lock_guard<std::mutex> lock(this->frameMutex());
        for (unsigned k = 0; k < kRingSets; ++k)
            while (!sets_[k].vertices->empty())
                popFrontRow(k);
    }

    // Resets and drops the oldest row of both rings of a set (rings locked).
    void popFrontRow() { popFrontRow(runSet_); }
    void popFrontRow(unsigned set)
    {
        VertexRing& vertices = *sets_[set].vertices;
        PointRing& points = *sets_[set].points;
        const std::uint64_t stride = vertices.stride();
        for (std::uint64_t j = 0; j < stride; ++j) {
            vertices.peek_front(j) = PointXYZIJ{};
            if (!points.empty())
                points.peek_front(j).selected = 0;
        }
        vertices.pop_front();
        if (!points.empty())
            points.pop_front();
    }

    // The point table after a change of the selection box (locks the rings).
    void updateSpreadSheetData() override
    {
        std::lock_guard<std::mutex> lock(this->frameMutex());
        rebuildPointTable();
    }

    // The parser's refreshes at the end of a run, with the rings locked by
    // the caller. They return whether the model changed; the caller emits
    // spreadSheetModelChanged / monitorModelChanged after unlocking.
    bool updateSpreadSheet()
    {
        if (!this->spreadSheetEnabled())
            return false;
        if (this->isPlaying() && !this->pointsInfoExport() && !this->oncePerSecond(this->pointTableStamp_))
            return false;
        rebuildPointTable();
        return true;
    }

    bool updateMonitorView()
    {
        if constexpr (kMonitorRows > 0) {
            if (!this->monitorViewEnabled())
                return false;
            if (this->isPlaying() && !this->oncePerSecond(this->monitorStamp_))
                return false;
            const int count = std::clamp(Traits::fillMonitor(calibration, status_, monitorRows_.get(), kMonitorRows), 0,
                                         kMonitorRows);
            static_cast<MonitorModel*>(this->monitorModel_)->setRowCount(count);
            return true;
        } else {
            return false;
        }
    }

    // The per-frame points CSV (play by frame with the points export on),
    // named by the newest packet time of the batch: its text is taken with
    // the rings locked, the file is written by the caller once unlocked.
    PendingPointsExport framePointsExport(std::uint64_t newestUs)
    {
        if (!this->spreadSheetEnabled() || !this->playByFrame() || !this->pointsInfoExport())
            return {};
        const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(newestUs / 1000), Qt::UTC)
                                  .toString(QStringLiteral("yyyyMMdd_hhmmss_zzz"));
        return {this->exportFolder() + QStringLiteral("/points_info_") + stamp + QStringLiteral(".csv"),
                static_cast<SpreadSheetModel*>(this->spreadSheetModel_)->pointsInformationText(), true};
    }

    bool capture2PCD(const QUrl& url) override
    {
        // Copied under the lock and written after it: the disk never holds
        // up a parser run.
        std::vector<PcdPoint> out;
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            const unsigned set = shownSet();
            const PointXYZIJ* vertices = sets_[set].vertices->data2();
            const Stored* points = sets_[set].points->data2();
            const bool box = this->selectEnabled();
            const int slotCount = drawnSlots(set);
            const auto exported = [&](int i) {
                return Traits::Vertices::drawn(vertices[i], Storage::load(points[i], vertices[i])) &&
                       (!box || points[i].selected);
            };
            std::size_t n = 0;
            for (int i = 0; i < slotCount; ++i)
                n += exported(i);
            out.reserve(n);
            for (int i = 0; i < slotCount; ++i)
                if (exported(i))
                    out.push_back(Traits::pcdPoint(Storage::load(points[i], vertices[i])));
        }
        AsciiPcdWriter pcd;
        if (!pcd.open(url.toLocalFile(), out.size()))
            return false;
        for (const PcdPoint& p : out)
            pcd.point(p);
        return pcd.close();
    }

private:
    struct RingSet {
        std::unique_ptr<VertexRing> vertices;
        std::unique_ptr<PointRing> points;
    };
    static constexpr std::uint64_t setRows(unsigned set) { return set == 0 ? kRows : kSecondRows; }
    // Where a set's point records begin in the one block of them.
    static constexpr std::uint64_t slotOffset(unsigned set) { return set == 0 ? 0 : kRows * kRowPoints; }
    // The set the model's play mode picks at this moment.
    unsigned shownSet() const { return std::min<unsigned>(Traits::ringSet(*this), kRingSets - 1); }

    // The slots that may hold a vertex to draw: past them no row was used yet.
    int drawnSlots(unsigned set)
    {
        const auto used = std::uint64_t(std::clamp(this->pointsPerPacket(), 0, int(kRowPoints))) * setRows(set);
        return int(std::min<std::uint64_t>(used, sets_[set].vertices->materialized()));
    }

    // Marks the selected points and lists the table's rows (rings locked).
    void rebuildPointTable()
    {
        const unsigned set = shownSet();
        PointXYZIJ* vertices = sets_[set].vertices->data2();
        Stored* points = sets_[set].points->data2();
        const int offset = int(slotOffset(set));
        auto* model = static_cast<SpreadSheetModel*>(this->spreadSheetModel_);
        const bool box = this->selectEnabled();
        const QMatrix4x4 matrix = this->selectionMatrix();
        const bool all = model->allDisplayed();
        const bool exporting = this->pointsInfoExport();
        const int colour = this->colorMode();
        const int split = this->colorModeSplitWindow();
        const int colourCount = Traits::colourCount(*this);
        const int slotCount = drawnSlots(set);
        int count = 0;
        for (int i = 0; i < slotCount; ++i) {
            using Vertices = typename Traits::Vertices;
            PointXYZIJ& v = vertices[i];
            Stored& s = points[i];
            decltype(auto) p = Storage::load(s, v);
            if (!Vertices::drawn(v, p))
                continue;
            if (box) {
                if (insideSelection(matrix, p.x, p.y, p.z)) {
                    Vertices::select(v);
                    s.selected = 1;
                    tableRows_[std::size_t(count++)] = offset + i;
                } else {
                    if (Vertices::selected(v)) {
                        if constexpr (Storage::kCompact) {
                            Point shown = p;
                            v = shownVertex<Vertices>(shown, colour, split, colourCount);
                        } else {
                            v = shownVertex<Vertices>(s, colour, split, colourCount);
                        }
                    }
                    if (all) {
                        s.selected = 1;
                        tableRows_[std::size_t(count++)] = offset + i;
                    } else {
                        s.selected = 0;
                    }
                }
            } else if (all || exporting) {
                s.selected = 1;
                tableRows_[std::size_t(count++)] = offset + i;
            }
        }
        model->setRowCount(count);
        const int order = model->getSortOrder();
        if (order == 1)
            std::sort(tableRows_.get(), tableRows_.get() + count, model->compareAscending());
        else if (order == -1)
            std::sort(tableRows_.get(), tableRows_.get() + count, model->compareDescending());
    }

    // What the point table's columns read: the records, or with a compact
    // store the records made whole by their vertices.
    auto records()
    {
        if constexpr (Storage::kCompact)
            return StoredPoints<Storage>{points_.get(), vertices_.get()};
        else
            return static_cast<const Point*>(points_.get());
    }

    // The vertices and the point records of every set, each kind in one
    // block (zeroed pages until a run writes them) at the same slots, ahead
    // of the rings over them.
    std::unique_ptr<PointXYZIJ[], impl::RowElementsDeleter<PointXYZIJ>> vertices_ =
        impl::allocateRowElements<PointXYZIJ>((kRows + kSecondRows) * kRowPoints);
    std::unique_ptr<Stored[], impl::RowElementsDeleter<Stored>> points_ =
        impl::allocateRowElements<Stored>((kRows + kSecondRows) * kRowPoints);
    std::array<RingSet, kRingSets> sets_;
    unsigned runSet_ = 0;
    std::array<LaserVertex, kRowPoints> laserView_{};
    std::unique_ptr<int[]> tableRows_; // flat slots of the listed points
    std::unique_ptr<MonitorInfoDisplay[]> monitorRows_;
};

} // namespace zelto::nimbulo
