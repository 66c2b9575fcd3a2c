#pragma once

// The binary corrections and the firing-time file of a mirror head's frame
// store, written once for the line over the model's codec in its traits:
//
//   Traits::Corrections                  the record (calibration.corrections)
//   Traits::parseCorrections(data, n, current, out, why)   a whole valid record or false
//   Traits::writeCorrectionsBytes(record, bytes)             its binary layout
//   Traits::kMaxCorrectionsSize          the longest layout (a longer file is refused)
//   Traits::kDefaultCorrectionsFile      under the data folder ("/dat/default_Foo.dat")
//   Traits::geometry(record)             what the frame detectors read of it
//   Traits::frameSpanWindows(record), Traits::setFrameSpanWindows(record, list)
//   Traits::firetimes(calibration), Traits::firetimeSwitch(calibration)
//
// The default file is read when the store is made and rewritten after every
// good import of bytes (from the sensor or a capture); a file the user picks
// is taken for this stack only. Imports parse into a copy and commit on the
// store's own thread between two runs.

#include "calibration_file.h"
#include "channel_calibration.h"
#include "frame_render_buffer_core.h"
#include "mirror_field.h"

#include "../data_paths.h"
#include "../metadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSharedPointer>
#include <QTextStream>
#include <QUrl>
#include <QVariantList>

#include <atomic>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::nimbulo {

// Writes a whole byte string, making its folder; false when it cannot.
NIMBULO_DEFAULT_EXPORT bool writeMirrorCorrectionsBytes(const QString& path, const std::uint8_t* data,
                                                        std::size_t length);

template <class Traits>
class MirrorFieldCorrectionsCore : public PcapFrameRenderBufferCore<Traits> {
    using Core = PcapFrameRenderBufferCore<Traits>;

public:
    using Corrections = typename Traits::Corrections;
    using Commit = CalibrationFileHooks::Commit;

    explicit MirrorFieldCorrectionsCore(QObject* parent = nullptr)
        : Core(parent),
          metadata_(new Metadata(
              [this](QByteArray& out) {
                  out = exportCorrectionsData();
                  return !out.isEmpty();
              },
              [this](char* data, std::size_t length) { return importCorrectionsData(data, length); }))
    {
        this->setGeometry(Traits::geometry(this->calibration.corrections));
    }
    ~MirrorFieldCorrectionsCore() override
    {
        // The retriever's thread calls back into this buffer.
        this->stopRetriever();
    }

    static QString defaultCorrectionsFile() { return dataFolder() + QLatin1String(Traits::kDefaultCorrectionsFile); }

    Metadata* metadata() const override { return metadata_.data(); }

    QString status() override
    {
        if (!this->statusOn())
            return QString();
        return QStringLiteral("Motor Speed: ") + QString::number(double(this->status_.motorSpeedRpm), 'g', 6) +
               QStringLiteral("\t\tReturn Mode: ") + this->echo().echoName() + QStringLiteral("\t\t") +
               this->fileName() + QStringLiteral("\t");
    }

    // Bytes from the sensor or from a capture: parsed on the calling
    // thread, committed on this buffer's; the default file is rewritten.
    bool importCorrectionsData(char* data, std::size_t length) override
    {
        if (!data)
            return false;
        return CalibrationFiles::call([&] {
            return CalibrationFiles::commitWhole(
                readCorrections(reinterpret_cast<const std::uint8_t*>(data), length, true));
        });
    }
    // The current corrections in their binary layout (empty for none).
    QByteArray exportCorrectionsData()
    {
        std::vector<std::uint8_t> out;
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            if (!Traits::writeCorrectionsBytes(this->calibration.corrections, out))
                return {};
        }
        return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
    }
    QByteArray recordedCorrections() override { return this->retrievedCorrections(*metadata_); }

    bool setFiretimeCorrectionState(bool on) override
    {
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            Traits::firetimeSwitch(this->calibration) = on;
        }
        emit this->renderStateChanged();
        return on;
    }

    // The window pairs of the corrections (none for a layout without them),
    // then the split azimuth the user keeps in the settings.
    QVariantList frameSpan() override
    {
        std::vector<long long> windows;
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            windows = Traits::frameSpanWindows(this->calibration.corrections);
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

    // The list frameSpan gives: the window pairs and the split azimuth, or
    // the split azimuth alone for corrections without windows. Taken whole
    // or not at all.
    void setFrameSpan(const QVariantList& list) override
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
        std::shared_ptr<Corrections> next;
        if (!values.empty()) {
            next = std::make_shared<Corrections>();
            {
                std::lock_guard<std::mutex> lock(this->frameMutex());
                *next = this->calibration.corrections;
            }
            const bool windowed = !Traits::frameSpanWindows(*next).empty();
            if (windowed && !Traits::setFrameSpanWindows(*next, values))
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

protected:
    // Reads the default file, once the derived store is complete.
    void readDefaultCorrections()
    {
        const QString path = defaultCorrectionsFile();
        if (QFile::exists(path))
            this->importCorrectionsFile(path);
    }

    // A copy of the record changed by `change` (false: nothing to commit),
    // committed whole.
    template <class Change>
    bool changeCorrections(Change&& change)
    {
        auto next = std::make_shared<Corrections>();
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            *next = this->calibration.corrections;
        }
        if (!change(*next))
            return false;
        commitCorrections(next);
        return true;
    }

    void commitCorrections(const std::shared_ptr<Corrections>& next)
    {
        this->setGeometry(Traits::geometry(*next));
        commitOnOwnerThread(this, [this, next] {
            {
                // Held by every parser run: the record changes between two.
                std::lock_guard<std::mutex> lock(this->frameMutex());
                this->calibration.corrections = *next;
            }
            emit this->channelModelChanged();
            emit this->frameSpanChanged();
            emit this->renderStateChanged();
        });
    }

    Commit readCorrectionsFile(const QString& path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::invalid_argument(kOpenFileError);
        // One byte past the largest layout tells an oversize file.
        const QByteArray bytes = file.read(qint64(Traits::kMaxCorrectionsSize) + 1);
        return readCorrections(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                               false);
    }
    bool writeCorrections(const QString& path) override
    {
        const QByteArray bytes = exportCorrectionsData();
        return !bytes.isEmpty() && writeMirrorCorrectionsBytes(path, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                               std::size_t(bytes.size()));
    }

    Commit parseFiretimes(QTextStream& in) override
    {
        auto& current = Traits::firetimes(this->calibration);
        using Table = std::decay_t<decltype(current)>;
        const auto times = std::make_shared<Table>();
        parseChannelFiretimes(in, times->data(), int(times->size()));
        return [this, times] {
            commitOnOwnerThread(this, [this, times] {
                {
                    std::lock_guard<std::mutex> lock(this->frameMutex());
                    Traits::firetimes(this->calibration) = *times;
                }
                emit this->renderStateChanged();
            });
        };
    }
    bool writeFiretimes(const QString& path) override
    {
        std::decay_t<decltype(Traits::firetimes(this->calibration))> times;
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            times = Traits::firetimes(this->calibration);
        }
        return writeChannelFiretimes(path, times.data(), int(times.size()), Traits::firetimeRows(*this));
    }

private:
    Commit readCorrections(const std::uint8_t* data, std::size_t length, bool rewriteDefault)
    {
        auto next = std::make_shared<Corrections>();
        std::string why;
        bool good;
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            good = Traits::parseCorrections(data, length, this->calibration.corrections, *next, &why);
        }
        if (!good)
            throw std::invalid_argument("Invalid corrections: " + why);
        if (rewriteDefault && !writeMirrorCorrectionsBytes(defaultCorrectionsFile(), data, length))
            std::cerr << "cannot write " << defaultCorrectionsFile().toStdString() << std::endl;
        return [this, next] { commitCorrections(next); };
    }

    QSharedPointer<Metadata> metadata_;
    // Shown, edited and saved with the frame span; the field detection
    // takes its split from the corrections.
    std::atomic<int> frameSplitAzimuth_{4500};
};

// The channel configuration of 4.6 packets (CSV) and the intensity-map
// switch of the mirror heads that have them, over the model's codec in its
// traits:
//
//   Traits::parseChannelConfig(text, next, why)   a whole valid table into the copy, or false
//   Traits::writeChannelConfig(record, text)      its text; false for none
//
// A table is read whole and committed whole: a refused file leaves the one
// in use. A store declares the invokables with NIMBULO_CHANNEL_CONFIG_FILE.
template <class Traits>
class MirrorChannelConfigCore : public MirrorFieldCorrectionsCore<Traits> {
public:
    using Corrections = typename Traits::Corrections;

    explicit MirrorChannelConfigCore(QObject* parent = nullptr) : MirrorFieldCorrectionsCore<Traits>(parent) {}

    bool intensityMapping() const { return this->calibration.corrections.intensityMapping; }
    void setIntensityMapping(bool on)
    {
        if (on == intensityMapping())
            return;
        this->changeCorrections([on](Corrections& next) {
            next.intensityMapping = on;
            return true;
        });
    }

    bool importChannelConfig(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QTextStream in(&file);
        return importChannelConfig(in);
    }
    bool importChannelConfig(QTextStream& in)
    {
        // A table is a few kilobytes; more is no channel configuration.
        constexpr qint64 kLargest = 1 << 20;
        const QString text = in.read(kLargest + 1);
        if (text.size() > kLargest) {
            std::cerr << "channel config file is too large" << std::endl;
            return false;
        }
        std::string why;
        const std::string bytes = text.toStdString();
        auto next = std::make_shared<Corrections>();
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            *next = this->calibration.corrections;
        }
        if (!Traits::parseChannelConfig(bytes, *next, &why)) {
            std::cerr << why << std::endl;
            return false;
        }
        this->commitCorrections(next);
        return true;
    }
    bool exportChannelConfig(const QString& path)
    {
        std::string text;
        bool good;
        {
            std::lock_guard<std::mutex> lock(this->frameMutex());
            good = Traits::writeChannelConfig(this->calibration.corrections, text);
        }
        if (!good || !writeFileWhole(path, QByteArray::fromStdString(text))) {
            std::cerr << kOpenFileError << std::endl;
            return false;
        }
        return true;
    }
};

#define NIMBULO_CHANNEL_CONFIG_FILE()                                                                                 \
    Q_INVOKABLE bool importChannelConfigFile(const QString& path) { return this->importChannelConfig(path); }         \
    Q_INVOKABLE bool importChannelConfigFile(const QUrl& url) { return this->importChannelConfig(url.toLocalFile()); } \
    bool importChannelConfigFile(QTextStream& in) { return this->importChannelConfig(in); }                           \
    Q_INVOKABLE bool exportChannelConfigFile(const QString& path) { return this->exportChannelConfig(path); }         \
    Q_INVOKABLE bool exportChannelConfigFile(const QUrl& url) { return this->exportChannelConfig(url.toLocalFile()); }

} // namespace zelto::nimbulo
