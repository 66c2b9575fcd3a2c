#pragma once

#include "buffer.h"
#include "core_export.h"
#include "miscellany.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>

namespace zelto::nimbulo {

class TrackBuffer;

// A buffer with a time interval, readable from QML in seconds and as dates.
class NIMBULO_CORE_EXPORT TimeIntervalBuffer : public Buffer, public TimeInterval {
    Q_OBJECT
    Q_PROPERTY(double beginSeconds READ beginSeconds WRITE setBeginSeconds NOTIFY changed)
    Q_PROPERTY(double endSeconds READ endSeconds WRITE setEndSeconds NOTIFY changed)
    Q_PROPERTY(QDateTime beginDateTime READ beginDateTime NOTIFY changed)
    Q_PROPERTY(QDateTime endDateTime READ endDateTime NOTIFY changed)

public:
    explicit TimeIntervalBuffer(QObject* parent = nullptr);

    using TimeInterval::begin;
    using TimeInterval::end;

    virtual double beginSeconds();
    virtual double endSeconds();
    virtual void setBeginSeconds(double seconds);
    virtual void setEndSeconds(double seconds);
    virtual QDateTime beginDateTime();
    virtual QDateTime endDateTime();

signals:
    void changed();
};

// One clip (a loaded file or a live stream) on a track. The stacks override
// the state operations with their source's flags and storage.
class NIMBULO_CORE_EXPORT ClipBuffer : public TimeIntervalBuffer {
    Q_OBJECT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)
    Q_PROPERTY(bool loading READ loading WRITE setLoading NOTIFY changed)

public:
    explicit ClipBuffer(QObject* parent = nullptr);
    // A clip that goes leaves its track, which must not keep a dangling
    // pointer to it (the nodes of a stack go in name order).
    ~ClipBuffer() override;

    Q_INVOKABLE virtual void reset();
    virtual bool running();
    virtual bool stopped();
    virtual void setRunning(bool running);
    virtual bool loading();
    virtual void setLoading(bool loading);
    // Returns whether the clip accepts the offset.
    virtual bool setTimeOffset(Duration offset);
    // Whether the clip takes a time offset at all.
    virtual bool takesTimeOffset() const { return false; }
    // Whether the clip is a live stream (its track follows its own newest
    // time in live mode).
    virtual bool live() const { return false; }

    // Removes the stack that owns the clip, this clip included.
    Q_INVOKABLE void deleteClip();

    TrackBuffer* track() const { return track_.data(); }

    // How long removal waits for a source thread to report that it stopped.
    static constexpr int kStopWaitMs = 2000;

private:
    friend class TrackBuffer;
    QPointer<TrackBuffer> track_;
};

// A track of clips on the timeline.
class NIMBULO_CORE_EXPORT TrackBuffer : public TimeIntervalBuffer {
    Q_OBJECT
    Q_PROPERTY(QList<zelto::nimbulo::ClipBuffer*> clips READ clips NOTIFY clipsChanged)
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    Q_PROPERTY(QString trackBody READ trackBody WRITE setTrackBody NOTIFY trackBodyChanged)
    Q_PROPERTY(bool controlSelected READ controlSelected WRITE setControlSelected NOTIFY
                   controlSelectedNotify)
    Q_PROPERTY(int getOffset READ getOffset WRITE setOffset NOTIFY onOffsetChanged)
    // Whether a clip of the track takes a time offset (the panel shows the
    // offset field only then).
    Q_PROPERTY(bool takesTimeOffset READ takesTimeOffset NOTIFY clipsChanged)

public:
    explicit TrackBuffer(QObject* parent = nullptr);

    bool takesTimeOffset();

    virtual QString source();
    virtual void addClip(ClipBuffer* clip);
    virtual void removeClip(ClipBuffer* clip);
    virtual void updateTimeInterval();
    virtual QList<ClipBuffer*> clips();

    QString trackBody() const { return trackBody_; }
    void setTrackBody(const QString& body) { trackBody_ = body; }
    bool controlSelected() const { return controlSelected_; }
    float appliedOffset() const { return appliedOffset_; }
    int offsetMetrics() const { return offsetMetrics_; }

    // Removes the stacks of the track's clips, the track included; false
    // when nothing was removed.
    Q_INVOKABLE bool deleteTrack();
    Q_INVOKABLE void setControlSelected(bool selected);
    Q_INVOKABLE void setOffset(int offset);
    Q_INVOKABLE int getOffset() const { return offset_; }
    Q_INVOKABLE void setOffsetMetrics(int metrics);

signals:
    void sourceChanged();
    void clipsChanged();
    void trackBodyChanged();
    void controlSelectedNotify(bool selected);
    void onOffsetChanged(int offset);

private:
    friend class ClipBuffer;
    void setOffsetWithMetrics(float delta);
    void forgetClip(ClipBuffer* clip);

    QList<ClipBuffer*> clips_;
    QString trackBody_;
    bool controlSelected_ = false;
    int offset_ = 0;
    int offsetMetrics_ = 1;
    float appliedOffset_ = 0.0f;
};

} // namespace zelto::nimbulo

Q_DECLARE_METATYPE(QList<zelto::nimbulo::ClipBuffer*>)
