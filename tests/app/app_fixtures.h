#pragma once

#include <Core/buffer.h>
#include <Core/category.h>
#include <Core/functor.h>
#include <Core/toggle.h>
#include <Core/track_buffer.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>

namespace apptest {

using namespace zelto::nimbulo;

// A node with a time-cursor toggle that counts its runs and notes the cursor.
class CountingNode : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::TimeCursorToggle* timeCursorToggle READ timeCursorToggle CONSTANT)

public:
    explicit CountingNode(QObject* parent = nullptr)
        : Functor(parent), toggle_(new TimeCursorToggle(this))
    {
    }
    void operator()() override
    {
        seen.store(toggle_->timeCursor().time_since_epoch().count());
        runs.fetch_add(1);
    }
    TimeCursorToggle* timeCursorToggle() const { return toggle_; }
    std::atomic<int> runs{0};
    std::atomic<long long> seen{0};

private:
    TimeCursorToggle* toggle_;
};

// A node without toggles that counts its runs.
class PlainCounter : public Functor {
    Q_OBJECT

public:
    explicit PlainCounter(QObject* parent = nullptr) : Functor(parent) {}
    void operator()() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

class TestClip : public ClipBuffer {
    Q_OBJECT

public:
    using ClipBuffer::ClipBuffer;
    bool loading() override { return loading_; }
    void setLoading(bool v) override { loading_ = v; }
    bool loading_ = false;
};

// A track drawn by the point track header and a file body, counting its
// interval updates.
class TestTrack : public TrackBuffer {
    Q_OBJECT
    Q_PROPERTY(QString lidarName READ lidarName CONSTANT)
    Q_PROPERTY(int port READ port CONSTANT)

public:
    explicit TestTrack(QObject* parent = nullptr) : TrackBuffer(parent)
    {
        setTrackBody(QStringLiteral("DefaultFileByFrameTrackBody.qml"));
    }
    QString source() override { return QStringLiteral("DefaultTrackPointXYZI.qml"); }
    void updateTimeInterval() override
    {
        ++intervalUpdates;
        TrackBuffer::updateTimeInterval();
    }
    QString lidarName() const { return QStringLiteral("TestLidar"); }
    int port() const { return 2368; }
    int intervalUpdates = 0;
};

class TestRender : public RenderBuffer {
    Q_OBJECT
    Q_PROPERTY(bool playByFrame READ playByFrame WRITE setplayByFrame NOTIFY playByFrameChanged)

public:
    using RenderBuffer::RenderBuffer;
    QString source() override { return QStringLiteral("TestPanel.qml"); }
    bool playByFrame() const { return playByFrame_; }
    void setplayByFrame(bool v)
    {
        playByFrame_ = v;
        emit playByFrameChanged();
    }

signals:
    void playByFrameChanged();

private:
    bool playByFrame_ = true;
};

// A stack-like node: a cursor toggle, a track with one clip, a render buffer.
class StackNode : public CountingNode {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::TrackBuffer* testTrack READ testTrack CONSTANT)
    Q_PROPERTY(zelto::nimbulo::RenderBuffer* testRender READ testRender CONSTANT)
    Q_PROPERTY(zelto::nimbulo::ClipBuffer* testClipBuffer READ testClipBuffer CONSTANT)

public:
    explicit StackNode(QObject* parent = nullptr)
        : CountingNode(parent), track_(new TestTrack(this)), render_(new TestRender(this)),
          clip_(new TestClip(this))
    {
        clip_->begin(zelto::toTime(1000.0));
        clip_->end(zelto::toTime(1010.0));
        track_->addClip(clip_);
    }
    TrackBuffer* testTrack() const { return track_; }
    RenderBuffer* testRender() const { return render_; }
    ClipBuffer* testClipBuffer() const { return clip_; }
    TestTrack* track_;
    TestRender* render_;
    TestClip* clip_;
};

// Files a node's toggles and buffers in an instance the way category loading
// does, and puts the instance in the process-wide map.
Category::Instance* addInstance(const QString& name, QObject* controller,
                                const QList<Functor*>& nodes);
void clearInstances();

// The build tree the tests run in.
QString buildTree();

// A capture the generator makes from `args` (its "--out" aside), kept in
// the build tree and shared by the test programs, whose cases each run in
// a process of their own: made once per build of the generator, written
// under a temporary name and renamed, so a reader never meets half a file.
// Read only for its users. Empty (and a failure noted) when the generator
// fails.
QString generatedCapture(const QStringList& args);

// A working folder with qml/ (the built scenes plus a test panel) and json/,
// made current for the fixture's life.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    QString path() const { return dir_.path(); }
    void writeFile(const QString& relative, const QByteArray& content) const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace apptest
