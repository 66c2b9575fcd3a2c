/*
 * Keeps clips and tracks with their time intervals, stops clip sources, removes whole stacks and
 * shifts clips by an offset. A clip points to its track through a QPointer while the track keeps
 * raw clip pointers, so the clip's destructor calls forgetClip to take itself out of the list.
 * addClip, removeClip and the offset steps end in updateTimeInterval, which sorts the clips,
 * recomputes the track's span and emits the signals. Removal asks the sources to stop, waits a
 * bounded time and then erases the owning stack from its holder, which may destroy the calling
 * object as well.
 */
#include "track_buffer.h"

#include "category.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace zelto::nimbulo {

namespace {

// The lambda runs during static initialization; the int exists only to give it a place to run.
const int registerTrackBufferTypes = [] {
    qRegisterMetaType<ClipBuffer*>();
    qRegisterMetaType<QList<ClipBuffer*>>();
    return 0;
}();

// clip -> loader -> the stack's sub-instance -> the instance that holds it.
Category::Instance* stackOf(const ClipBuffer* clip)
{
    QObject* loader = clip->parent();
    return loader ? qobject_cast<Category::Instance*>(loader->parent()) : nullptr;
}

// Erases every entry of the holding instance that holds the clip's stack.
bool eraseStackOf(const ClipBuffer* clip)
{
    Category::Instance* stack = stackOf(clip);
    auto* holder = stack ? qobject_cast<Category::Instance*>(stack->parent()) : nullptr;
    if (!holder)
        return false;
    qDebug() << holder->subCategories;
    bool erased = false;
    for (auto it = holder->subCategories.begin(); it != holder->subCategories.end();) {
        // The loop goes on after a match, because the map may hold the same stack under more than
        // one key.
        if (it.value().data() == stack) {
            // Take the reference out first: the destruction may reach back
            // into the map through signals.
            QSharedPointer<Category::Instance> doomed = std::move(it.value());
            it = holder->subCategories.erase(it);
            doomed.reset();
            erased = true;
        } else {
            ++it;
        }
    }
    // Emitted after the loop, so a slot that walks or changes the map cannot disturb the
    // iteration.
    if (erased)
        emit holder->changed();
    return erased;
}

// Waits in steps until every clip reports that its source thread stopped,
// or the limit passes. Deletion is safe either way: a running thread keeps
// its loader (and with it the clip) alive until it ends.
bool waitStopped(const QList<ClipBuffer*>& clips, int stepMs, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Checked before the limit, so even a limit of 0 tests the clips once, and an empty list
        // counts as stopped. The wait can pass the limit by about one step.
        if (std::all_of(clips.begin(), clips.end(), [](ClipBuffer* c) { return c->stopped(); }))
            return true;
        if (timer.elapsed() >= limitMs) {
            qWarning() << "a source thread did not stop within" << limitMs
                       << "ms; its stack is released and ends with the thread";
            return false;
        }
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
}

} // namespace

TimeIntervalBuffer::TimeIntervalBuffer(QObject* parent) : Buffer(parent) {}

double TimeIntervalBuffer::beginSeconds()
{
    return toSeconds(begin());
}

double TimeIntervalBuffer::endSeconds()
{
    return toSeconds(end());
}

void TimeIntervalBuffer::setBeginSeconds(double seconds)
{
    begin(zelto::toTime(seconds));
}

void TimeIntervalBuffer::setEndSeconds(double seconds)
{
    end(zelto::toTime(seconds));
}

QDateTime TimeIntervalBuffer::beginDateTime()
{
    return toQDateTime(begin());
}

QDateTime TimeIntervalBuffer::endDateTime()
{
    return toQDateTime(end());
}

// ---------------------------------------------------------------------------

ClipBuffer::ClipBuffer(QObject* parent) : TimeIntervalBuffer(parent) {}

ClipBuffer::~ClipBuffer()
{
    // track_ is null when the track was destroyed first, so either may go before the other.
    if (track_)
        track_->forgetClip(this);
}

void ClipBuffer::reset() {}

// The defaults of running and stopped describe a source that never ends: a subclass that overrides
// neither makes deleteClip wait its full 300 ms.
bool ClipBuffer::running()
{
    return true;
}

bool ClipBuffer::stopped()
{
    return false;
}

void ClipBuffer::setRunning(bool) {}

bool ClipBuffer::loading()
{
    return true;
}

void ClipBuffer::setLoading(bool) {}

// Refusing is the default, and a refused offset leaves the clip's interval as it is.
bool ClipBuffer::setTimeOffset(Duration)
{
    return false;
}

void ClipBuffer::deleteClip()
{
    // The result of the wait is ignored: the stack is erased after 300 ms at the latest, stopped
    // or not.
    if (running()) {
        setRunning(false);
        waitStopped({this}, 10, 300);
    }
    eraseStackOf(this); // may destroy this clip: nothing of it is touched after
}

// ---------------------------------------------------------------------------

TrackBuffer::TrackBuffer(QObject* parent) : TimeIntervalBuffer(parent) {}

QString TrackBuffer::source()
{
    return QString();
}

void TrackBuffer::addClip(ClipBuffer* clip)
{
    if (!clip)
        return;
    // A track takes one clip at a time through here: those already held are removed first, so
    // adding the same clip twice still leaves one entry. The loop needs a copy because removeClip
    // edits clips_.
    if (!clips_.isEmpty()) {
        qWarning() << "addClip"
                   << "Warning: the same category (type and port) in file! remove them!";
        const QList<ClipBuffer*> held = clips_;
        for (ClipBuffer* old : held)
            removeClip(old);
    }
    clips_.append(clip);
    clip->track_ = this;
    updateTimeInterval();
    emit clipsChanged();
}

void TrackBuffer::removeClip(ClipBuffer* clip)
{
    clips_.removeOne(clip);
    updateTimeInterval();
    emit clipsChanged();
}

void TrackBuffer::updateTimeInterval()
{
    Time previous{};
    for (ClipBuffer* clip : qAsConst(clips_)) {
        // Sorts only when a clip begins before its predecessor: with begins 5, 9, 7 the 7 is below
        // 9 and triggers it. The break is required, since sorting reorders the list this loop is
        // walking.
        if (clip->begin() < previous) {
            std::sort(clips_.begin(), clips_.end(), [](ClipBuffer* a, ClipBuffer* b) {
                return static_cast<const TimeInterval&>(*a) < static_cast<const TimeInterval&>(*b);
            });
            emit clipsChanged();
            break;
        }
        previous = clip->begin();
    }
    for (ClipBuffer* clip : qAsConst(clips_))
        emit clip->changed();

    // Relies on the sorted order: clips 2 to 4 and 5 to 9 give 2 to 9. An empty track gets a
    // default interval.
    const TimeInterval interval = clips_.isEmpty()
                                      ? TimeInterval()
                                      : TimeInterval(clips_.first()->begin(), clips_.last()->end());
    if (interval != get()) {
        set(interval);
        emit changed();
    }
}

// Leaves the track's interval alone; it is recomputed at the next updateTimeInterval.
void TrackBuffer::forgetClip(ClipBuffer* clip)
{
    // The clip is half destroyed: drop the pointer without asking it anything.
    if (clips_.removeAll(clip) > 0)
        emit clipsChanged();
}

QList<ClipBuffer*> TrackBuffer::clips()
{
    return clips_;
}

bool TrackBuffer::deleteTrack()
{
    const QList<ClipBuffer*> held = clips_;
    bool anyRunning = false;
    // All sources are told to stop before any wait, so they wind down together and share one time
    // limit.
    for (ClipBuffer* clip : held) {
        if (clip->running()) {
            clip->setRunning(false);
            anyRunning = true;
        }
    }
    if (anyRunning) {
        QThread::msleep(30);
        waitStopped(held, 30, ClipBuffer::kStopWaitMs);
    }
    for (ClipBuffer* clip : held) {
        // The first erase destroys this track with its stack.
        if (eraseStackOf(clip))
            return true;
    }
    return false;
}

void TrackBuffer::setControlSelected(bool selected)
{
    controlSelected_ = selected;
    emit controlSelectedNotify(selected);
}

namespace {
// Seconds per whole unit: metrics 0 means milliseconds, another value is itself the number of
// seconds.
double offsetUnitSeconds(int metrics)
{
    return metrics == 0 ? 0.001 : double(metrics);
}
} // namespace

// The offset comes in hundredths of a unit, and clips receive just the difference from what was
// applied before. With metrics 1, offset 250 is 2.5 s; if 1.0 s was applied already, the clips
// move by 1.5 s.
void TrackBuffer::setOffset(int offset)
{
    const float s = static_cast<float>(offset / 100.0 * offsetUnitSeconds(offsetMetrics_));
    const float delta = s - appliedOffset_;
    qDebug() << "setOffset(s) in" << s << "old" << appliedOffset_ << "new" << delta;
    offset_ = offset;
    appliedOffset_ = s;
    setOffsetWithMetrics(delta);
}

// Keeps the entered number and reads it in the new unit: offset 200 goes from 2 s under metrics 1
// to 0.002 s under metrics 0, so the clips move by -1.998 s.
void TrackBuffer::setOffsetMetrics(int metrics)
{
    const float s = static_cast<float>(offset_ / 100.0 * offsetUnitSeconds(metrics));
    const float delta = s - appliedOffset_;
    qDebug() << "setOffset(s) in" << s << "old" << appliedOffset_ << "new" << delta;
    offsetMetrics_ = metrics;
    appliedOffset_ = s;
    setOffsetWithMetrics(delta);
}

void TrackBuffer::setOffsetWithMetrics(float delta)
{
    // Works on a copy, as updateTimeInterval below may sort clips_ and its signals may change it.
    const QList<ClipBuffer*> held = clips_;
    for (ClipBuffer* clip : held) {
        if (clip->track() != this)
            continue;
        const Duration shift = zelto::toDuration(double(delta));
        if (!clip->setTimeOffset(shift))
            continue;
        qDebug() << "setOffset(s)" << delta;
        // Both ends move by the same shift, so the clip keeps its duration.
        clip->begin(clip->begin() + shift);
        clip->end(clip->end() + shift);
        updateTimeInterval();
    }
}

bool TrackBuffer::takesTimeOffset()
{
    for (ClipBuffer* clip : clips())
        if (clip && clip->takesTimeOffset())
            return true;
    return false;
}

} // namespace zelto::nimbulo
