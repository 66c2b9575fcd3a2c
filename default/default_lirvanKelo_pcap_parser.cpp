/*
 * Holds the LirvanKelo frame buffer's calibration and sensor naming. Angles and firing times are
 * parsed into separate tables first, and the resulting commit copies them into the shared
 * calibration under the frame mutex. Imported angles are then written back to the default path,
 * which the constructor loads at the next start. Setters that change what is drawn release the
 * mutex before they signal, and writers copy the tables under it before touching the disk.
 */
#include "default_lirvanKelo_pcap_parser.h"

#include "corrections_retriever.h"
#include "family/calibration_file.h"
#include "family/channel_calibration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <iostream>

namespace zelto::nimbulo {

static_assert(PointStorage<LirvanKeloTraits>::kDecoderStores, "the decoder writes the rings' stored records");

QByteArray DefaultLirvanKeloPcapFrameRenderBuffer::recordedCorrections() { return retrievedCorrections(*metadata_); }

// A buffer of another class fails the cast and is named by its laser count alone; a LirvanKelo
// buffer can answer with its part number or lidar type first.
QString keloTrackName(PcapFrameRenderBufferBase& frb, unsigned lasers)
{
    if (auto* kelo = qobject_cast<DefaultLirvanKeloPcapFrameRenderBuffer*>(&frb))
        return kelo->getLidarName(lasers);
    return LirvanKeloTraits::nameByLasers(lasers);
}

// Both callbacks hold a raw this, so Metadata must not call them once the buffer is gone.
DefaultLirvanKeloPcapFrameRenderBuffer::DefaultLirvanKeloPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent),
      metadata_(new Metadata([this](QByteArray& out) { return exportCorrectionsMetadata(out); },
                             [this](char* data, std::size_t length) { return importCorrectionsData(data, length); }))
{
    setLaserNum(LirvanKeloTraits::kInitialLasers);
    setBlockNum(LirvanKeloTraits::kInitialBlocks);
    importCorrectionsFile(defaultCorrectionsPath(LirvanKeloTraits::kLidarName));
    // A missing firing-time file is no error either: the constructed
    // calibration stays.
    if (QFileInfo::exists(defaultFiretimesPath(LirvanKeloTraits::kLidarName)))
        importFiretimesFile(defaultFiretimesPath(LirvanKeloTraits::kLidarName));
}

// The retriever's thread calls this buffer's importer: it stops first.
DefaultLirvanKeloPcapFrameRenderBuffer::~DefaultLirvanKeloPcapFrameRenderBuffer() { stopRetriever(); }

QString DefaultLirvanKeloPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Motor Speed: ") + QString::number(status_.motorSpeed) + QStringLiteral("\t\t") +
           QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

// The direction is stored twice, in the base and in the firing-time correction, so both must be
// set together. The second is atomic and is written without the frame lock.
void DefaultLirvanKeloPcapFrameRenderBuffer::setDirection(bool increasing)
{
    PcapFrameRenderBufferBase::setDirection(increasing);
    calibration.firetime.direction.store(increasing, std::memory_order_relaxed);
}

// The inner block ends the lock before the signal: a directly connected slot that takes the frame
// mutex would otherwise deadlock.
void DefaultLirvanKeloPcapFrameRenderBuffer::setDistanceCorrectionState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        auto& d = calibration.distance;
        d.enabled = on;
        // Bit 7 of the lidar type picks the centre offsets at the time of the call, also when
        // switching off. Type 0x80 gives (-0.01, 0.045, 0), type 0x40 gives (-0.012, 0.042, 0).
        const bool tovik = status_.lidarType & 0x80;
        d.centerX = tovik ? -0.01f : -0.012f;
        d.centerY = tovik ? 0.045f : 0.042f;
        d.centerZ = 0.0f;
        qDebug() << "setDistanceCorrectionState" << d.centerX << d.centerY << d.centerZ;
    }
    emit renderStateChanged();
}

void DefaultLirvanKeloPcapFrameRenderBuffer::setDistanceCorrectionParas(float factor, float offsetA, float offsetB)
{
    std::lock_guard<std::mutex> lock(frameMutex());
    // The whole correction object is rebuilt, so the on/off switch is passed along to survive the
    // change of parameters.
    calibration.distance = LirvanKeloDistanceCorrections(factor, offsetA, offsetB, calibration.distance.enabled);
}

bool DefaultLirvanKeloPcapFrameRenderBuffer::setFiretimeCorrectionState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        calibration.firetime.enabled = on;
    }
    emit renderStateChanged();
    return on;
}

// Takes the frame mutex through partNumber(), so the caller must not hold it.
QString DefaultLirvanKeloPcapFrameRenderBuffer::getLidarName(unsigned lasers)
{
    // A sensor without a part number sends blanks or zero bytes.
    QString part = partNumber();
    // Only the tail is cut: "P1" followed by a blank and two zero bytes gives "P1", while a field
    // of nothing but zero bytes becomes empty and falls through to the lidar type.
    while (!part.isEmpty() && (part.back() == QChar(0) || part.back().isSpace()))
        part.chop(1);
    if (!part.trimmed().isEmpty())
        return part;
    if (status_.lidarType & 0x80)
        return QStringLiteral("Tovik");
    return LirvanKeloTraits::nameByLasers(lasers);
}

QString DefaultLirvanKeloPcapFrameRenderBuffer::serialNumber() const
{
    // frameMutex() is not const, hence the cast; the string is copied while the lock is held.
    std::lock_guard<std::mutex> lock(const_cast<DefaultLirvanKeloPcapFrameRenderBuffer*>(this)->frameMutex());
    return status_.serialNumber;
}

QString DefaultLirvanKeloPcapFrameRenderBuffer::partNumber() const
{
    std::lock_guard<std::mutex> lock(const_cast<DefaultLirvanKeloPcapFrameRenderBuffer*>(this)->frameMutex());
    return status_.partNumber;
}

// ---------------------------------------------------------------------------
// Calibration: every parser fills a copy; the commit swaps it in under the
// frame lock, on this buffer's thread, and signals after unlocking.

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanKeloPcapFrameRenderBuffer::commitCorrections(
    HashedChannelCorrections table)
{
    // Nothing changes until the returned closure runs. It owns the table, so it may outlive this
    // call and run on another thread than the parser's.
    return [this, table = std::move(table)] {
        {
            // This lock must end before writeCorrections() below, which takes the same
            // non-recursive mutex. Angles and hash change under one lock, so a reader holding it
            // cannot see new angles with an old hash.
            std::lock_guard<std::mutex> lock(frameMutex());
            auto& c = calibration.channel;
            c.setAngles(table.angles.elevation, table.angles.azimuth);
            c.hash = table.hash.toStdString();
        }
        // The next start loads what was imported last: every row and the
        // digest of what is written, whatever the laser count.
        const QString path = defaultCorrectionsPath(LirvanKeloTraits::kLidarName);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A failed write is only reported: the new angles stay in use and the signals still go
        // out.
        if (!writeCorrections(path))
            std::cerr << kOpenFileError << std::endl;
        emit renderStateChanged();
        emit channelModelChanged();
    };
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanKeloPcapFrameRenderBuffer::parseCorrections(QTextStream& in)
{
    return commitCorrections(parseHashedChannelCorrections(in.readAll()));
}

bool DefaultLirvanKeloPcapFrameRenderBuffer::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    // The log takes at most the first 1 MiB of the reply, which also keeps the length within int;
    // the parser below gets the full length.
    qDebug().noquote() << QString::fromUtf8(data, int(std::min<std::size_t>(length, 1u << 20)));
    return reportedCall([&] {
        // The parse is an argument, so it finishes before the commit is handed over; a reply the
        // parser throws on leaves the calibration as it was.
        commitOnOwnerThread(this, commitCorrections(parseHashedChannelCorrections(data, length)));
        return true;
    });
}

bool DefaultLirvanKeloPcapFrameRenderBuffer::writeCorrections(const QString& path)
{
    ChannelValues elevation{}, azimuth{};
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        elevation = calibration.channel.elevation;
        azimuth = calibration.channel.azimuth;
    }
    return writeHashedChannelCorrections(path, elevation, azimuth, true);
}

bool DefaultLirvanKeloPcapFrameRenderBuffer::exportCorrectionsMetadata(QByteArray& out)
{
    // The lock is held while the reply is built, because the tables are read in place. The row
    // count is capped at the size of the channel tables, whatever the laser count says.
    std::lock_guard<std::mutex> lock(frameMutex());
    out = channelCorrectionsReply(calibration.channel.elevation, calibration.channel.azimuth,
                                  std::min<int>(laserNum(), LirvanKeloChannelCorrections::kChannels));
    return true;
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanKeloPcapFrameRenderBuffer::parseFiretimes(QTextStream& in)
{
    // The parser is given the present threshold and values along with the text; its result then
    // replaces both tables together in the commit.
    SectionFiretimesTable current;
    current.threshold = calibration.firetime.threshold;
    current.values = calibration.firetime.values;
    return [this, table = parseSectionFiretimes(in.readAll(), current)] {
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            calibration.firetime.threshold = table.threshold;
            calibration.firetime.values = table.values;
        }
        emit renderStateChanged();
    };
}

bool DefaultLirvanKeloPcapFrameRenderBuffer::writeFiretimes(const QString& path)
{
    SectionFiretimesTable table;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        table.threshold = calibration.firetime.threshold;
        table.values = calibration.firetime.values;
    }
    // The file holds rows for the current laser count, at most kChannels, unlike the corrections
    // file, which is written regardless of that count.
    return writeSectionFiretimes(path, table, std::min<int>(laserNum(), LirvanKeloFiretimeCorrections::kChannels));
}

// ---------------------------------------------------------------------------
// Views

int DefaultLirvanKeloPcapFrameRenderBuffer::fillFaultRows(MonitorInfoDisplay* rows, int capacity)
{
    return fillKeloFaultRows(status_, rows, capacity);
}

} // namespace zelto::nimbulo
