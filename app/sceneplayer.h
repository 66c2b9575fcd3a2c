#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector3D>
#include <QVector>

namespace zelto::nimbulo {

struct CameraInfo {
    QVector3D position;
    QVector3D up;
    QVector3D viewCenter;
};

// Records a camera path of the 3-D view and replays it as straight-line
// transitions: from the view's camera to the first recorded one, then from
// each recorded camera to the next. GUI thread only.
class ScenePlayer : public QObject {
    Q_OBJECT

public:
    explicit ScenePlayer(QObject* parent = nullptr);

    Q_INVOKABLE void record(QVector3D camera_pos, QVector3D camera_up, QVector3D camera_viewcenter);
    Q_INVOKABLE void replay(QVector3D pos, QVector3D up, QVector3D view_center);
    Q_INVOKABLE void showRecordedCameras();
    Q_INVOKABLE void reset();

    void replayToFirstFrame(const CameraInfo& camera);
    void play2Frame(const CameraInfo& from, const CameraInfo& to);
    void onTransitionFinished();

    static constexpr int kSteps = 30 * 50;

    int visitedIndex() const { return visited_index_; }
    int recordedCount() const { return saved_cameras_.size(); }
    bool transitionRunning() const { return timer_.isActive(); }

signals:
    void cameraChanged(QVector3D camera_pos, QVector3D camera_up, QVector3D camera_viewcenter);
    void transitionFinished();

private:
    void step();

    QTimer timer_;
    QElapsedTimer clock_; // since the running transition began
    CameraInfo current_;
    QVector<CameraInfo> saved_cameras_;
    int visited_index_ = -1;
    CameraInfo increments_;
    int stepCount_ = 0;
    int stepsDone_ = 0;
};

} // namespace zelto::nimbulo
