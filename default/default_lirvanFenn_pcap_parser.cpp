/*
 * Turns LirvanFenn corrections into mirror geometry, fills monitor and fault rows for display, and
 * keeps the sensor's name and the ground filter settings. The name travels from the monitor texts
 * in status_ through findLidarName and checkLidarSNAndName into lidarName_, and
 * lirvanFennTrackName reads it back from a frame store. A mutex guards the name; an atomic flag
 * ends the search once one is stored.
 */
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

// Built on the first call from default-constructed corrections and kept until the program ends, so
// callers may hold the reference. The corrections themselves are freed once the geometry is
// computed.
const MirrorGeometry& lirvanFennDefaultGeometry()
{
    static const MirrorGeometry g = [] {
        const auto corrections = std::make_unique<LirvanFennCorrections>();
        return lirvanFennGeometry(*corrections);
    }();
    return g;
}

int fillLirvanFennMonitor(const LirvanFennStatus& status, MonitorInfoDisplay* rows, int capacity)
{
    return fillMirrorBoardMonitor(status.up, status.down, status.error, rows, capacity);
}

// Returns the number of rows filled, with ids counted from 0. The check in the callback keeps
// writes within capacity even if more rows are offered. A row without text shows its number.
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
    : MirrorFieldCorrectionsCore(parent)
{
    readDefaultCorrections();
}

// Searches the text alone and ignores the first argument. The flag can be relaxed because readers
// of the name take the mutex.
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

// All three tables are walked even after a match; a second match just stores the same name again.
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

// Empty for a frame store of another stack, or while no name has been found.
QString lirvanFennTrackName(PcapFrameRenderBufferBase& frb)
{
    auto* fenn = dynamic_cast<DefaultLirvanFennPcapFrameRenderBuffer*>(&frb);
    return fenn ? fenn->getLidarName() : QString();
}

// Only the low bytes of a7 and a8 count: 256 gives false, 257 gives true.
void DefaultLirvanFennPcapFrameRenderBuffer::setGroundFilter(int a1, int a2, float a3, float a4, float a5,
                                                             float a6, int a7, int a8)
{
    ground_.groundA = a1;
    ground_.groundB = a2;
    ground_.groundValues = {a3, a4, a5, a6};
    ground_.groundSecond = (a7 & 0xFF) != 0;
    ground_.groundFirst = (a8 & 0xFF) != 0;
}

} // namespace zelto::nimbulo
