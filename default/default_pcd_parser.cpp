/*
 * Supplies the behaviour of the folder stack: its frame store, its clip and the router that starts
 * it. The router turns a picked path into a folder, rewrites the source to match and has a stack
 * built for it. Operations that make sense only for captures, such as calibration files and cuts,
 * all end in two small helpers that report a reason and return false.
 */
#include "default_pcd_parser.h"

#include "default_pcd_file_loader.h"
#include "default_pcd_folder_router.h"
#include "default_pcd_producer.h"
#include "family/calibration_file.h"
#include "routing.h"

#include <Core/category.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <iostream>

namespace zelto::nimbulo {

namespace {

// Says why a calibration operation did nothing: the files carry the points.
bool noCalibration(const char* what)
{
    // The reason goes both to standard error and to the last reported failure, so a caller that
    // sees false can fetch the text.
    const QString reason = QStringLiteral("PLY frames have no %1 file; nothing was done").arg(QLatin1String(what));
    std::cerr << reason.toStdString() << std::endl;
    setLastReportedFailure(reason);
    return false;
}

bool noCut()
{
    const QString reason = QStringLiteral("a folder of PLY frames cannot be cut; nothing was written");
    std::cerr << reason.toStdString() << std::endl;
    setLastReportedFailure(reason);
    return false;
}

} // namespace

DefaultPcdFrameRenderBuffer::DefaultPcdFrameRenderBuffer(QObject* parent) : PcapFrameRenderBufferCore(parent)
{
    // Fixed numbers, set here because there is no calibration file to take them from.
    setLaserNum(128);
    setBlockNum(2);
    // Intensity in the main view, distance in the split one.
    setColorMode(5);
    setColorModeSplitWindow(6);
}

QString DefaultPcdFrameRenderBuffer::status()
{
    // The fault text is copied into the return value while the frame lock is held, so it can't
    // change halfway through the copy.
    std::lock_guard<std::mutex> lock(frameMutex());
    return calibration.fault;
}

bool DefaultPcdFrameRenderBuffer::importCorrectionsFile(const QUrl&) { return noCalibration("corrections"); }
bool DefaultPcdFrameRenderBuffer::exportCorrectionsFile(const QUrl&) { return noCalibration("corrections"); }
bool DefaultPcdFrameRenderBuffer::importFiretimesFile(const QUrl&) { return noCalibration("firing-time"); }
bool DefaultPcdFrameRenderBuffer::exportFiretimesFile(const QUrl&) { return noCalibration("firing-time"); }
bool DefaultPcdFrameRenderBuffer::setFiretimeCorrectionState(bool) { return noCalibration("firing-time"); }

bool DefaultPcdFileBuffer::cutPcap(const QUrl&, const QString&, const QString&) { return noCut(); }
bool DefaultPcdFileBuffer::cutPcap(const QUrl&, int, int) { return noCut(); }

double DefaultPcdFileBuffer::getFrameStartSeconds(int frame)
{
    // Converts the frame's time point to plain seconds, counted from its clock's epoch rather than
    // from the first frame.
    return zelto::toSeconds(frameTime(frame).time_since_epoch());
}

DefaultPcdFolderRouter::DefaultPcdFolderRouter(QObject* parent) : Functor(parent), toggle_(new InputFileToggle(this))
{
    toggle_->setExts({QStringLiteral("ply")});
}

DefaultPcdFolderRouter::~DefaultPcdFolderRouter() = default;

// For /data/run as a folder the result is /data/run, and for the file /data/run/0001.ply it is
// also /data/run. A missing path or another file type gives an empty string. The suffix test is
// case-sensitive, so 0001.PLY gives an empty string too.
QString DefaultPcdFolderRouter::folderOf(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return info.absoluteFilePath();
    if (info.isFile() && info.suffix() == QLatin1String("ply"))
        return info.absolutePath();
    return {};
}

void DefaultPcdFolderRouter::operator()()
{
    // Held by reference, so the source rewritten below and handed to routeFolder is the toggle's,
    // not a local copy.
    QSharedPointer<FileSource>& source = toggle_->fileSource();
    auto* top = qobject_cast<Category::Instance*>(parent());
    if (!source || !top)
        return;
    const QString folder = folderOf(source->path);
    if (folder.isEmpty())
        return;
    // Rewritten before the routing, so that the new stack sees a folder even when a single file
    // was picked.
    source->path = folder;
    source->isDir = true;
    if (routing::routeFolder<PcdTraits>(top, this, source) != 0)
        qWarning() << "ply:" << routing::categoryOf<PcdTraits>() << "does not list the stack's producer and parser";
}

} // namespace zelto::nimbulo
