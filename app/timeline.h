#pragma once

#include <Core/miscellany.h>
#include <Core/source.h>
#include <Core/track_buffer.h>

#include <QHash>
#include <QList>
#include <QPair>
#include <QVector>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <functional>

namespace zelto::nimbulo {

// The time axis: the span of all tracks, the cursor that decides what is
// decoded and drawn, the ruler the scene shows, playback and live mode.
// GUI thread only; the playing and recording flags are shared with the
// source threads, which only read them.
class Timeline : public TimeIntervalBuffer {
    Q_OBJECT
    Q_PROPERTY(double cursorSeconds READ cursorSeconds WRITE setCursorSeconds NOTIFY timeCursorChanged)
    Q_PROPERTY(double rulerTimeBegin READ rulerTimeBegin WRITE setRulerTimeBegin NOTIFY
                   rulerTimeBeginChanged)
    Q_PROPERTY(double rulerTimeDuration READ rulerTimeDuration WRITE setRulerTimeDuration NOTIFY
                   rulerTimeDurationChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(double now READ now NOTIFY nowChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(int fps READ fps WRITE setFps NOTIFY fpsChanged)
    Q_PROPERTY(bool living READ living WRITE setLiving NOTIFY livingChanged)
    Q_PROPERTY(bool livingVisible READ livingVisible NOTIFY livingChanged)
    Q_PROPERTY(double playTimeScale READ playTimeScale WRITE setPlayTimeScale NOTIFY
                   playTimeScaleChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setfullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(bool controlPanelDisplayed READ controlPanelDisplayed WRITE
                   setControlPanelDisplayed NOTIFY controlPanelDisplayedChanged)
    Q_PROPERTY(bool skipExecution READ skipExecution WRITE setSkipExecution)

public:
    explicit Timeline(QObject* parent = nullptr);
    ~Timeline() override;

    // Called with every new cursor before timeCursorChanged; the controller
    // runs its task graphs there.
    void setCursorHandler(std::function<void(Time)> handler) { cursorHandler_ = std::move(handler); }
    // Called when the clips under an unchanged cursor changed (a new clip,
    // a scan that ended): the controller runs its graphs again.
    void setRedrawHandler(std::function<void()> handler) { redrawHandler_ = std::move(handler); }

    // The cursor a track's graph runs with: in live mode a track with a
    // live clip follows its own newest time, every other the cursor.
    Time cursorFor(const TrackBuffer* track, Time cursor) const;

    Time cursor() const { return cursor_; }
    Time rulerBegin() const { return rulerBegin_; }
    Time rulerEnd() const { return rulerEnd_; }
    Time liveEnd() const { return liveEnd_; }

    double cursorSeconds() const;
    void setCursorSeconds(double seconds);
    double rulerTimeBegin() const;
    void setRulerTimeBegin(double seconds);
    double rulerTimeDuration() const;
    void setRulerTimeDuration(double seconds);

    bool playing() const;
    void setPlaying(bool playing);
    const SharedFlag& playingFlag() const { return playing_; }
    const SharedFlag& recordingFlag() const { return recording_; }

    double now() const;
    bool recording() const;
    void setRecording(bool recording);
    int fps() const { return fps_; }
    void setFps(int fps);
    bool living() const;
    void setLiving(bool living);
    bool livingVisible() const { return liveSources_ > 0; }
    int liveSources() const { return liveSources_; }
    // The controller counts the running source threads here.
    void changeLiveSources(int delta) { liveSources_ += delta; }
    double playTimeScale() const { return playTimeScale_; }
    void setPlayTimeScale(double scale);
    bool fullScreen() const { return fullScreen_; }
    void setfullScreen(bool value);
    bool controlPanelDisplayed() const { return controlPanelDisplayed_; }
    void setControlPanelDisplayed(bool value);
    bool skipExecution() const { return skipExecution_; }
    void setSkipExecution(bool value) { skipExecution_ = value; }

    QList<TrackBuffer*>& trackBuffers() { return tracks_; }
    const QList<TrackBuffer*>& trackBuffers() const { return tracks_; }

    Q_INVOKABLE QString dateString(double seconds) const;
    Q_INVOKABLE QString timeString(double seconds) const;
    Q_INVOKABLE QString msTimeString(double seconds) const;
    Q_INVOKABLE QString dateMsTimeString(double seconds) const;
    Q_INVOKABLE void playForTimeInterval(const QString& from, const QString& to);
    Q_INVOKABLE void playForTimeInterval(double from, double to);
    Q_INVOKABLE void setDatetimeString(const QString& text);

signals:
    void timeCursorChanged(zelto::Time cursor);
    void rulerTimeBeginChanged();
    void rulerTimeDurationChanged();
    void playingChanged(bool playing);
    void nowChanged();
    void recordingChanged(bool recording);
    void fpsChanged();
    void livingChanged();
    void playTimeScaleChanged();
    void fullScreenChanged(bool fullScreen);
    void controlPanelDisplayedChanged(bool displayed);

public slots:
    void updateTimeInterval();

private:
    void moveCursor(Time target);
    void followRuler();
    void tick();
    QString format(double seconds, const QString& pattern) const;

    Time cursor_{};
    Time rulerBegin_{};
    Time rulerEnd_{};
    int fps_ = 33;
    Time liveEnd_{};
    SharedFlag playing_ = makeSharedFlag(false);
    SharedFlag recording_ = makeSharedFlag(false);
    QList<TrackBuffer*> tracks_;
    bool living_ = false;
    int liveSources_ = 0;
    QSharedPointer<QTimer> timer_;
    double lastTick_ = 0.0;
    double playTimeScale_ = 1.0;
    bool fullScreen_ = false;
    bool controlPanelDisplayed_ = true;
    bool skipExecution_ = false;
    std::function<void(Time)> cursorHandler_;
    std::function<void()> redrawHandler_;
    // The newest time of each track with a live clip and data.
    QHash<const TrackBuffer*, Time> liveEnds_;
    // The file clips with data, and whether each was still being scanned,
    // at the last interval update.
    QVector<QPair<const ClipBuffer*, bool>> drawnClips_;
};

} // namespace zelto::nimbulo

Q_DECLARE_METATYPE(QList<zelto::nimbulo::TrackBuffer*>)
