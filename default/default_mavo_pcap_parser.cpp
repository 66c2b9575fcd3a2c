/*
 * Loads, saves and applies the Mavo calibration and formats the monitor rows. An import parses
 * into a copy of the current values and returns a commit; running it puts the copy in place under
 * frameMutex and then emits the signals, so a refused file changes nothing. A binary file loaded
 * by path also becomes the default that the constructor reads. A sensor's reply uses the same
 * commit, handed to the owner's thread.
 */
#include "default_mavo_pcap_parser.h"

#include "data_paths.h"
#include "mavo_calibration.h"
#include "family/calibration_file.h"
#include "family/sequence_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

namespace zelto::nimbulo {

int fillMavoMonitorRows(const LirvanEvroStatus::MonitorTable& table, MonitorInfoDisplay* rows, int capacity)
{
    // Built on the first call and reused after that; C++ runs this initialisation once even with
    // concurrent callers.
    static const QVector<MonitorInfo> list = withCelsiusSign({
        {0, 'f', QStringLiteral("TEMP_TMB0(%1)")},
        {1, 'f', QStringLiteral("TEMP_TMB1(%1)")},
        {2, 'f', QStringLiteral("TEMP_TX0(%1)")},
        {3, 'f', QStringLiteral("TEMP_TX1(%1)")},
        {4, 'f', QStringLiteral("TEMP_RX0(%1)")},
        {5, 'f', QStringLiteral("TEMP_RX1(%1)")},
        {6, 'u', QStringLiteral("APD_HV(V)")},
        {7, 'u', QStringLiteral("LASER_HV(V)")},
        {8, 'f', QStringLiteral("TEMP_TX0_DIGITAL(%1)")},
        {9, 'f', QStringLiteral("TEMP_TX1_DIGITAL(%1)")},
        {10, 'f', QStringLiteral("TEMP_RX0_DIGITAL(%1)")},
        {11, 'f', QStringLiteral("TEMP_RX1_DIGITAL(%1)")},
        {12, 'f', QStringLiteral("TEMP_MCU(%1)")},
        {13, 'a', QStringLiteral("TEMP_COIL_RES(%1)")},
        {14, 'f', QStringLiteral("TEMP_SB(%1)")},
        {15, 'u', QStringLiteral("SYSTEM_SUPPLY(V)")},
        {16, 'u', QStringLiteral("APD_HV_T(V)")},
    });
    struct Format {
        // The raw word is read as two's complement: 0x0019 gives 25 and 0xFF38 gives -200.
        QVariant value(const MonitorInfo&, std::uint16_t raw) const { return int(std::int16_t(raw)); }
        QString text(const MonitorInfo&, const QString& text) const { return text; }
    };
    return fillMonitorRows(table, list, rows, 0, capacity, Format{});
}

DefaultMavoPcapFrameRenderBuffer::DefaultMavoPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent)
{
    setColorMode(6);
    setColorModeSplitWindow(6);
    // A missing or refused default leaves the built-in calibration.
    auto copy = std::make_unique<MavoCorrections>(calibration.corrections);
    // Assigned only on success, so a file refused half way leaves no mixed values.
    if (importMavoCorrectionsDatFile(defaultCorrectionsPath(), *copy))
        calibration.corrections = *copy;
}

QString DefaultMavoPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

QString DefaultMavoPcapFrameRenderBuffer::defaultCorrectionsPath()
{
    return dataFolder() + QStringLiteral("/dat/default_Mavo.dat");
}

// The stop belongs in this destructor: once a base destructor runs, this class's
// importCorrectionsData override is gone.
DefaultMavoPcapFrameRenderBuffer::~DefaultMavoPcapFrameRenderBuffer() { stopRetriever(); }

PcapCalibratedFrameRenderBufferBase::Commit
DefaultMavoPcapFrameRenderBuffer::commitCorrections(std::shared_ptr<MavoCorrections> corrections)
{
    // The shared pointer keeps the parsed table alive until the commit runs; the captured this
    // means the buffer must outlive the commit.
    return [this, corrections] {
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            calibration.corrections = *corrections;
        }
        // Emitted after the lock is released, because std::mutex is not recursive and a directly
        // connected slot that takes frameMutex would deadlock.
        emit renderStateChanged();
        emit channelModelChanged();
    };
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultMavoPcapFrameRenderBuffer::readCorrectionsFile(const QString& path)
{
    auto copy = std::make_shared<MavoCorrections>(calibration.corrections);
    if (!importMavoCorrectionsFile(path, *copy, channelCount()))
        throw ReportedRefusal{};
    const QString suffix = QFileInfo(path).suffix();
    const QString target = defaultCorrectionsPath();
    // Absolute paths are compared so that loading the default itself, even by a relative path,
    // does not rewrite it. A "bin" file from elsewhere gives true, a "csv" file false.
    const bool rewrite = (suffix == QLatin1String("dat") || suffix == QLatin1String("bin")) &&
                         QFileInfo(path).absoluteFilePath() != QFileInfo(target).absoluteFilePath();
    return [this, copy, target, rewrite, commit = commitCorrections(copy)] {
        // The new corrections take effect first, so a failed write of the default costs only the
        // next start, not this session.
        commit();
        if (!rewrite)
            return;
        // Written beside and renamed over it: a reader never sees half a file.
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The same folder keeps both names on one file system, which a rename needs.
        const QString partial = target + QStringLiteral(".part");
        // The rename is tried only after a complete export; if either fails, the partial file is
        // removed.
        if (!exportMavoCorrectionsFile(partial, *copy, channelCount()) ||
            std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
            QFile::remove(partial);
            std::cerr << "The default corrections file could not be written." << std::endl;
        }
    };
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultMavoPcapFrameRenderBuffer::parseCorrections(QTextStream& in)
{
    auto copy = std::make_shared<MavoCorrections>(calibration.corrections);
    if (!importMavoCorrectionsPlainText(in, *copy, channelCount()))
        throw ReportedRefusal{};
    return commitCorrections(copy);
}

bool DefaultMavoPcapFrameRenderBuffer::writeCorrections(const QString& path)
{
    if (!exportMavoCorrectionsFile(path, calibration.corrections, channelCount()))
        throw ReportedRefusal{};
    return true;
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultMavoPcapFrameRenderBuffer::parseFiretimes(QTextStream& in)
{
    MavoFiretimes copy = calibration.firetimes;
    if (!importMavoFiretimes(in, copy))
        throw ReportedRefusal{};
    // Only the table is captured, not the enabled flag, so a switch made between parsing and
    // commit is kept.
    return [this, firetime = copy.firetime] {
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            calibration.firetimes.firetime = firetime;
        }
        emit renderStateChanged();
    };
}

bool DefaultMavoPcapFrameRenderBuffer::writeFiretimes(const QString& path)
{
    if (!exportMavoFiretimesFile(path, calibration.firetimes))
        throw ReportedRefusal{};
    return true;
}

bool DefaultMavoPcapFrameRenderBuffer::setFiretimeCorrectionState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        calibration.firetimes.enabled = on;
    }
    emit renderStateChanged();
    return on;
}

bool DefaultMavoPcapFrameRenderBuffer::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    std::shared_ptr<MavoCorrections> copy;
    {
        // This runs on the retriever's thread, so the copy is taken under the lock; parsing
        // follows without it and does not hold up other users of the mutex.
        std::lock_guard<std::mutex> lock(frameMutex());
        copy = std::make_shared<MavoCorrections>(calibration.corrections);
    }
    if (!importMavoCorrectionsReply(data, length, *copy, channelCount(), defaultCorrectionsPath()))
        return false;
    commitOnOwnerThread(this, commitCorrections(copy));
    // True means the reply was parsed and its commit handed over.
    return true;
}

void noteMavoSequence(MavoSequences set, unsigned minor, std::uint32_t sequence, Time shown)
{
    // One pair of logs serves the whole process, keeping file and stream sequences apart.
    static SequenceLog files, streams;
    // Slots count from kMinor4, which gets 0; minors outside the range are ignored.
    if (minor >= Mavo::kMinor4 && minor <= Mavo::kMinor7)
        (set == MavoSequences::Files ? files : streams).note(minor - Mavo::kMinor4, sequence, shown);
}

} // namespace zelto::nimbulo
