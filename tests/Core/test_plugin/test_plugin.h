/*
 * Declares a small plugin of functors that expose toggles and buffers as Qt properties, with one
 * exported function to register them. The loader takes a file source from its toggle and hands its
 * clip a plain pointer to it, so the clip can report and change the source's flags. The producer
 * just counts its runs and offers one property of several kinds, including a plain QObject.
 */
#pragma once

#include <Core/buffer.h>
#include <Core/functor.h>
#include <Core/source.h>
#include <Core/toggle.h>
#include <Core/track_buffer.h>

#include <QtGlobal>

#include <atomic>

// C linkage keeps the symbol unmangled, so it can be looked up by name in the built library.
extern "C" Q_DECL_EXPORT void regist_classes();

namespace zelto::nimbulo {

class TestRenderBuffer : public RenderBuffer {
    Q_OBJECT

public:
    using RenderBuffer::RenderBuffer;
    QString source() override { return QStringLiteral("TestPanel.qml"); }
};

// A loader whose clip reports its source's flags, like the stacks' clips.
class TestClip : public ClipBuffer {
    Q_OBJECT

public:
    using ClipBuffer::ClipBuffer;
    bool running() override { return source && source->running; }
    // With no source the clip reads as stopped, so code waiting for a stop has nothing to wait
    // for.
    bool stopped() override { return !source || source->stopped; }
    void setRunning(bool value) override
    {
        if (source)
            source->running = value;
    }
    // Not owned: set by TestFileLoader::operator(), whose source_ shares ownership.
    FileSource* source = nullptr;
};

class TestFileLoader : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::InputFileToggle* inputFileToggle READ inputFileToggle CONSTANT)
    Q_PROPERTY(zelto::nimbulo::ClipBuffer* testClip READ testClip CONSTANT)

public:
    Q_INVOKABLE explicit TestFileLoader(QObject* parent);
    // A thread may still share the source. Left as a child, it would be deleted by the QObject
    // destructor despite that share.
    ~TestFileLoader() override { releaseShared(source_, this); }
    void operator()() override;
    FileSource* claimed() const { return source_.data(); }
    InputFileToggle* inputFileToggle() const { return toggle_; }
    ClipBuffer* testClip() const { return clip_; }

private:
    InputFileToggle* toggle_;
    TestClip* clip_;
    QSharedPointer<FileSource> source_;
};

class TestProducer : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::TimeCursorToggle* timeCursorToggle READ timeCursorToggle CONSTANT)
    Q_PROPERTY(zelto::nimbulo::TrackBuffer* testTrack READ testTrack CONSTANT)
    Q_PROPERTY(zelto::nimbulo::RenderBuffer* testRender READ testRender CONSTANT)
    Q_PROPERTY(zelto::nimbulo::RenderBuffer* writableRender READ writableRender WRITE
                   setWritableRender)
    Q_PROPERTY(QObject* plainObject READ plainObject CONSTANT)
    Q_PROPERTY(int runs READ runs)

public:
    Q_INVOKABLE explicit TestProducer(QObject* parent);
    // Atomic, so a run on one thread can be counted while another reads runs().
    void operator()() override { runs_.fetch_add(1); }
    TimeCursorToggle* timeCursorToggle() const { return toggle_; }
    TrackBuffer* testTrack() const { return track_; }
    RenderBuffer* testRender() const { return render_; }
    RenderBuffer* writableRender() const { return writable_; }
    // Swaps the pointer alone; the buffer made in the constructor stays a child of the producer.
    void setWritableRender(RenderBuffer* b) { writable_ = b; }
    QObject* plainObject() const { return plain_; }
    int runs() const { return runs_.load(); }

private:
    TimeCursorToggle* toggle_;
    TrackBuffer* track_;
    RenderBuffer* render_;
    RenderBuffer* writable_;
    QObject* plain_;
    std::atomic<int> runs_{0};
};

// Registered, but without an invokable constructor.
class TestNoConstructor : public Functor {
    Q_OBJECT

public:
    using Functor::Functor;
};

} // namespace zelto::nimbulo
