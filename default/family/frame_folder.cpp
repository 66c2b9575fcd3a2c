/*
 * Turns a folder of files into frames sorted by time and finds the frame under a given time. A
 * scan lists the files, reading each name as seconds, and hands them to the clip, which merges
 * them and resets its interval. Lookups then run a binary search over that order, so the sort must
 * precede them. One mutex guards the frames and the current position, while the running and
 * stopped state comes from the source's atomics.
 */
#include "frame_folder.h"

#include "file_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace zelto::nimbulo {

namespace {
// Well inside the nanosecond clock's 292 years either side of 1970.
constexpr double kLargestSeconds = 9.0e9;
} // namespace

std::vector<FrameFile> listFrameFiles(const QString& folder, const QString& suffix, int firstIndex)
{
    std::vector<FrameFile> frames;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QStringList names;
    for (const QFileInfo& entry : entries)
        names.push_back(entry.fileName());
    // QDir's name order may follow the locale: the frames follow the bytes.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    const QString dotted = QStringLiteral(".") + suffix;
    // Skipped files use up no number, so the indices stay consecutive.
    int index = firstIndex;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('.')) || !name.endsWith(dotted, Qt::CaseSensitive))
            continue;
        bool ok = false;
        const double seconds = name.left(name.size() - dotted.size()).trimmed().toDouble(&ok);
        // A name is outside input: a time the clock cannot hold ("inf",
        // "1e300") counts as no time rather than an undefined conversion.
        ok = ok && std::isfinite(seconds) && std::abs(seconds) < kLargestSeconds;
        // With suffix "ply", "12.5.ply" loses its last four characters and "12.5" becomes 12.5 s.
        frames.push_back({zelto::toTime(ok ? seconds : 0.0), index++, QDir(folder).absoluteFilePath(name)});
    }
    return frames;
}

FrameFolderClip::FrameFolderClip(QObject* parent) : ClipBuffer(parent) {}

// Before setSource the clip reads as not running and stopped. No mutex is taken here, so search
// can call this while holding it.
bool FrameFolderClip::running() { return source_ && source_->running.load(); }
bool FrameFolderClip::stopped() { return !source_ || source_->stopped.load(); }
void FrameFolderClip::setRunning(bool running)
{
    if (source_)
        source_->running.store(running);
}

void FrameFolderClip::addFrames(const std::vector<FrameFile>& frames)
{
    QMutexLocker lock(&mutex_);
    if (frames.empty())
        return;
    // New frames go behind the old ones, so the stable sort keeps earlier scans first among equal
    // times.
    frames_.insert(frames_.end(), frames.begin(), frames.end());
    // Names sort as text (10.ply before 9.ply): the search needs times.
    std::stable_sort(frames_.begin(), frames_.end(),
                     [](const FrameFile& a, const FrameFile& b) { return a.time < b.time; });
    begin(frames_.front().time);
    end(frames_.back().time);
}

Time FrameFolderClip::frameTime(int frame)
{
    QMutexLocker lock(&mutex_);
    return frame >= 0 && std::size_t(frame) < frames_.size() ? frames_[std::size_t(frame)].time : Time{};
}

int FrameFolderClip::search(Time t)
{
    const int count = int(frames_.size());
    if (count == 0 || t < begin() || t > end())
        return -1;
    // With times 1, 2 and 4, t = 2.5 starts at mid 1 and stops there, as 2 <= 2.5 < 4. Among equal
    // times the search moves right, to the last of them.
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (t >= frames_[std::size_t(mid)].time) {
            if (mid + 1 < count && t < frames_[std::size_t(mid) + 1].time)
                return mid;
            // The range check above lets only t equal to the end get here.
            if (mid + 1 == count)
                return count >= 2 && running() ? mid - 1 : mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return -1;
}

int FrameFolderClip::findFrameID(Time t)
{
    QMutexLocker lock(&mutex_);
    return search(t);
}

QString FrameFolderClip::findFramePath(Time t)
{
    QString path;
    {
        QMutexLocker lock(&mutex_);
        const int id = search(t);
        // A miss keeps the previous frameID_ and emits nothing.
        if (id < 0)
            return {};
        frameID_ = id;
        path = frames_[std::size_t(id)].path;
    }
    // QMutex is not recursive by default: a directly connected slot calling frameID() would
    // deadlock if the lock were still held.
    emit frameIDChanged();
    return path;
}

int FrameFolderClip::findFrameID(double seconds)
{
    return std::max(0, findFrameID(zelto::toTime(seconds)));
}

void FrameFolderClip::setDetailExport(bool on, const QUrl& url)
{
    auto* loader = qobject_cast<PcapFileLoaderBase*>(parent());
    if (PcapFrameRenderBufferBase* frb = loader ? loader->frameRenderBuffer() : nullptr)
        frb->setPointsInfoExport(on, url);
}

int FrameFolderClip::frameCount()
{
    QMutexLocker lock(&mutex_);
    return int(frames_.size());
}

int FrameFolderClip::frameID()
{
    QMutexLocker lock(&mutex_);
    return frameID_;
}

} // namespace zelto::nimbulo
