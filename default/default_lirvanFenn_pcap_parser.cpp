#include "default_lirvanFenn_pcap_parser.h"

#include "corrections_retriever.h"
#include "data_paths.h"
#include "family/calibration_file.h"
#include "family/channel_calibration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>

#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::nimbulo {

MirrorGeometry lirvanFennGeometry(const LirvanFennCorrections& corrections)
{
    return LirvanFenn::geometry(corrections);
}

const MirrorGeometry& lirvanFennDefaultGeometry()
{
    static const MirrorGeometry g = [] {
        const auto corrections = std::make_unique<LirvanFennCorrections>();
        return lirvanFennGeometry(*corrections);
    }();
    return g;
}

namespace {

QString degreeText(const char* name)
{
    return QString::fromUtf8(name).replace(QStringLiteral("%1"), QStringLiteral("\u00B0C"));
}

bool writeWhole(const QString& path, const std::uint8_t* data, std::size_t length)
{
    if (length > std::size_t(std::numeric_limits<int>::max()))
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileWhole(path, QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(length)));
}

} // namespace

int fillLirvanFennMonitor(const LirvanFennStatus& status, MonitorInfoDisplay* rows, int capacity)
{
    int n = 0;
    const auto walk = [&](const LirvanFennStatus::MonitorTable& values, const std::vector<LirvanFenn::MonitorRow>& table) {
        LirvanFenn::walkMonitor(values, table, [&](int id, const LirvanFenn::MonitorRow& row, const std::string* text,
                                                   int value) {
            if (n >= capacity)
                return;
            MonitorInfoDisplay& r = rows[n++];
            r.id = id;
            r.name = degreeText(row.name);
            r.value = text ? QVariant(QString::fromLatin1(text->data(), int(text->size()))) : QVariant(value);
        });
    };
    walk(status.up, LirvanFenn::upBoardRows());
    walk(status.down, LirvanFenn::downBoardRows());
    walk(status.error, LirvanFenn::errorRows());
    return n;
}

int fillLirvanFennFaults(const LirvanFennStatus& status, MonitorInfoDisplay* rows, int capacity)
{
    int n = 0;
    LirvanFenn::faultRows(status, capacity, [&](const std::string& name, const std::string* text, int value) {
        if (n >= capacity)
            return;
        MonitorInfoDisplay& r = rows[n++];
        r.id = n - 1;
        r.name = QString::fromStdString(name);
        r.value = text ? QVariant(QString::fromStdString(*text)) : QVariant(value);
    });
    return n;
}

DefaultLirvanFennPcapFrameRenderBuffer::DefaultLirvanFennPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent),
      metadata_(new Metadata(
          [this](QByteArray& out) {
              out = exportCorrectionsData();
              return !out.isEmpty();
          },
          [this](char* data, std::size_t length) { return importCorrectionsData(data, length); }))
{
    setGeometry(lirvanFennGeometry(calibration.corrections));
    const QString path = defaultCorrectionsFile();
    if (QFile::exists(path))
        importCorrectionsFile(path);
}

DefaultLirvanFennPcapFrameRenderBuffer::~DefaultLirvanFennPcapFrameRenderBuffer()
{
    // The retriever's thread calls back into this buffer.
    stopRetriever();
}

QString DefaultLirvanFennPcapFrameRenderBuffer::defaultCorrectionsFile()
{
    return dataFolder() + QStringLiteral("/dat/default_Fenn.dat");
}

QString DefaultLirvanFennPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Motor Speed: ") + QString::number(double(status_.motorSpeedRpm), 'g', 6) +
           QStringLiteral("\t\tReturn Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

void DefaultLirvanFennPcapFrameRenderBuffer::setFrameSeconds(double seconds)
{
    // A period the timeline can step through: finite and positive.
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > 3600.0)
        return;
    setFramePeriod(toDuration(seconds));
    emit renderStateChanged();
}

void DefaultLirvanFennPcapFrameRenderBuffer::commitCorrections(const std::shared_ptr<LirvanFennCorrections>& next)
{
    setGeometry(lirvanFennGeometry(*next));
    commitOnOwnerThread(this, [this, next] {
        {
            // Held by every parser run: the record changes between two.
            std::lock_guard<std::mutex> lock(frameMutex());
            calibration.corrections = *next;
        }
        emit channelModelChanged();
        emit frameSpanChanged();
        emit renderStateChanged();
    });
}

CalibrationFileHooks::Commit DefaultLirvanFennPcapFrameRenderBuffer::readCorrections(const std::uint8_t* data,
                                                                                  std::size_t length,
                                                                                  bool rewriteDefault)
{
    auto next = std::make_shared<LirvanFennCorrections>();
    std::string why;
    bool good;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        good = LirvanFenn::parseCorrections(data, length, calibration.corrections, *next, &why);
    }
    if (!good)
        throw std::invalid_argument("Invalid corrections: " + why);
    if (rewriteDefault && !writeWhole(defaultCorrectionsFile(), data, length))
        std::cerr << "cannot write " << defaultCorrectionsFile().toStdString() << std::endl;
    return [this, next] { commitCorrections(next); };
}

CalibrationFileHooks::Commit DefaultLirvanFennPcapFrameRenderBuffer::readCorrectionsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::invalid_argument(kOpenFileError);
    // One byte past the largest layout tells an oversize file.
    const QByteArray bytes = file.read(qint64(LirvanFenn::kMaxCorrectionsSize) + 1);
    // The default is what the sensor (or a capture of it) last sent; a file
    // the user picks is taken for this stack only.
    return readCorrections(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), false);
}

bool DefaultLirvanFennPcapFrameRenderBuffer::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    return CalibrationFiles::call([&] {
        return CalibrationFiles::commitWhole(readCorrections(reinterpret_cast<const std::uint8_t*>(data), length, true));
    });
}

QByteArray DefaultLirvanFennPcapFrameRenderBuffer::exportCorrectionsData()
{
    std::vector<std::uint8_t> out;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        if (!LirvanFenn::writeCorrections(calibration.corrections, out))
            return {};
    }
    return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
}

bool DefaultLirvanFennPcapFrameRenderBuffer::writeCorrections(const QString& path)
{
    const QByteArray bytes = exportCorrectionsData();
    return !bytes.isEmpty() &&
           writeWhole(path, reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

QByteArray DefaultLirvanFennPcapFrameRenderBuffer::recordedCorrections() { return retrievedCorrections(*metadata_); }

void DefaultLirvanFennPcapFrameRenderBuffer::checkLidarSNAndName(const QString&, const QString& text)
{
    if (!text.contains(QLatin1String("FennCyroQ7")))
        return;
    std::lock_guard<std::mutex> lock(nameMutex_);
    lidarName_ = QStringLiteral("FennCyroP");
    named_.store(true, std::memory_order_relaxed);
}

QString DefaultLirvanFennPcapFrameRenderBuffer::getLidarName() const
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    return lidarName_;
}

void DefaultLirvanFennPcapFrameRenderBuffer::findLidarName()
{
    // Nothing resets the name once found.
    if (named_.load(std::memory_order_relaxed))
        return;
    const auto walk = [&](const LirvanFennStatus::MonitorTable& values, const std::vector<LirvanFenn::MonitorRow>& table) {
        LirvanFenn::walkMonitor(values, table, [&](int, const LirvanFenn::MonitorRow& row, const std::string* text, int) {
            if (text && text->find("FennCyroQ7") != std::string::npos)
                checkLidarSNAndName(QString::fromLatin1(row.name),
                                    QString::fromLatin1(text->data(), int(text->size())));
        });
    };
    walk(status_.up, LirvanFenn::upBoardRows());
    walk(status_.down, LirvanFenn::downBoardRows());
    walk(status_.error, LirvanFenn::errorRows());
}

QString lirvanFennTrackName(PcapFrameRenderBufferBase& frb)
{
    auto* fenn = dynamic_cast<DefaultLirvanFennPcapFrameRenderBuffer*>(&frb);
    return fenn ? fenn->getLidarName() : QString();
}

// The window pairs of the corrections (none for a layout without them),
// then the split azimuth the user keeps in the settings.
QVariantList DefaultLirvanFennPcapFrameRenderBuffer::frameSpan()
{
    std::vector<long long> windows;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        windows = LirvanFenn::frameSpanWindows(calibration.corrections);
    }
    QVariantList list;
    for (long long w : windows)
        list << QVariant(qlonglong(w));
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    if (settings.contains(QStringLiteral("FrameSplitAzimuth"))) {
        bool ok = false;
        const int stored = settings.value(QStringLiteral("FrameSplitAzimuth")).toInt(&ok);
        if (ok && stored >= 0)
            frameSplitAzimuth_.store(stored, std::memory_order_relaxed);
    }
    list << QVariant(frameSplitAzimuth_.load(std::memory_order_relaxed));
    return list;
}

// The list frameSpan gives: four window pairs and the split azimuth, or the
// split azimuth alone for corrections without windows. Taken whole or not
// at all.
void DefaultLirvanFennPcapFrameRenderBuffer::setFrameSpan(const QVariantList& list)
{
    std::vector<long long> values;
    for (const QVariant& v : list) {
        bool ok = false;
        const qlonglong w = v.toLongLong(&ok);
        if (!ok)
            return;
        values.push_back(w);
    }
    if (values.empty() || values.back() < 0 || values.back() > std::numeric_limits<int>::max())
        return;
    const int split = int(values.back());
    values.pop_back();
    std::shared_ptr<LirvanFennCorrections> next;
    if (!values.empty()) {
        next = std::make_shared<LirvanFennCorrections>();
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            *next = calibration.corrections;
        }
        const bool windowed = !LirvanFenn::frameSpanWindows(*next).empty();
        if (windowed && !LirvanFenn::setFrameSpanWindows(*next, values))
            return;
        if (!windowed)
            next.reset();
    }
    frameSplitAzimuth_.store(split, std::memory_order_relaxed);
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("FrameSplitAzimuth"), split);
    settings.sync();
    if (next)
        commitCorrections(next);
}

CalibrationFileHooks::Commit DefaultLirvanFennPcapFrameRenderBuffer::parseFiretimes(QTextStream& in)
{
    const auto times = std::make_shared<ChannelValues>(parseChannelFiretimes(in));
    return [this, times] {
        commitOnOwnerThread(this, [this, times] {
            {
                std::lock_guard<std::mutex> lock(frameMutex());
                calibration.firetimes.firetime = *times;
            }
            emit renderStateChanged();
        });
    };
}

bool DefaultLirvanFennPcapFrameRenderBuffer::writeFiretimes(const QString& path)
{
    ChannelValues times;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        times = calibration.firetimes.firetime;
    }
    return writeChannelFiretimes(path, times, LirvanFennFiretimes::kChannels);
}

bool DefaultLirvanFennPcapFrameRenderBuffer::setFiretimeCorrectionState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        calibration.firetimes.enabled = on;
    }
    emit renderStateChanged();
    return true;
}

} // namespace zelto::nimbulo
