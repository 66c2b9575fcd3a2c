// The camera path player: transitions from the view's camera through the
// recorded ones.
#include "sceneplayer.h"

#include <QSignalSpy>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using zelto::nimbulo::ScenePlayer;

namespace {

bool near(const QVector3D& a, const QVector3D& b)
{
    return (a - b).length() < 1e-3f;
}

// Runs the event loop itself: the player steps on a 1 ms timer.
bool waitIdle(ScenePlayer& p, int ms)
{
    const auto idle = [&] { return !p.transitionRunning() && p.visitedIndex() == -1; };
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (idle())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return idle();
}

} // namespace

TEST(ScenePlayerTest, ReplayWithoutCamerasEmitsNothing)
{
    ScenePlayer p;
    QSignalSpy cams(&p, &ScenePlayer::cameraChanged);
    p.replay({0, 0, 0}, {0, 1, 0}, {0, 0, -1});
    QTest::qWait(20);
    EXPECT_EQ(cams.count(), 0);
    EXPECT_FALSE(p.transitionRunning());
}

TEST(ScenePlayerTest, ThreeCamerasGiveThreeTransitionsThroughEachCamera)
{
    ScenePlayer p;
    const QVector3D up(0, 1, 0), c(0, 0, 0);
    p.record({10, 0, 0}, up, c);
    p.record({10, 10, 0}, up, c);
    p.record({0, 10, 0}, up, c);
    QSignalSpy cams(&p, &ScenePlayer::cameraChanged);
    QSignalSpy done(&p, &ScenePlayer::transitionFinished);
    p.replay({0, 0, 0}, up, c);
    ASSERT_TRUE(waitIdle(p, 30000));
    EXPECT_EQ(done.count(), 3);
    ASSERT_EQ(cams.count(), 3 * ScenePlayer::kSteps);
    const auto pos = [&](int i) { return cams.at(i).at(0).value<QVector3D>(); };
    EXPECT_TRUE(near(pos(ScenePlayer::kSteps - 1), {10, 0, 0}));
    EXPECT_TRUE(near(pos(2 * ScenePlayer::kSteps - 1), {10, 10, 0}));
    EXPECT_TRUE(near(pos(3 * ScenePlayer::kSteps - 1), {0, 10, 0}));
    // The second transition starts from camera 0 exactly.
    EXPECT_TRUE(near(pos(ScenePlayer::kSteps), QVector3D(10, 0, 0) + QVector3D(0, 10, 0) / ScenePlayer::kSteps));
}

TEST(ScenePlayerTest, ResetDuringAReplayEndsItAfterTheRunningTransition)
{
    ScenePlayer p;
    p.record({1, 0, 0}, {0, 1, 0}, {});
    p.record({2, 0, 0}, {0, 1, 0}, {});
    QSignalSpy done(&p, &ScenePlayer::transitionFinished);
    // Reset at the first step, while the first transition surely runs.
    QMetaObject::Connection once;
    once = QObject::connect(&p, &ScenePlayer::cameraChanged, [&] {
        p.reset();
        QObject::disconnect(once);
    });
    p.replay({}, {0, 1, 0}, {});
    ASSERT_TRUE(waitIdle(p, 20000));
    EXPECT_EQ(done.count(), 1);
    // A replay asked for while one runs leaves the running one alone.
    p.record({3, 0, 0}, {0, 1, 0}, {});
    p.replay({}, {0, 1, 0}, {});
    p.replay({}, {0, 1, 0}, {});
    ASSERT_TRUE(waitIdle(p, 20000));
    EXPECT_EQ(done.count(), 2);
}

TEST(ScenePlayerTest, ATransitionKeepsItsPaceWhenEachPassOfTheEventLoopIsSlow)
{
    // A view drawn once per pass of the event loop, 20 ms a frame: by the
    // ticks alone one transition would take 1500 frames, half a minute.
    ScenePlayer p;
    p.record({10, 0, 0}, {0, 1, 0}, {});
    QTimer drawing;
    int passes = 0;
    QObject::connect(&drawing, &QTimer::timeout, [&passes] {
        ++passes;
        QThread::msleep(20);
    });
    drawing.start(0);
    QSignalSpy cams(&p, &ScenePlayer::cameraChanged);
    p.replay({}, {0, 1, 0}, {});
    ASSERT_TRUE(waitIdle(p, 120000)) << cams.count() << " cameras in 120 s";
    drawing.stop();
    // A pass lasts 20 ms or more, the transition 1.5 s of its own clock:
    // about 75 passes, fewer on a loaded machine; one step a pass would
    // take all 1500.
    EXPECT_LT(passes, ScenePlayer::kSteps / 4) << "the steps follow the clock, several a pass";
    ASSERT_EQ(cams.count(), ScenePlayer::kSteps) << "every step still emitted, in order";
    EXPECT_TRUE(near(cams.at(ScenePlayer::kSteps / 2).at(0).value<QVector3D>(), {5.0f + 10.0f / ScenePlayer::kSteps, 0, 0}));
    EXPECT_TRUE(near(cams.last().at(0).value<QVector3D>(), {10, 0, 0}));
}
