/*
 * Runs the LirvanIvra frame store: its column table, background image, coordinate transform and
 * corrections, and finds that store for a file clip's detail export. Imports first read into a
 * separate value and then commit it on the owner thread under the frame mutex, with the signals
 * sent after the lock is released. The image cells are atomics and are read without that mutex.
 * The batch shape gives the channel and column counts that size the table and the image, so a
 * commit of corrections can change both.
 */
#include "default_lirvanIvra_pcap_parser.h"

#include "default_lirvanIvra_pcap_file_loader.h"
#include "family/calibration_file.h"
#include "family/sequence_log.h"

#include <Core/category.h>

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace zelto::nimbulo {

DefaultLirvanIvraPcapFrameRenderBuffer::DefaultLirvanIvraPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent), background_(new std::atomic<std::uint16_t>[kImageCells])
{
    // Until a packet's status tells the sensor's own.
    setFramePeriod(std::chrono::milliseconds(20));
    // The whole array until a batch announces its shape.
    setBatchShape({LirvanIvra::kRows, LirvanIvra::kColumns, LirvanIvra::kRows});
    // Every cell is set before use, since new[] on atomics need not zero them.
    for (std::size_t i = 0; i < kImageCells; ++i)
        background_[i].store(0, std::memory_order_relaxed);
    // The model holds no values: each cell is fetched from the corrections when a view asks, so a
    // changed flag or angle shows after a refresh.
    columnModel_ = new ColumnModel(this, int(columnCount()), [this](int row, int column) -> QVariant {
        // Checked against the whole array, not the present column count, because that is the size
        // of the tables read below.
        if (row < 0 || row >= int(LirvanIvra::kColumns))
            return {};
        const LirvanIvraCorrections& c = calibration.corrections;
        switch (column) {
        case 0: return bool(c.columnDisplayed[std::size_t(row)]);
        // Rows count from 0, shown columns from 1.
        case 1: return row + 1;
        case 2: return c.elevation[0][std::size_t(row)];
        case 3: return c.azimuth[0][std::size_t(row)];
        default: return {};
        }
    });
}

QAbstractTableModel* DefaultLirvanIvraPcapFrameRenderBuffer::columnModel()
{
    // Refreshed on each request, so a view that fetches the model again does not keep old cell
    // values.
    if (auto* m = qobject_cast<SelectionTableModel*>(columnModel_))
        m->refresh();
    return columnModel_;
}

// With refresh false only the flag changes; a caller setting many columns can leave the signals to
// its last call. A column out of range is ignored.
void DefaultLirvanIvraPcapFrameRenderBuffer::setColumnDisplayedFlag(int column, bool enabled, bool refresh)
{
    if (column < 0 || column >= int(LirvanIvra::kColumns))
        return;
    calibration.corrections.columnDisplayed[std::size_t(column)] = enabled;
    if (refresh) {
        emit columnModelChanged();
        emit renderStateChanged();
    }
}

void DefaultLirvanIvraPcapFrameRenderBuffer::updateColumnRows()
{
    auto* columns = qobject_cast<SelectionTableModel*>(columnModel_);
    const int n = int(columnCount());
    // An unchanged count ends here, so no event is queued for it.
    if (!columns || columns->rowCount() == n)
        return;
    // Views watch the model from the GUI thread: change it there.
    QMetaObject::invokeMethod(
        columns,
        [columns, n] {
            // Resized before the refresh, so the views reread the new rows. The signal below does
            // not wait for this queued step.
            columns->setRowCount(n);
            columns->refresh();
        },
        Qt::QueuedConnection);
    emit columnModelChanged();
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::importCoordinateTransformFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importCoordinateTransformFile(in);
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::importCoordinateTransformFile(QTextStream& textStream)
{
    return reportedCall([&] {
        // Read in full before the commit, so a text that fails to read leaves the present
        // transform in place.
        const QMatrix4x4 m = readCoordinateTransform(textStream);
        // The matrix is captured by value and stays valid however late the commit runs.
        commitOnOwnerThread(this, [this, m] {
            {
                std::lock_guard<std::mutex> lock(frameMutex());
                transform_.set(m);
            }
            emit renderStateChanged();
        });
        return true;
    });
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::exportCoordinateTransformFile(const QString& path)
{
    if (writeCoordinateTransform(path, coordinateTransform()))
        return true;
    std::cerr << kOpenFileError << std::endl;
    return false;
}

// Channel and column count from 1, and anything outside the present shape gives 0. With 10
// columns, channel 2 and column 3 read cell 1 * 10 + 2 = 12.
std::uint16_t DefaultLirvanIvraPcapFrameRenderBuffer::backgroundAt(unsigned channel, unsigned column) const
{
    const unsigned columns = columnCount();
    if (channel < 1 || channel > channelCount() || column < 1 || column > columns)
        return 0;
    return background_[std::size_t(channel - 1) * columns + (column - 1)].load(std::memory_order_relaxed);
}

QByteArray DefaultLirvanIvraPcapFrameRenderBuffer::backgroundLight()
{
    // Never more cells than were allocated, whatever shape is set.
    const std::size_t n = std::min<std::size_t>(std::size_t(channelCount()) * columnCount(), kImageCells);
    std::uint16_t brightest = 0;
    for (std::size_t i = 0; i < n; ++i)
        brightest = std::max(brightest, background_[i].load(std::memory_order_relaxed));
    QByteArray bytes(int(n), '\0');
    // An all-dark image is returned as zeros; scaling it would divide by zero.
    if (brightest == 0)
        return bytes;
    // Scales to the brightest cell and drops the fraction: with a brightest of 200, a cell of 50
    // gives 63.75 and is stored as 63.
    for (std::size_t i = 0; i < n; ++i)
        bytes[int(i)] = char(std::uint8_t(double(background_[i].load(std::memory_order_relaxed)) /
                                          double(brightest) * 255.0));
    return bytes;
}

QString DefaultLirvanIvraPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

IvraCounts DefaultLirvanIvraPcapFrameRenderBuffer::counts() const
{
    return {std::uint16_t(channelCount()), std::uint16_t(columnCount())};
}

void DefaultLirvanIvraPcapFrameRenderBuffer::setSubVersion(int subVersion)
{
    // Stored before the signal, so a slot that reads the version gets the new one.
    subVersion_.store(subVersion, std::memory_order_relaxed);
    emit subVersionChanged();
    const QString path = ivraDefaultCorrectionsPath(subVersion);
    // No default file yet is no failure: the nominal grid stays.
    if (!path.isEmpty() && QFile::exists(path))
        importCorrectionsFile(path);
}

// False means there was no update to apply; true means it was handed to the owner thread.
bool DefaultLirvanIvraPcapFrameRenderBuffer::commit(IvraCalibrationUpdate update)
{
    if (!update)
        return false;
    // Shared, so the update outlives this call and the closure can be copied. The corrections are
    // moved out of it, so the closure is good for one run.
    auto shared = std::make_shared<IvraCalibrationUpdate>(std::move(update));
    commitOnOwnerThread(this, [this, shared] {
        {
            // Held by every parser run: the record changes between two.
            std::lock_guard<std::mutex> lock(frameMutex());
            calibration.corrections = std::move(*shared->corrections);
            // Starts from the present shape, so the field not set here keeps its value; both
            // counts are capped at the array's size.
            BatchShape shape = batchShape();
            shape.lasers = std::min<std::uint32_t>(shared->counts.channels, LirvanIvra::kRows);
            shape.blocks = std::min<std::uint32_t>(shared->counts.columns, LirvanIvra::kColumns);
            setBatchShape(shape);
        }
        emit channelModelChanged();
        emit columnModelChanged();
        emit renderStateChanged();
    });
    return true;
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::importCorrectionsFile(const QString& path)
{
    IvraCalibrationUpdate update;
    {
        // The copy is read while no run writes the record.
        std::lock_guard<std::mutex> lock(frameMutex());
        update = importIvraCorrectionsFile(path, calibration.corrections, counts());
    }
    // Called after the lock is released: commit takes the same mutex, and a std::mutex must not be
    // locked twice by one thread.
    return commit(std::move(update));
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    IvraCalibrationUpdate update;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        update = importIvraCorrectionsData(data, length, calibration.corrections, counts());
    }
    return commit(std::move(update));
}

// Holds the mutex through the whole write, so no commit can change the record halfway through the
// file.
bool DefaultLirvanIvraPcapFrameRenderBuffer::exportCorrectionsFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(frameMutex());
    return exportIvraCorrectionsFile(path, calibration.corrections, counts());
}

void checkIvraSequence(IvraSequences set, const std::uint8_t* data)
{
    // Two logs for the whole process, so packets read from files do not look like gaps in the live
    // streams' numbering.
    static SequenceLog files, streams;
    // The packet's fourth byte selects the slot; other minors are not logged, which also keeps the
    // index from falling below 0.
    const unsigned minor = data[3];
    if (minor < LirvanIvra::kMinor71 || minor > LirvanIvra::kMinor74)
        return;
    (set == IvraSequences::Files ? files : streams)
        .note(minor - LirvanIvra::kMinor71, LirvanIvra::udpSequence(data), LirvanIvra::packetTime(data));
}

PcapFrameRenderBufferBase* DefaultLirvanIvraPcapFileBuffer::detailExportBuffer()
{
    // Climbs from clip to loader to category instance; a missing link at any step gives null.
    QObject* loader = parent();
    auto* instance = loader ? qobject_cast<Category::Instance*>(loader->parent()) : nullptr;
    if (!instance)
        return nullptr;
    // Before playback has read a packet, the port the scan found: a switch
    // thrown before the first step must not be lost.
    int port = playbackPort();
    // Port 0 stands for no packet read yet.
    if (port == 0)
        if (auto* t = qobject_cast<PcapTrackBufferBase*>(track()))
            port = t->port();
    // value(), not operator[]: the lookup adds no entry.
    const QSharedPointer<Functor> node = instance->functors.value(
        QStringLiteral("zelto::nimbulo::DefaultLirvanIvraPcapParser") + QString::number(port));
    // A missing entry or another type casts to null. The node reference ends with this call, so
    // the returned buffer lasts only as long as another holder keeps the parser.
    auto* parser = qobject_cast<DefaultLirvanIvraPcapParser*>(node.data());
    return parser ? parser->defaultLirvanIvraPcapFrameBuffer() : nullptr;
}

} // namespace zelto::nimbulo
