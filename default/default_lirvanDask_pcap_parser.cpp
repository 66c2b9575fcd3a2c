/*
 * Keeps the Dask stack's calibration and view state, and loads calibration from files or from
 * replies fetched over the network. Each input goes through a parse step that returns a commit;
 * file imports run the commit at once, while retriever replies pass it to the buffer's own thread.
 * swapNetSource gives the retrievers their source, and retrieveDaskSelfDefinition runs them.
 * Commits change the calibration under the frame mutex and emit their signals after releasing it.
 */
#include "default_lirvanDask_pcap_parser.h"

#include "family/channel_calibration.h"
#include "default_lirvanDask_pcap_net_loader.h"
#include "lirvanDask_calibration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <climits>
#include <cstring>

namespace zelto::nimbulo {

void retrieveDaskSelfDefinition(PcapFrameRenderBufferBase* frb)
{
    auto* dask = qobject_cast<DefaultLirvanDaskPcapFrameRenderBuffer*>(frb);
    // qobject_cast yields null for a null pointer as well as for another stack's buffer, so both
    // end here with nothing done.
    if (!dask)
        return;
    dask->fireTimesRetriever()->run();
    dask->channelConfigRetriever()->run();
}

void DefaultLirvanDaskPcapNetLoader::swapNetSource(QSharedPointer<NetSource>& source)
{
    // The base swaps first, so that netSource() below is read after the change and not before it.
    PcapNetLoaderCore::swapNetSource(source);
    if (auto* frb = qobject_cast<DefaultLirvanDaskPcapFrameRenderBuffer*>(frameRenderBuffer())) {
        // The retrievers get a raw pointer, which holds no reference: the shared pointer has to
        // keep the source alive while they use it.
        frb->channelConfigRetriever()->setNetSource(netSource().data());
        frb->fireTimesRetriever()->setNetSource(netSource().data());
    }
}

namespace {

QString replyText(char* data, std::size_t length)
{
    // A reply need not be terminated: the text ends at the first NUL or at length. With length 10
    // and a NUL at index 4, four bytes are decoded. The INT_MAX cap keeps the cast to int in
    // range.
    const std::size_t n = ::strnlen(data, std::min<std::size_t>(length, std::size_t(INT_MAX)));
    return QString::fromUtf8(data, int(n));
}

} // namespace

DefaultLirvanDaskPcapFrameRenderBuffer::DefaultLirvanDaskPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent),
      channelConfigRetriever_(new ChannelConfigRetriever(
          [this](char* data, std::size_t length) { return importChannelConfigData(data, length); })),
      fireTimesRetriever_(
          new FireTimesRetriever([this](char* data, std::size_t length) { return importFiretimesData(data, length); }))
{
    setLaserNum(128);
    setBlockNum(2);
    echo().setFirstAndLastOrder(true);
    // Computes each cell on demand from the current calibration, so a change needs only
    // channelModelChanged and no copied table.
    channelModel_ = new ChannelModel(this, 64, [this](int row, int column) -> QVariant {
        const LirvanDaskCorrections& c = calibration.corrections;
        if (row < 0)
            return {};
        int laser = row;
        QVariant shown = row + 1;
        if (c.channelConfigFlag == 1 && selfDefine()) {
            // The configuration's channels; a row beyond them shows nothing.
            if (std::size_t(row) >= c.channelMap.size())
                return {};
            // The map holds channel numbers counted from 1, the tables count from 0: an entry of
            // 40 reads elevation[39] and is shown as 40.
            laser = c.channelMap[std::size_t(row)] - 1;
            shown = c.channelMap[std::size_t(row)];
        }
        // A map entry of 0 or above kChannels would index outside the angle tables, so its cells
        // stay empty.
        if (laser < 0 || laser >= LirvanDaskCorrections::kChannels)
            return {};
        switch (column) {
        case 0: return bool(c.enabled[std::size_t(row < LirvanDaskCorrections::kChannels ? row : 0)]);
        case 1: return shown;
        case 2: return c.elevation[std::size_t(laser)];
        case 3: return c.azimuth[std::size_t(laser)];
        default: return {};
        }
    });
}

// The retrievers' threads call this buffer's importers: they stop first.
DefaultLirvanDaskPcapFrameRenderBuffer::~DefaultLirvanDaskPcapFrameRenderBuffer()
{
    channelConfigRetriever_.reset();
    fireTimesRetriever_.reset();
    stopRetriever();
}

QString DefaultLirvanDaskPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Motor Speed: ") + QString::number(status_.motorSpeed) + QStringLiteral("\t\t") +
           QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + statusSuffix_ +
           QStringLiteral("\t");
}

void DefaultLirvanDaskPcapFrameRenderBuffer::setDirection(bool increasing)
{
    PcapFrameRenderBufferBase::setDirection(increasing);
    // The flag is atomic and is stored without the frame lock. Relaxed order makes the flag itself
    // consistent but orders no other data with it.
    calibration.firetimes.direction.store(increasing, std::memory_order_relaxed);
}

void DefaultLirvanDaskPcapFrameRenderBuffer::setDistanceCorrectionState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        auto& d = calibration.distanceCorrection;
        d.enabled = on;
        // The centre is chosen at the time of the call, also when switching off: generation 1 gets
        // (-0.0072, 0.0298, 0), any other value (0.0072, 0.0354, 0).
        if (packetGeneration() == 1)
            d.opticalCenter = {-0.0072, 0.0298, 0.0};
        else
            d.opticalCenter = {0.0072, 0.0354, 0.0};
        qDebug() << "setDistanceCorrectionState" << d.opticalCenter[0] << d.opticalCenter[1] << d.opticalCenter[2];
    }
    // Emitted outside the locked block: std::mutex is not recursive, so a directly connected slot
    // that takes the frame lock would otherwise deadlock.
    emit renderStateChanged();
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::setFiretimeCorrectionState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        calibration.firetimes.enabled = on;
    }
    emit renderStateChanged();
    // Returns the requested state, not success, so switching off returns false.
    return on;
}

// ---------------------------------------------------------------------------
// Calibration: every parser fills a copy; the commit swaps it in under the
// frame lock, on this buffer's thread, and signals after unlocking.

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanDaskPcapFrameRenderBuffer::parseCorrections(QTextStream& in)
{
    // The file is parsed while the capture is built, so an exception from the parser leaves before
    // a commit exists and the calibration stays untouched.
    return [this, file = parseDaskCorrections(in)] {
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            auto& c = calibration.corrections;
            c.elevation = file.elevation;
            c.azimuth = file.azimuth;
            // A file without a version replaces the angles but keeps the version and trailer
            // already held.
            if (file.versioned) {
                c.version = file.version;
                c.trailer = file.trailer;
            }
            c.onLoadCorrections();
        }
        // The next session of this user starts from what was imported last.
        const QString path = defaultCorrectionsPath(LirvanDaskTraits::kLidarName);
        // Opening a file for writing does not create its directory, so the path is made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A failed write is only reported; the imported angles stay in force.
        if (!writeCorrections(path))
            std::cerr << kOpenFileError << std::endl;
        emit renderStateChanged();
        emit channelModelChanged();
    };
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::writeCorrections(const QString& path)
{
    return writeDaskCorrections(path, calibration.corrections, laserNum());
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanDaskPcapFrameRenderBuffer::parseFiretimes(QTextStream& in)
{
    return [this, file = parseDaskFiretimes(in)] {
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            auto& f = calibration.firetimes;
            // With a loopNum of 0 or less the previous firing-time table stays, while the version,
            // resolution mode, loopNum and trailer are still replaced.
            if (file.loopNum > 0)
                f.firetime = file.firetime;
            f.version = file.version;
            f.horizontalResolutionMode = file.horizontalResolutionMode;
            f.loopNum = file.loopNum;
            f.trailer = file.trailer;
        }
        emit renderStateChanged();
    };
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::writeFiretimes(const QString& path)
{
    return writeDaskFiretimes(path, calibration.firetimes);
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanDaskPcapFrameRenderBuffer::parseChannelConfig(QTextStream& in)
{
    DaskChannelConfigFile file;
    try {
        file = parseDaskChannelConfig(in);
    } catch (const std::invalid_argument& e) {
        // Logged here because importChannelConfigFile drops the exception and returns only false.
        qDebug() << e.what();
        throw;
    }
    qDebug() << "get channel config file success";
    qDebug() << "set channel num = " << file.channelMap.size();
    // The commit moves the configuration out of its own capture, hence mutable, and must run only
    // once: a second run would store moved-from containers.
    return [this, file = std::move(file)]() mutable {
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            auto& c = calibration.corrections;
            c.channelConfig = std::move(file.config);
            c.channelMap = std::move(file.channelMap);
            // The channel view follows the map only when this flag is set and selfDefine() holds
            // as well.
            c.channelConfigFlag = 1;
        }
        emit renderStateChanged();
        emit channelModelChanged();
    };
}

namespace {

template <class Buffer, class Parse>
bool importPath(Buffer* buffer, const QString& path, QIODevice::OpenMode mode, Parse parse)
{
    QFile file(path);
    if (!file.open(mode))
        return false;
    QTextStream in(&file);
    return reportedCall([&] {
        (buffer->*parse)(in)();
        return true;
    });
}

} // namespace

bool DefaultLirvanDaskPcapFrameRenderBuffer::importChannelConfigFile(const QUrl& url)
{
    return importChannelConfigFile(url.toLocalFile());
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::importChannelConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importChannelConfigFile(in);
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::importChannelConfigFile(QTextStream& in)
{
    // Its refusals go to the debug log only.
    try {
        // Parsing returns the commit and the second pair of parentheses runs it on the calling
        // thread, so call this on the buffer's own thread; replies from other threads go through
        // importData.
        parseChannelConfig(in)();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::exportChannelConfigFile(const QUrl& url)
{
    return exportChannelConfigFile(url.toLocalFile());
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::exportChannelConfigFile(const QString& path)
{
    if (writeDaskChannelConfig(path, calibration.corrections.channelConfig))
        return true;
    std::cerr << kOpenFileError << std::endl;
    return false;
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::importFiretimesFile(QTextStream& in)
{
    return reportedCall([&] {
        parseFiretimes(in)();
        return true;
    });
}

// Shared path for retriever replies: the member pointer selects the format, parsing runs on the
// calling thread, and only the commit is handed to the owner's thread. Standard exceptions become
// false here instead of escaping into the retriever.
bool DefaultLirvanDaskPcapFrameRenderBuffer::importData(const QString& text,
                                                        Commit (DefaultLirvanDaskPcapFrameRenderBuffer::*parse)(QTextStream&))
{
    qDebug().noquote() << text;
    // QTextStream takes a pointer to a non-const QString, so the const text needs a copy; implicit
    // sharing keeps it cheap.
    QString copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    try {
        commitOnOwnerThread(this, (this->*parse)(in));
        return true;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return false;
    }
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::importChannelConfigData(const QString& text)
{
    return importData(text, &DefaultLirvanDaskPcapFrameRenderBuffer::parseChannelConfig);
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::importFiretimesData(const QString& text)
{
    return importData(text, &DefaultLirvanDaskPcapFrameRenderBuffer::parseFiretimes);
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::importChannelConfigData(char* data, std::size_t length)
{
    // Null data returns false before any text is read or parsed.
    return data && importChannelConfigData(replyText(data, length));
}

bool DefaultLirvanDaskPcapFrameRenderBuffer::importFiretimesData(char* data, std::size_t length)
{
    return data && importFiretimesData(replyText(data, length));
}

QByteArray DefaultLirvanDaskPcapFrameRenderBuffer::exportCorrectionsMetadata()
{
    // Uses the same corrections and laser count as writeCorrections, but returns the text in
    // memory.
    return daskCorrectionsText(calibration.corrections, laserNum());
}

// ---------------------------------------------------------------------------
// Views

void DefaultLirvanDaskPcapFrameRenderBuffer::takeNewestPacket()
{
    // The packet's minor version decides which state is refreshed: 31 selects monitor table 0, 49
    // and 50 select table 1, and 32 updates only the self-definition flag. Other versions change
    // nothing.
    switch (status_.minor) {
    case LirvanDask::kMinor31: status_.monitorTable = 0; break;
    case LirvanDask::kMinor32:
        // exchange returns the old value, so the signal goes out only on a change: false to true
        // emits once, and further packets with true stay silent.
        if (selfDefine_.exchange(status_.selfDefine) != status_.selfDefine)
            emit channelModelChanged();
        break;
    case LirvanDask::kMinor49:
    case LirvanDask::kMinor50: status_.monitorTable = 1; break;
    default: break;
    }
}

int DefaultLirvanDaskPcapFrameRenderBuffer::channelRows()
{
    const LirvanDaskCorrections& c = calibration.corrections;
    // Both conditions are needed: a loaded map of 90 entries gives 90 rows only while
    // self-definition is on; otherwise the row count is laserNum(), which the constructor sets to
    // 128.
    if (selfDefine() && c.channelConfigFlag != 0)
        return int(c.channelMap.size());
    return laserNum();
}

int DefaultLirvanDaskPcapFrameRenderBuffer::fillFaultRows(MonitorInfoDisplay* rows, int capacity)
{
    return fillDaskFaultRows(status_, rows, capacity);
}

QByteArray DefaultLirvanDaskPcapFrameRenderBuffer::backgroundLight()
{
    drawBackgroundLight(background_, calibration.corrections.elevation.data(), laserNum(), backgroundImage_.data());
    // This QByteArray constructor copies the bytes, so a returned image is not altered when the
    // next call redraws backgroundImage_.
    return QByteArray(reinterpret_cast<const char*>(backgroundImage_.data()), int(backgroundImage_.size()));
}

} // namespace zelto::nimbulo
