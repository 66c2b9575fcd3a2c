/*
 * Supplies the LirvanLunt frame buffer's mirror-side choice, return filter switch and two-sided
 * firing times. Firing times come from a CSV or binary file into local tables, and a commit then
 * stores both sides on the buffer's own thread under the frame mutex. Free functions give other
 * code the default mirror geometry and a buffer's frame model.
 */
#include "default_lirvanLunt_pcap_parser.h"

#include "family/calibration_file.h"

#include <QFile>
#include <QFileInfo>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace zelto::nimbulo {

const MirrorGeometry& lirvanLuntDefaultGeometry()
{
    // Built once, on the first call, and thread-safe as a local static. The corrections are only
    // needed while the lambda runs; the returned reference stays valid until the program exits.
    static const MirrorGeometry g = [] {
        const auto corrections = std::make_unique<LirvanLuntCorrections>();
        return LirvanLunt::geometry(*corrections);
    }();
    return g;
}

int lirvanLuntFrameModel(const PcapFrameRenderBufferBase& frb)
{
    const auto* lunt = dynamic_cast<const DefaultLirvanLuntPcapFrameRenderBuffer*>(&frb);
    // A buffer of another class yields 0, the model that decodes both sides.
    return lunt ? lunt->getFrameModel() : 0;
}

namespace {

using Table = std::array<float, LirvanLunt::kMaxChannels>;

// A channel fires within its frame: the longest frame lasts 0.6 s.
constexpr float kMaxFiretimeUs = 600000.0f;

} // namespace

DefaultLirvanLuntPcapFrameRenderBuffer::DefaultLirvanLuntPcapFrameRenderBuffer(QObject* parent)
    : MirrorFieldCorrectionsCore(parent)
{
    readDefaultCorrections();
}

QString DefaultLirvanLuntPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

void DefaultLirvanLuntPcapFrameRenderBuffer::setFrameModel(int mode)
{
    // exchange() stores the mode and returns the old one in a single step, so setting 1 over 1
    // ends here and causes no second run.
    if (frameModel_.exchange(mode, std::memory_order_relaxed) == mode)
        return;
    // The side decoded changes what is drawn: the frame is run again.
    emit renderStateChanged();
}

void DefaultLirvanLuntPcapFrameRenderBuffer::setFilter(bool on)
{
    filterFlag_.store(on, std::memory_order_relaxed);
    emit renderStateChanged();
}

DefaultLirvanLuntPcapFrameRenderBuffer::Commit
DefaultLirvanLuntPcapFrameRenderBuffer::commitFiretimes(const Table& even, const Table& odd)
{
    // The outer closure and the one passed to the owner thread share this pair, so the tables are
    // not copied again and live until the last closure is gone.
    const auto tables = std::make_shared<std::pair<Table, Table>>(even, odd);
    return [this, tables] {
        commitOnOwnerThread(this, [this, tables] {
            {
                std::lock_guard<std::mutex> lock(frameMutex());
                calibration.firetimes.firetime_even = tables->first;
                calibration.firetimes.firetime_odd = tables->second;
            }
            emit renderStateChanged();
        });
    };
}

DefaultLirvanLuntPcapFrameRenderBuffer::Commit
DefaultLirvanLuntPcapFrameRenderBuffer::readFiretimesFile(const QString& path)
{
    // The suffix is compared in lower case, so "TIMES.DAT" is read as binary.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return MirrorFieldCorrectionsCore::readFiretimesFile(path);
    if (suffix != QLatin1String("dat"))
        throw std::invalid_argument("Invalid input file! -- neither .csv nor .dat");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::invalid_argument(kOpenFileError);
    // One byte past the layout tells an oversize file.
    const QByteArray bytes = file.read(qint64(LirvanLunt::kFiretimesFileSize) + 1);
    // With the 553-byte layout at most 554 bytes are in memory here, however large the file is.
    // The parser fills local tables, so a refused file throws before any commit exists.
    Table even{}, odd{};
    std::string why;
    if (!LirvanLunt::parseFiretimes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                                    even, odd, &why))
        throw std::invalid_argument("Invalid input file! -- " + why);
    return commitFiretimes(even, odd);
}

DefaultLirvanLuntPcapFrameRenderBuffer::Commit DefaultLirvanLuntPcapFrameRenderBuffer::parseFiretimes(QTextStream& in)
{
    static constexpr float limits[] = {kMaxFiretimeUs, kMaxFiretimeUs};
    // Both tables start at zero, so a channel the reader does not report keeps 0 on both sides.
    Table even{}, odd{};
    readChannelCsv(in, {int(LirvanLunt::kMaxChannels), 2, limits, false}, [&](int index, const float* v) {
        even[std::size_t(index)] = v[0];
        odd[std::size_t(index)] = v[1];
    });
    return commitFiretimes(even, odd);
}

bool DefaultLirvanLuntPcapFrameRenderBuffer::writeFiretimes(const QString& path)
{
    LirvanLuntFiretimes times;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        // Copying both sides under one lock keeps them from the same import, and the file is then
        // written without blocking the frame.
        times = calibration.firetimes;
    }
    return writeChannelCsv(path, QStringLiteral("Channel,Firetime(us)"), LirvanLuntTraits::firetimeRows(*this),
                           [&](QTextStream& out, int i) {
                               // Channels are numbered from 1 in the file: index 0 with 1.5 and
                               // 2.25 is written as "1,1.5,2.25", even side first, the order in
                               // which parseFiretimes() takes its two values.
                               out << i + 1 << ',' << times.firetime_even[std::size_t(i)] << ','
                                   << times.firetime_odd[std::size_t(i)];
                           });
}

} // namespace zelto::nimbulo
