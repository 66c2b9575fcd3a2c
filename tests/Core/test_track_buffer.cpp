/*
 * Tests tracks, their clips and the removal of a running stack. The first tests use clips on the
 * test's own stack to check intervals, offsets, signals and what either side does when the other
 * is destroyed. The StackRemoval fixture loads the test plugin, builds stacks from it and gives
 * each a thread that polls its source's running flag, as a reader would. Deleting a clip or track
 * must then clear that flag, wait for a limited time and drop the stack, while the thread's own
 * share keeps its loader alive.
 */
#include <Core/buffer.h>
#include <Core/category.h>
#include <Core/functor.h>
#include <Core/registration.h>
#include <Core/toggle.h>
#include <Core/track_buffer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zelto::nimbulo;
using namespace std::chrono;

namespace {

// A clip that takes offsets when told to.
class OffsetClip : public ClipBuffer {
public:
    OffsetClip(double begin, double end, bool accepts) : accepts_(accepts)
    {
        setBeginSeconds(begin);
        setEndSeconds(end);
    }
    // Reports acceptance without moving anything, so the shifted begin and end seen in the offset
    // test are set by the code that calls it.
    bool setTimeOffset(zelto::Duration) override { return accepts_; }
    bool takesTimeOffset() const override { return accepts_; }

private:
    bool accepts_;
};

} // namespace

TEST(TrackBuffer, NewTrackIsEmpty)
{
    TrackBuffer track;
    EXPECT_EQ(track.getOffset(), 0);
    EXPECT_EQ(track.property("getOffset").toInt(), 0);
    EXPECT_EQ(track.offsetMetrics(), 1);
    EXPECT_TRUE(track.clips().isEmpty());
    EXPECT_TRUE(track.empty());
    EXPECT_TRUE(track.source().isEmpty());

    QSignalSpy changed(&track, &TrackBuffer::changed);
    EXPECT_FALSE(track.deleteTrack());
    EXPECT_EQ(changed.count(), 0);

    QSignalSpy selected(&track, &TrackBuffer::controlSelectedNotify);
    track.setControlSelected(false);
    // The second call changes nothing but must still signal.
    track.setControlSelected(false);
    EXPECT_EQ(selected.count(), 2);
}

TEST(TrackBuffer, IntervalFollowsClipsAndSortsOnlyWhenOutOfOrder)
{
    TrackBuffer track;
    OffsetClip longFirst(10, 50, false), shortSecond(20, 30, false);
    QSignalSpy clipsChanged(&track, &TrackBuffer::clipsChanged);

    track.addClip(&longFirst);
    EXPECT_EQ(longFirst.track(), &track);
    EXPECT_EQ(clipsChanged.count(), 1);
    EXPECT_DOUBLE_EQ(track.beginSeconds(), 10);
    EXPECT_DOUBLE_EQ(track.endSeconds(), 50);

    // A second clip replaces the first (with a warning); the replaced clip
    // keeps its track pointer.
    track.addClip(&shortSecond);
    EXPECT_EQ(track.clips(), QList<ClipBuffer*>{&shortSecond});
    EXPECT_EQ(longFirst.track(), &track);

    track.removeClip(&shortSecond);
    EXPECT_TRUE(track.empty());
    // Removing the last clip returns the interval to the unset one instead of leaving 20..30
    // behind.
    EXPECT_EQ(track.get(), zelto::TimeInterval());

    // One clip beginning before the epoch is sorted (a one-element sort).
    OffsetClip early(-5, 1, false);
    TrackBuffer single;
    QSignalSpy singleClips(&single, &TrackBuffer::clipsChanged);
    single.addClip(&early);
    EXPECT_EQ(singleClips.count(), 2) << "the sort and the add both signal";
}

TEST(TrackBuffer, AClipThatGoesLeavesItsTrackAndATrackThatGoesIsForgotten)
{
    TrackBuffer track;
    auto* clip = new OffsetClip(1, 2, false);
    track.addClip(clip);
    // Created after addClip(), so the one signal counted is the removal caused by the delete.
    QSignalSpy clipsChanged(&track, &TrackBuffer::clipsChanged);
    delete clip;
    EXPECT_TRUE(track.clips().isEmpty());
    EXPECT_EQ(clipsChanged.count(), 1);

    OffsetClip survivor(1, 2, false);
    {
        TrackBuffer shortLived;
        shortLived.addClip(&survivor);
        EXPECT_EQ(survivor.track(), &shortLived);
    }
    // The clip outlives its track here, so its pointer must be cleared rather than left dangling.
    EXPECT_EQ(survivor.track(), nullptr);
}

TEST(TrackBuffer, OffsetsShiftAcceptingClipsOnly)
{
    TrackBuffer track;
    OffsetClip accepting(100, 200, true);
    track.addClip(&accepting);
    // 150 units of the default metric make 1.5 s, so 100..200 becomes 101.5..201.5, and the
    // track's own interval follows.
    track.setOffset(150);
    EXPECT_EQ(track.getOffset(), 150);
    EXPECT_NEAR(accepting.beginSeconds(), 101.5, 1e-6);
    EXPECT_NEAR(accepting.endSeconds(), 201.5, 1e-6);
    EXPECT_NEAR(track.beginSeconds(), 101.5, 1e-6);

    track.setOffsetMetrics(0); // the unit becomes a millisecond
    // The new shift replaces the old one: 100 + 0.0015, not 101.5 + 0.0015.
    EXPECT_NEAR(accepting.beginSeconds(), 100.0015, 1e-5);
    EXPECT_NEAR(track.appliedOffset(), 0.0015f, 1e-7);

    TrackBuffer other;
    OffsetClip refusing(100, 200, false);
    other.addClip(&refusing);
    other.setOffset(150);
    EXPECT_DOUBLE_EQ(refusing.beginSeconds(), 100);
    // The track stores the offset even when its clip refuses it.
    EXPECT_EQ(other.getOffset(), 150);

    // The panel shows the offset field only for a track that takes it.
    EXPECT_TRUE(track.property("takesTimeOffset").toBool());
    EXPECT_FALSE(other.property("takesTimeOffset").toBool());
    EXPECT_FALSE(TrackBuffer().property("takesTimeOffset").toBool());
}

TEST(RenderBuffer, SelectionSignalsEvenWhenUnchanged)
{
    struct Panel : RenderBuffer {
        QString source() override { return "Panel.qml"; }
    } panel;
    QSignalSpy spy(&panel, &RenderBuffer::controlSelectedChanged);
    panel.setControlSelected(true);
    panel.setControlSelected(true);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(panel.property("controlSelected").toBool());
    EXPECT_EQ(panel.property("source").toString(), "Panel.qml");
}

// ---------------------------------------------------------------------------
// Removing a stack while a source thread runs its loader.

namespace {

class StackRemoval : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both registries are static and outlive a test, so entries from an earlier one are
        // dropped first.
        Registration::classes.clear();
        Registration::categories.clear();
        QJsonObject body{{"functors", QJsonArray{"TestFileLoader"}}};
        // The namespace is put in front of "TestFileLoader" to match the name the plugin
        // registers, which comes from className().
        QJsonObject file{{"shared-binary", QStringLiteral(NIMBULO_TEST_PLUGIN)},
                         {"namespace", "zelto::nimbulo::"},
                         {"categories", QJsonArray{QJsonObject{{"Stack", body}}}}};
        for (const auto& [name, category] : Category::loadCategories(file).toStdMap())
            Registration::regist(name, category);
        top_ = makeSharedObject(new Category::Instance);
    }

    // Routes a new source to a new stack's loader and starts a thread that
    // runs it, as the controller does: the thread shares loader and source.
    ClipBuffer* startStack(int port, int stopDelayMs)
    {
        // The name and port together form the key in subCategories, such as "Stack8", so two
        // stacks in one test need different ports.
        Category::Instance* stack = top_->addSubCategory("Stack", port);
        Functor* loader = stack->functors.first().data();
        auto* toggle = qobject_cast<FileToggle*>(stack->toggles.first());
        QSharedPointer<FileSource> source = toggle->newFileSource();
        loader->run(); // claims the source
        EXPECT_EQ(source->parent(), loader);
        auto* clip = qobject_cast<ClipBuffer*>(stack->buffers.first());
        // This share, copied into the thread, lets the loader outlive its stack. The clip is
        // captured as a plain pointer and stays valid because it is the loader's child.
        QSharedPointer<Functor> shared = stack->sharedFunctor(loader);
        source->setStopped(false);
        threads_.emplace_back([shared, source, clip, stopDelayMs, this] {
            while (source->running)
                std::this_thread::sleep_for(milliseconds(2));
            // Stands in for a reader that is slow to notice the stop.
            std::this_thread::sleep_for(milliseconds(stopDelayMs));
            // Still touches its loader's data after the stack is gone.
            touched_ += clip->metaObject() != nullptr;
            // Comes last because it may release whoever waits for the stop; the clip has been used
            // by then.
            source->setStopped(true);
        });
        return clip;
    }

    void TearDown() override
    {
        // A join returns once the source's running flag is false, so a test must stop the stacks
        // it starts or this blocks forever.
        for (auto& t : threads_)
            t.join();
        // No event loop runs in these tests, so deferred deletions have to be delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        top_.reset();
    }

    QSharedPointer<Category::Instance> top_;
    std::vector<std::thread> threads_;
    std::atomic<int> touched_{0};
};

} // namespace

TEST_F(StackRemoval, DeleteClipStopsTheThreadAndRemovesTheStack)
{
    ClipBuffer* clip = startStack(1, 0);
    // The clip's parent is the loader, which makes this a watch on the loader's lifetime.
    QPointer<QObject> loader = clip->parent();
    QSignalSpy changed(top_.data(), &Category::Instance::changed);
    QElapsedTimer timer;
    timer.start();
    clip->deleteClip();
    EXPECT_LT(timer.elapsed(), 30000) << "no hang";
    EXPECT_TRUE(top_->subCategories.isEmpty());
    EXPECT_EQ(changed.count(), 1);
    threads_.back().join();
    // Removed once joined, since TearDown joins whatever is left and a second join would throw.
    threads_.pop_back();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(loader.isNull());
}

TEST_F(StackRemoval, ASlowThreadKeepsItsLoaderUntilItEnds)
{
    // The thread ends seconds after the stop, far beyond the clip's wait.
    ClipBuffer* clip = startStack(1, 3000);
    QPointer<QObject> loader = clip->parent();
    clip->deleteClip();
    // The thread sleeps 3000 ms before it adds to touched_, so 0 shows that deleteClip() gave up
    // waiting first.
    EXPECT_EQ(touched_.load(), 0) << "the wait is bounded: it returned while the thread still ran";
    EXPECT_TRUE(top_->subCategories.isEmpty());
    EXPECT_FALSE(loader.isNull()) << "freed while its thread still runs";
    // The thread's lambda holds a share of the loader, so the loader cannot be freed before this
    // join.
    threads_.back().join();
    threads_.pop_back();
    EXPECT_EQ(touched_.load(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(loader.isNull());
}

TEST_F(StackRemoval, DeleteTrackWaitsForItsClipsThenRemovesTheStack)
{
    ClipBuffer* clip = startStack(7, 100);
    ClipBuffer* otherClip = startStack(8, 0);
    // A child of the loader, so it goes with the stack and the test must not delete it.
    TrackBuffer* track = new TrackBuffer(clip->parent()); // the stack's track
    QPointer<TrackBuffer> watch = track;
    track->addClip(clip);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(track->deleteTrack());
    // The thread sleeps 100 ms between seeing running cleared and setting stopped, so a shorter
    // time would mean no wait took place.
    EXPECT_GE(timer.elapsed(), 100) << "waited for the source thread to stop";
    EXPECT_EQ(top_->subCategories.keys(), QStringList{"Stack8"});
    // The other stack's thread is untouched.
    EXPECT_TRUE(otherClip->running());
    // Ends the second stack's thread, which TearDown is about to join.
    otherClip->setRunning(false);
}
