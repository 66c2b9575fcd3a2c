#include "default_lirvanEvro_pcap_parser.h"

#include "lirvanEvro_pcd.h"
#include "lirvanEvro_tables.h"

#include <Core/miscellany.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTextStream>
#include <QThread>
#include <QVector4D>

#include <climits>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <algorithm>
#include <cmath>

namespace zelto::nimbulo {

DefaultLirvanEvroPcapFrameRenderBuffer::DefaultLirvanEvroPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferBase(parent), pointRing_(std::make_unique<PointRing>())
{
    colorModeTitles_ = QStringList{"channel",   "timestamp", "azimuth", "azimuthCalib", "elevation",
                                   "intensity", "distance",  "x",       "y",            "z"};
    channelModel_ = new ChannelModel(this, 64, [this](int row, int column) -> QVariant {
        if (row < 0 || row >= LirvanEvroCorrections::kChannels)
            return {};
        switch (column) {
        case 0: return bool(corrections.enabled[std::size_t(row)]);
        case 1: return row + 1;
        case 2: return corrections.elevation[std::size_t(row)];
        case 3: return corrections.azimuth[std::size_t(row)];
        default: return {};
        }
    });
    monitorModel_ = new MonitorModel(this, 3, QStringList{"ID", "Name", "Value"}, [this](int row, int column) -> QVariant {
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
    // Only rows below the table's row count are read, and each is written first.
    tableRows_.reset(new int[std::size_t(kTableRows)]);
    spreadSheetModel_ = new SpreadSheetModel(this, 10, evroPointColumns(pointRing_->data2(), tableRows_.get()));

    importCorrectionsFile(defaultEvroCorrectionsPath());
    importFiretimesFile(defaultEvroFiretimesPath());
}

DefaultLirvanEvroPcapFrameRenderBuffer::~DefaultLirvanEvroPcapFrameRenderBuffer()
{
    stopRetriever();
}

int DefaultLirvanEvroPcapFrameRenderBuffer::laserCount()
{
    return int(laserNum()) * int(status_.returnsPerBlock);
}

QString DefaultLirvanEvroPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Motor Speed: ") + QString::number(status_.motorSpeed) + QStringLiteral("\t\t") +
           QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

void DefaultLirvanEvroPcapFrameRenderBuffer::setDirection(bool increasing)
{
    PcapFrameRenderBufferBase::setDirection(increasing);
    firetimes.direction.store(increasing, std::memory_order_relaxed);
}

void DefaultLirvanEvroPcapFrameRenderBuffer::setDistanceCorrectionState(bool on)
{
    distanceCorrection.enabled = on;
    // Our optical correction derives its geometry itself; the block count
    // only tells which head is attached.
    const int blocks = blockNum();
    if (blocks != 6 && blocks != 8)
        qDebug() << "setDistanceCorrectionState" << "default: never occur" << blocks;
    emit renderStateChanged();
}

void DefaultLirvanEvroPcapFrameRenderBuffer::setDisplayedFlag(int channel, bool enabled, bool refresh)
{
    if (channel < 0 || channel >= LirvanEvroCorrections::kChannels)
        return;
    corrections.enabled[std::size_t(channel)] = enabled;
    if (refresh) {
        emit channelModelChanged();
        emit renderStateChanged();
    }
}

void DefaultLirvanEvroPcapFrameRenderBuffer::clear()
{
    std::lock_guard<std::mutex> lock(frameMutex());
    VertexRing& vertices = vertexRing();
    PointRing& points = pointRing();
    const std::uint64_t stride = vertices.stride();
    while (!vertices.empty()) {
        for (std::uint64_t j = 0; j < stride; ++j) {
            vertices.peek_front(j) = PointXYZIJ{};
            if (!points.empty())
                points.peek_front(j).selected = 0;
        }
        vertices.pop_front();
        if (!points.empty())
            points.pop_front();
    }
}

// ---------------------------------------------------------------------------
// Calibration files

namespace {

// Runs an import or export; the reason of a failure goes to the error stream.
template <class F>
bool reported(F&& f)
{
    try {
        return f();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return false;
    }
}

bool writeOrReport(bool written)
{
    if (!written)
        throw std::invalid_argument("open file error!");
    return true;
}

} // namespace

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsFile(const QUrl& url)
{
    return importCorrectionsFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importCorrectionsFile(in);
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsFile(QTextStream& in)
{
    return reported([&] {
        commitCorrections(parseEvroCorrections(in));
        return true;
    });
}

void DefaultLirvanEvroPcapFrameRenderBuffer::commitCorrections(const EvroCorrectionsTable& table)
{
    corrections.elevation = table.elevation;
    corrections.azimuth = table.azimuth;
    // The next start loads what was imported last.
    const QString path = defaultEvroCorrectionsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!writeEvroCorrections(path, corrections, laserNum()))
        std::cerr << "open file error!" << std::endl;
    emit renderStateChanged();
    emit channelModelChanged();
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsData(const QString& text)
{
    qDebug().noquote() << text;
    QString copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    return reported([&] {
        const EvroCorrectionsTable table = parseEvroCorrections(in);
        if (QThread::currentThread() == thread()) {
            commitCorrections(table);
        } else {
            // Fetched on the retriever's thread: the decoder reads the
            // corrections during graph runs, which the GUI thread brackets.
            QMetaObject::invokeMethod(
                this, [this, table] { commitCorrections(table); }, Qt::QueuedConnection);
        }
        return true;
    });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    const std::size_t n = ::strnlen(data, std::min<std::size_t>(length, std::size_t(INT_MAX)));
    return importCorrectionsData(QString::fromUtf8(data, int(n)));
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportCorrectionsFile(const QUrl& url)
{
    return exportCorrectionsFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportCorrectionsFile(const QString& path)
{
    return reported([&] { return writeOrReport(writeEvroCorrections(path, corrections, laserNum())); });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importFiretimesFile(const QUrl& url)
{
    return importFiretimesFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importFiretimesFile(const QString& path)
{
    return reported([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw std::invalid_argument("open file error!");
        QTextStream in(&file);
        firetimes.firetime = parseEvroFiretimes(in);
        emit renderStateChanged();
        return true;
    });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportFiretimesFile(const QUrl& url)
{
    return exportFiretimesFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportFiretimesFile(const QString& path)
{
    return reported([&] { return writeOrReport(writeEvroFiretimes(path, firetimes, laserNum())); });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::setFiretimeCorrectionState(bool on)
{
    firetimes.enabled = on;
    emit renderStateChanged();
    return firetimes.enabled;
}

// ---------------------------------------------------------------------------
// Point table, points export, monitor view, PCD

int DefaultLirvanEvroPcapFrameRenderBuffer::flatSlots()
{
    return std::min(primitiveCount(), int(kRows * kRowPoints));
}

void DefaultLirvanEvroPcapFrameRenderBuffer::updateSpreadSheetData()
{
    std::lock_guard<std::mutex> lock(frameMutex());
    rebuildPointTable();
}

void DefaultLirvanEvroPcapFrameRenderBuffer::rebuildPointTable()
{
    PointXYZIJ* vertices = vertexRing().data2();
    LirvanEvroPointInfo* points = pointRing().data2();
    auto* model = static_cast<SpreadSheetModel*>(spreadSheetModel_);
    const bool box = selectEnabled();
    const QMatrix4x4 matrix = selectionMatrix();
    const bool all = model->allDisplayed();
    const bool exporting = pointsInfoExport();
    const int colour = colorMode();
    const int slotCount = flatSlots();
    int count = 0;
    for (int i = 0; i < slotCount; ++i) {
        PointXYZIJ& v = vertices[i];
        if (v.i < 0.0f)
            continue;
        LirvanEvroPointInfo& p = points[i];
        if (box) {
            const QVector4D q = matrix * QVector4D(p.x, p.y, p.z, 1.0f);
            const float w = std::abs(q.w());
            if (w > std::abs(q.x()) && w > std::abs(q.y()) && w > std::abs(q.z())) {
                v.i = 2.0f;
                p.selected = 1;
                tableRows_[std::size_t(count++)] = i;
            } else {
                if (v.i > 1.0f)
                    v.i = p.GetColor(colour);
                if (all) {
                    p.selected = 1;
                    tableRows_[std::size_t(count++)] = i;
                } else {
                    p.selected = 0;
                }
            }
        } else if (all || exporting) {
            p.selected = 1;
            tableRows_[std::size_t(count++)] = i;
        }
    }
    model->setRowCount(count);
    const int order = model->getSortOrder();
    const std::function<bool(int, int)> less =
        order == 1 ? model->compareAscending() : order == -1 ? model->compareDescending() : nullptr;
    if (less)
        std::sort(tableRows_.get(), tableRows_.get() + count, less);
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::updateSpreadSheet()
{
    if (!spreadSheetEnabled())
        return false;
    if (isPlaying() && !pointsInfoExport() && !oncePerSecond(pointTableStamp_))
        return false;
    rebuildPointTable();
    return true;
}

void DefaultLirvanEvroPcapFrameRenderBuffer::exportFramePoints(std::uint64_t newestUs)
{
    if (!spreadSheetEnabled() || !playByFrame() || !pointsInfoExport())
        return;
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(qint64(newestUs / 1000), Qt::UTC).toString(QStringLiteral("yyyyMMdd_hhmmss_zzz"));
    static_cast<SpreadSheetModel*>(spreadSheetModel_)
        ->exportPointsInformation(exportFolder() + QStringLiteral("/points_info_") + stamp + QStringLiteral(".csv"));
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::updateMonitorView()
{
    if (!monitorViewEnabled())
        return false;
    if (isPlaying() && !oncePerSecond(monitorStamp_))
        return false;
    MonitorInfoDisplay* rows = monitorRows_.data();
    int count = fillEvroMonitorRows(status_.up, evroUpBoardInfoList(), rows, 0, kMonitorRows);
    count = fillEvroMonitorRows(status_.down, evroDownBoardInfoList(), rows, count, kMonitorRows);
    count = fillEvroMonitorRows(status_.error, evroErrorInfoList(), rows, count, kMonitorRows);
    static_cast<MonitorModel*>(monitorModel_)->setRowCount(count);
    return true;
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::capture2PCD(const QUrl& url)
{
    std::lock_guard<std::mutex> lock(frameMutex());
    const PointXYZIJ* vertices = vertexRing().data2();
    const LirvanEvroPointInfo* points = pointRing().data2();
    const bool box = selectEnabled();
    const int slotCount = flatSlots();
    const auto exported = [&](int i) { return vertices[i].i >= 0.0f && (!box || points[i].selected); };
    std::uint64_t n = 0;
    for (int i = 0; i < slotCount; ++i)
        n += exported(i);
    AsciiPcdWriter pcd;
    if (!pcd.open(url.toLocalFile(), n))
        return false;
    for (int i = 0; i < slotCount; ++i)
        if (exported(i))
            pcd.point(points[i].x, points[i].y, points[i].z, points[i].intensity);
    return pcd.close();
}

// ---------------------------------------------------------------------------

DefaultLirvanEvroPcapParser::DefaultLirvanEvroPcapParser(QObject* parent)
    : PcapParserBase(parent), frb_(new DefaultLirvanEvroPcapFrameRenderBuffer(this))
{
}

DefaultLirvanEvroPcapParser::DefaultLirvanEvroPcapParser() : DefaultLirvanEvroPcapParser(nullptr) {}

DefaultLirvanEvroPcapParser::~DefaultLirvanEvroPcapParser() = default;

namespace {

// Resets and drops the oldest row of both rings.
void popFrontRow(DefaultLirvanEvroPcapFrameRenderBuffer::VertexRing& vertices,
                 DefaultLirvanEvroPcapFrameRenderBuffer::PointRing& points)
{
    const std::uint64_t stride = vertices.stride();
    for (std::uint64_t j = 0; j < stride; ++j) {
        vertices.peek_front(j) = PointXYZIJ{};
        points.peek_front(j).selected = 0;
    }
    vertices.pop_front();
    points.pop_front();
}

} // namespace

void DefaultLirvanEvroPcapParser::operator()()
{
    if (takeSkip())
        return;
    DefaultLirvanEvroPcapFrameRenderBuffer& frb = *frb_;
    bool tableChanged = false, monitorChanged = false;
    {
        std::lock_guard<std::mutex> lock(frb.frameMutex());
        auto& vertices = frb.vertexRing();
        auto& points = frb.pointRing();

        if (packets_ && !packets_->empty()) {
            const LirvanEvroPacketUnion& newest = packets_->peek_back();
            if (LirvanEvro::check(newest.data, newest.length) == 0) {
                parseStatusEvro(frb.status_, newest.data, newest.length);
                frb.echo().setReturnModeInfo(frb.status_.returnMode);
                const double period = 60.0 / std::max<double>(frb.status_.motorSpeed, 100.0);
                frb.setFramePeriod(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(period)));
                auto& view = frb.laserView();
                const int colour = frb.colorMode();
                parsePointsEvro(frb.corrections, frb.firetimes, frb.distanceCorrection, frb.status_,
                                newest.data, newest.length, std::uint32_t(std::max(newest.index, 0)),
                                [&](int, int slot, const LirvanEvroPointInfo& p) {
                                    if (slot < 0 || std::size_t(slot) >= view.size())
                                        return;
                                    view[std::size_t(slot)] = p.channel == 0
                                                                  ? PointXYZI{}
                                                                  : PointXYZI{p.x, p.y, p.z, p.GetColor(colour)};
                                });
            }
        }

        const std::uint8_t lasers = frb.laserNum();
        if (auto* channels = qobject_cast<SelectionTableModel*>(frb.channelModel_ptr()))
            if (channels->rowCount() != lasers) {
                // Views watch the model from the GUI thread: change it there.
                QMetaObject::invokeMethod(
                    channels, [channels, lasers] { channels->setRowCount(lasers); channels->refresh(); },
                    Qt::QueuedConnection);
                emit frb.channelModelChanged();
            }

        const std::uint64_t stride =
            std::min<std::uint64_t>(std::uint64_t(lasers) * frb.blockNum(), DefaultLirvanEvroPcapFrameRenderBuffer::kRowPoints);
        const std::uint64_t n = packets_ ? packets_->size() : 0;
        vertices.prepare_emplace_back(n, stride);
        points.prepare_emplace_back(n, stride);

        std::uint64_t minUs = 0, maxUs = 0;
        if (n > 0) {
            minUs = std::uint64_t(toUs(packets_->peek_front().time.time_since_epoch()));
            for (const LirvanEvroPacketUnion& p : packets_->ring()) {
                const auto us = std::uint64_t(toUs(p.time.time_since_epoch()));
                if (p.index >= 0 && std::uint64_t(p.index) < n)
                    vertices.emplace_back_at(std::uint64_t(p.index), US{std::int64_t(us)});
                minUs = std::min(minUs, us);
                maxUs = std::max(maxUs, us);
            }
        }
        const std::uint64_t threshold =
            maxUs - std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(frb.framePeriod()).count());

        frb.status_.displayedEcho = std::uint8_t(std::clamp(frb.echo().echoDisplayMode(), 0, 255));
        if (n > 0)
            decodeBatch(stride);

        const bool byFrame = frb.playByFrame();
        const auto rowTime = [&] { return std::uint64_t(vertices.peek_front().us); };
        while (!vertices.empty() && (byFrame || (rowTime() >= minUs && rowTime() <= maxUs)))
            popFrontRow(vertices, points);
        vertices.finish_emplace_back();
        points.finish_emplace_back();
        if (!byFrame)
            while (!vertices.empty() && (rowTime() < threshold || rowTime() > maxUs))
                popFrontRow(vertices, points);

        tableChanged = frb.updateSpreadSheet();
        if (tableChanged)
            frb.exportFramePoints(maxUs);
        monitorChanged = frb.updateMonitorView();

        if (packets_)
            packets_->clear();
    }
    if (tableChanged)
        emit frb.spreadSheetModelChanged();
    if (monitorChanged)
        emit frb.monitorModelChanged();
    emit frb.vertexChanged();
}

void DefaultLirvanEvroPcapParser::decodeBatch(std::uint64_t stride)
{
    DefaultLirvanEvroPcapFrameRenderBuffer& frb = *frb_;
    auto& vertices = frb.vertexRing();
    auto& points = frb.pointRing();
    const FilterModel& filter = frb.filter();
    const int colour = frb.colorMode(), splitColour = frb.colorModeSplitWindow();
    const bool select = frb.selectEnabled();
    const QMatrix4x4 box = frb.selectionMatrix();
    const std::uint64_t n = packets_->size();
    auto first = packets_->ring().begin();

    global_executor().parallel_for_each_index(0, std::size_t(n), 1, [&](std::size_t k) {
        const LirvanEvroPacketUnion& packet = *(first + std::int64_t(k));
        if (packet.index < 0 || std::uint64_t(packet.index) >= n)
            return;
        const auto row = std::uint64_t(packet.index);
        // A row that this packet does not fill whole must not keep the
        // points of an older frame.
        for (std::uint64_t j = 0; j < stride; ++j) {
            vertices.peek_back_at(row, j) = PointXYZIJ{};
            points.peek_back_at(row, j) = LirvanEvroPointInfo{};
        }
        if (LirvanEvro::check(packet.data, packet.length) != 0)
            return;
        const LirvanEvro::Header header(packet.data);
        if (std::uint64_t(header.LaserNum()) * header.BlockNum() > stride)
            return; // a packet larger than this batch's rows
        parsePointsEvro(frb.corrections, frb.firetimes, frb.distanceCorrection, frb.status_, packet.data,
                        packet.length, std::uint32_t(row), [&](int r, int slot, LirvanEvroPointInfo p) {
                            PointXYZIJ& v = vertices.peek_back_at(std::uint64_t(r), std::uint64_t(slot));
                            if (p.channel == 0 || filter.filterProcess(p)) {
                                v.i = -1.0f;
                            } else {
                                v = PointXYZIJ{p.x, p.y, p.z, p.GetColor(colour), p.GetColor(splitColour)};
                                if (select) {
                                    const QVector4D q = box * QVector4D(p.x, p.y, p.z, 1.0f);
                                    const float w = std::abs(q.w());
                                    if (w > std::abs(q.x()) && w > std::abs(q.y()) && w > std::abs(q.z())) {
                                        v.i = 2.0f;
                                        p.selected = 1;
                                    }
                                }
                            }
                            points.peek_back_at(std::uint64_t(r), std::uint64_t(slot)) = p;
                        });
    });
}

} // namespace zelto::nimbulo
