/*
 * Stores camera positions and replays them by adding equal increments to a current camera, driven
 * by a timer and paced by a clock. replay() starts the approach to the first stored camera, step()
 * advances it, and the end of each transition starts the next through transitionFinished.
 * visited_index_ is the state they share: -1 when idle or on the approach, otherwise the index of
 * the stored camera last reached.
 */
#include "sceneplayer.h"

#include <QDebug>

#include <algorithm>

namespace zelto::nimbulo {

ScenePlayer::ScenePlayer(QObject* parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, &ScenePlayer::step);
    connect(this, &ScenePlayer::transitionFinished, this, &ScenePlayer::onTransitionFinished);
}

void ScenePlayer::record(QVector3D camera_pos, QVector3D camera_up, QVector3D camera_viewcenter)
{
    saved_cameras_.append(CameraInfo{camera_pos, camera_up, camera_viewcenter});
}

void ScenePlayer::reset()
{
    saved_cameras_.clear();
}

void ScenePlayer::replay(QVector3D pos, QVector3D up, QVector3D view_center)
{
    // A replay asked for while one runs would inherit its step count and
    // position in the path: the running one goes on instead.
    if (timer_.isActive() || visited_index_ != -1)
        return;
    if (!saved_cameras_.isEmpty())
        replayToFirstFrame(CameraInfo{pos, up, view_center});
}

void ScenePlayer::replayToFirstFrame(const CameraInfo& camera)
{
    if (!saved_cameras_.isEmpty())
        play2Frame(camera, saved_cameras_.first());
}

void ScenePlayer::play2Frame(const CameraInfo& from, const CameraInfo& to)
{
    qDebug() << visited_index_ << "->" << visited_index_ + 1;
    stepCount_ = kSteps;
    const float n = static_cast<float>(kSteps);
    // Each step adds 1/1500 of the whole change, so a move of 3 units advances 0.002 at a time.
    // The up vector is interpolated the same way and is not normalised.
    increments_.position = (to.position - from.position) / n;
    increments_.up = (to.up - from.up) / n;
    increments_.viewCenter = (to.viewCenter - from.viewCenter) / n;
    qDebug() << "time_interval: " << 50 << "s";
    current_ = from;
    timer_.setSingleShot(false);
    timer_.start(1);
    clock_.start();
}

void ScenePlayer::step()
{
    if (stepsDone_ >= stepCount_) {
        timer_.stop();
        // Cleared before the signal, because onTransitionFinished may start the next transition
        // inside the emit and that one must count from 0.
        stepsDone_ = 0;
        emit transitionFinished();
        return;
    }
    // One step a millisecond by the clock, not by the ticks: a view that
    // takes longer than a tick to draw (every view, at the display's rate)
    // would otherwise stretch each transition to 1500 drawn frames.
    const qint64 due = std::clamp<qint64>(clock_.elapsed(), stepsDone_ + 1, stepCount_);
    // With 10 steps done and 27 ms elapsed, 17 steps run now, each with its own signal. The clamp
    // gives at least one step a tick and never passes the last one.
    while (stepsDone_ < due) {
        current_.position += increments_.position;
        current_.up += increments_.up;
        current_.viewCenter += increments_.viewCenter;
        emit cameraChanged(current_.position, current_.up, current_.viewCenter);
        ++stepsDone_;
    }
}

void ScenePlayer::onTransitionFinished()
{
    ++visited_index_;
    qDebug() << "visited_index_ + 1 :" << visited_index_ + 1;
    qDebug() << "saved_cameras_.size() - 1 :" << saved_cameras_.size() - 1;
    // With three cameras the index goes 0, 1, 2: the first two values start a transition, the
    // third ends the replay. If reset() emptied the list meanwhile, the limit is -1 and the replay
    // ends here too.
    if (visited_index_ < saved_cameras_.size() - 1) {
        const CameraInfo& from = saved_cameras_[visited_index_];
        const CameraInfo& to = saved_cameras_[visited_index_ + 1];
        qDebug() << "camera_pos:" << from.position << to.position;
        qDebug() << "camera_up:" << from.up << to.up;
        qDebug() << "camera_viewcenter:" << from.viewCenter << to.viewCenter;
        play2Frame(from, to);
    } else {
        qDebug() << "播放完所有帧";
        visited_index_ = -1;
    }
}

void ScenePlayer::showRecordedCameras()
{
    if (saved_cameras_.isEmpty()) {
        qDebug() << "No cameras !";
        return;
    }
    for (const CameraInfo& c : qAsConst(saved_cameras_)) {
        qDebug() << "camera_pos:" << c.position;
        qDebug() << "camera_up:" << c.up;
        qDebug() << "camera_viewcenter:" << c.viewCenter;
    }
}

} // namespace zelto::nimbulo
