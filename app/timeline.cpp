/*
 * Keeps the time cursor, the visible ruler and the play state over a set of tracks. Playback runs
 * from a timer: tick() turns elapsed wall time into a new cursor time, setCursorSeconds bounds it,
 * and moveCursor informs the handler and the listeners and then shifts the ruler. While a live
 * source runs, the requested time is ignored and the cursor follows the newest live data.
 * updateTimeInterval gathers the tracks' bounds and has to run after they change, since the other
 * methods rely on its results.
 */
#include "timeline.h"

#include <QDateTime>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zelto::nimbulo {

namespace {

constexpr Duration kRulerDefault = std::chrono::seconds(6);
constexpr Duration kRulerMinimum = std::chrono::seconds(2);
constexpr int kTickMs = 30;
constexpr double kPlayStep = 0.02;
// The share of the ruler kept free ahead of the cursor, about one sixth.
constexpr double kRulerMargin = 0.166;

// Values from the scenes are outside input: NaN or a value past the range
// of a nanosecond count must not reach a conversion to an integer.
std::int64_t saturatingNs(double ns)
{
    // Just below the largest 64-bit value of about 9.223e18, so the cast is in range. NaN fails
    // both comparisons, so callers have to reject it first.
    constexpr double kMax = 9.2e18;
    if (ns >= kMax)
        return static_cast<std::int64_t>(kMax);
    if (ns <= -kMax)
        return -static_cast<std::int64_t>(kMax);
    return static_cast<std::int64_t>(ns);
}

Duration secondsToDuration(double seconds)
{
    return Duration(saturatingNs(seconds * 1e9));
}

Time add(Time t, Duration d)
{
    std::int64_t r = 0;
    // A sum overflows only when both terms have the same sign, so the sign of `d` alone tells
    // which limit to return.
    if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &r))
        r = d.count() > 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::numeric_limits<std::int64_t>::min();
    return Time(Duration(r));
}

Duration diff(Time a, Time b)
{
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &r))
        r = a > b ? std::numeric_limits<std::int64_t>::max()
                  : std::numeric_limits<std::int64_t>::min();
    return Duration(r);
}

double wallSeconds()
{
    return toSeconds(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()));
}

} // namespace

Timeline::Timeline(QObject* parent)
    : TimeIntervalBuffer(parent), timer_(QSharedPointer<QTimer>::create(this))
{
    rulerBegin_ = begin();
    rulerEnd_ = add(rulerBegin_, kRulerDefault);
    connect(timer_.data(), &QTimer::timeout, this, &Timeline::tick);
}

Timeline::~Timeline() = default;

double Timeline::cursorSeconds() const
{
    return toSeconds(cursor_);
}

void Timeline::setCursorSeconds(double seconds)
{
    Time target;
    if (living()) {
        // The argument is not even checked here: a live cursor goes to the newest live time
        // whatever was asked for.
        target = liveEnd_;
    } else {
        if (!std::isfinite(seconds))
            return;
        target = Time(secondsToDuration(seconds));
        // Only the lower bound is applied. A time past the end stands until updateTimeInterval
        // finds it outside and returns the cursor to the beginning.
        if (target < begin())
            target = begin();
    }
    moveCursor(target);
}

void Timeline::moveCursor(Time target)
{
    // An unchanged time calls no handler and sends no signal, so repeated ticks on a live stream
    // without new data cost no redraw.
    if (target == cursor_)
        return;
    cursor_ = target;
    if (cursorHandler_)
        cursorHandler_(cursor_);
    emit timeCursorChanged(cursor_);
    followRuler();
}

void Timeline::followRuler()
{
    const Duration span = diff(rulerEnd_, rulerBegin_);
    if (cursor_ < rulerBegin_) {
        rulerBegin_ = cursor_;
        rulerEnd_ = add(cursor_, span);
        emit rulerTimeBeginChanged();
        return;
    }
    // Example: on a ruler from 0 to 6 s the margin is 0.996 s. A cursor at 5.5 s is past 5.004 s,
    // so the ruler moves to 0.496 to 6.496 s: the same length, with the margin free again.
    const Duration margin(static_cast<std::int64_t>(static_cast<double>(span.count()) * kRulerMargin));
    if (cursor_ < add(rulerEnd_, -margin))
        return;
    rulerBegin_ = add(add(cursor_, -span), margin);
    rulerEnd_ = add(cursor_, margin);
    emit rulerTimeBeginChanged();
}

double Timeline::rulerTimeBegin() const
{
    return toSeconds(rulerBegin_);
}

void Timeline::setRulerTimeBegin(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    const Time t(secondsToDuration(seconds));
    if (t == rulerBegin_)
        return;
    // Only the beginning moves and the end stays, so this changes the ruler's length as well and
    // can make it zero or negative.
    rulerBegin_ = t;
    emit rulerTimeBeginChanged();
}

double Timeline::rulerTimeDuration() const
{
    return toSeconds(diff(rulerEnd_, rulerBegin_));
}

void Timeline::setRulerTimeDuration(double seconds)
{
    // Infinity is let through: the conversion limits it to the largest duration, or the minimum
    // length replaces it when negative.
    if (std::isnan(seconds))
        return;
    Duration d = secondsToDuration(seconds);
    if (d < kRulerMinimum)
        d = kRulerMinimum;
    // The cursor keeps its place as a fraction of the ruler. A ruler of no
    // length (its begin moved onto or past its end) has no such place: the
    // new ruler then starts at the cursor.
    const Duration oldSpan = diff(rulerEnd_, rulerBegin_);
    double fraction = 0.0;
    if (oldSpan.count() > 0)
        fraction = static_cast<double>(diff(cursor_, rulerBegin_).count()) /
                   static_cast<double>(oldSpan.count());
    // Example: on a ruler from 10 to 16 s with the cursor at 13 s the fraction is 0.5. A new
    // length of 4 s gives 11 to 15 s, with the cursor still in the middle.
    Time newBegin = add(cursor_, -Duration(saturatingNs(static_cast<double>(d.count()) * fraction)));
    if (newBegin < begin())
        newBegin = begin();
    rulerBegin_ = newBegin;
    emit rulerTimeBeginChanged();
    rulerEnd_ = add(rulerBegin_, d);
    emit rulerTimeDurationChanged();
}

bool Timeline::playing() const
{
    return playing_->load();
}

void Timeline::setPlaying(bool playing)
{
    playing_->store(playing);
    if (playing) {
        // Restarted here so that the first tick counts from now; otherwise the whole pause since
        // the last playback would be added to the cursor.
        lastTick_ = wallSeconds();
        timer_->setSingleShot(false);
        timer_->start(kTickMs);
    } else {
        // A running timer fires once more, then stops.
        timer_->setSingleShot(true);
    }
    emit playingChanged(playing);
}

void Timeline::tick()
{
    // Nothing left to play (a refused file, a failed listen): stop ticking.
    if (tracks_.isEmpty()) {
        setPlaying(false);
        return;
    }
    const double t = wallSeconds();
    // The step is the time really elapsed, not the nominal 30 ms, so late ticks do not slow
    // playback: 40 ms at scale 2 advances 80 ms.
    setCursorSeconds(cursorSeconds() + (t - lastTick_) * playTimeScale_);
    lastTick_ = t;
}

double Timeline::now() const
{
    return wallSeconds();
}

bool Timeline::recording() const
{
    return recording_->load();
}

void Timeline::setRecording(bool recording)
{
    recording_->store(recording);
    emit recordingChanged(recording);
}

void Timeline::setFps(int fps)
{
    fps_ = fps;
    emit fpsChanged();
}

bool Timeline::living() const
{
    // Both are needed: the mode switched on and at least one live source counted.
    return living_ && liveSources_ > 0;
}

void Timeline::setLiving(bool living)
{
    living_ = living;
    emit livingChanged();
}

void Timeline::setPlayTimeScale(double scale)
{
    playTimeScale_ = scale;
    emit playTimeScaleChanged();
}

void Timeline::setfullScreen(bool value)
{
    fullScreen_ = value;
    emit fullScreenChanged(value);
}

void Timeline::setControlPanelDisplayed(bool value)
{
    controlPanelDisplayed_ = value;
    emit controlPanelDisplayedChanged(value);
}

QString Timeline::format(double seconds, const QString& pattern) const
{
    if (!std::isfinite(seconds))
        return QString();
    return toQDateTime(Time(secondsToDuration(seconds))).toString(pattern);
}

QString Timeline::dateString(double seconds) const
{
    return format(seconds, QStringLiteral("yyyy.MM.dd"));
}

QString Timeline::timeString(double seconds) const
{
    return format(seconds, QStringLiteral("hh:mm:ss"));
}

QString Timeline::msTimeString(double seconds) const
{
    return format(seconds, QStringLiteral("hh:mm:ss.zzz"));
}

QString Timeline::dateMsTimeString(double seconds) const
{
    return format(seconds, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

void Timeline::playForTimeInterval(const QString& from, const QString& to)
{
    playForTimeInterval(toSeconds(dateMsTimeString2Time(from)), toSeconds(dateMsTimeString2Time(to)));
}

void Timeline::playForTimeInterval(double from, double to)
{
    if (!std::isfinite(from) || !std::isfinite(to))
        return;
    const bool wasPlaying = playing_->load();
    // The flag is set directly and not through setPlaying, so no timer starts and no signal goes
    // out. The former value is put back after the loop.
    playing_->store(true);
    for (long long k = 0;; ++k) {
        // Computed from the count and not summed up, so rounding errors do not build up. `to`
        // itself is excluded: 0 to 0.1 visits 0, 0.02, 0.04, 0.06 and 0.08. If `from` is not below
        // `to`, the cursor stays.
        const double x = from + static_cast<double>(k) * kPlayStep;
        if (!(x < to))
            break;
        setCursorSeconds(x);
    }
    playing_->store(wasPlaying);
}

void Timeline::setDatetimeString(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    if (!parsed.isValid())
        return;
    setCursorSeconds(toSeconds(dateMsTimeString2Time(text)));
}

Time Timeline::cursorFor(const TrackBuffer* track, Time cursor) const
{
    if (!living())
        return cursor;
    // Each live track is drawn at its own newest time; the others, and live tracks without data
    // yet, use the common cursor.
    const auto it = liveEnds_.constFind(track);
    return it == liveEnds_.constEnd() ? cursor : it.value();
}

void Timeline::updateTimeInterval()
{
    liveEnds_.clear();
    // Pairs of clip and running state, compared below with those of the last call: a new clip or
    // one that stopped running makes the lists differ.
    QVector<QPair<const ClipBuffer*, bool>> clips;
    if (tracks_.isEmpty()) {
        if (living_) {
            living_ = false;
            emit livingChanged();
        }
        TimeInterval::set(TimeInterval());
    } else {
        bool any = false;
        bool selected = false;
        Time earliestBegin{}, latestEnd{}, earliestEnd{}, latestLiveEnd{};
        for (TrackBuffer* track : qAsConst(tracks_)) {
            track->updateTimeInterval();
            // A zero begin means the track has no data yet. Counting it would pull the common
            // begin back to the epoch.
            if (track->begin() == Time{})
                continue;
            bool live = false;
            const QList<ClipBuffer*> held = track->clips();
            for (ClipBuffer* clip : held) {
                if (clip->live())
                    live = true;
                else if (clip->begin() != Time{})
                    clips.append({clip, clip->running()});
            }
            if (live) {
                // A live track's newest time is its own: a stream beside a
                // file, or one whose sensor clock went back, is not held to
                // the others' ends.
                liveEnds_.insert(track, track->end());
                // The track was inserted just above, so a size of 1 means it is the first live one
                // and latestLiveEnd holds nothing to compare with yet.
                latestLiveEnd = liveEnds_.size() == 1 ? track->end() : std::max(latestLiveEnd, track->end());
            }
            if (!any) {
                earliestBegin = track->begin();
                latestEnd = track->end();
                earliestEnd = track->end();
                any = true;
            } else {
                earliestBegin = std::min(earliestBegin, track->begin());
                latestEnd = std::max(latestEnd, track->end());
                earliestEnd = std::min(earliestEnd, track->end());
            }
            selected = selected || track->controlSelected();
        }
        // Keeps a track selected for control: if none of those with data is, the first in the list
        // becomes it.
        if (!selected)
            tracks_.first()->setControlSelected(true);
        TimeInterval::set(TimeInterval(earliestBegin, latestEnd));
        liveEnd_ = liveEnds_.isEmpty() ? earliestEnd : latestLiveEnd;
    }

    // New clips under a cursor that stays are drawn at once, and so is the
    // last frame of a scan that has just ended.
    const bool redraw = clips != drawnClips_;
    drawnClips_ = std::move(clips);
    if (cursor_ < begin() || cursor_ > end()) {
        // Set directly and not through moveCursor: the ruler is to restart at the beginning with
        // its length kept, not to follow the cursor with a margin.
        cursor_ = begin();
        if (cursorHandler_)
            cursorHandler_(cursor_);
        emit timeCursorChanged(cursor_);
        const Duration span = diff(rulerEnd_, rulerBegin_);
        rulerBegin_ = begin();
        rulerEnd_ = add(rulerBegin_, span);
        emit rulerTimeBeginChanged();
        emit rulerTimeDurationChanged();
    } else if (redraw && redrawHandler_) {
        // Needed only when the cursor stayed, since the branch above already calls the cursor
        // handler.
        redrawHandler_();
    }
}

} // namespace zelto::nimbulo
