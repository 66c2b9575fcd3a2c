// The LirvanEvro panel with the software scene graph (offscreen, as the
// scene tests run): it loads with a real stack, its tools work, and it
// raises no QML warning; the point views stay empty without OpenGL.
#include "app_fixtures.h"
#include "common/file_dialog_choice.h"
#include "app_paths.h"
#include "common/test_env.h"
#include "coremodel.h"
#include "mainpaneldock.h"
#include "pointcloudview.h"
#include "scene_env.h"
#include "startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zelto::nimbulo;
using ::nimbulo::test::findByObjectName;

namespace {

// The program's scene set-up in the build tree, and a generated capture.
class PointViewSoftware : public ::testing::Test {
protected:
    // The old directory is stored before the change, so TearDown can go back to it even if
    // setCurrent fails. A failed ASSERT here makes googletest skip the test body but still run
    // TearDown.
    void SetUp() override
    {
        apptest::setUpScenes();
        registerScenePlayerType();
        registerFileDialogType();
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(::nimbulo::test::buildDir()));
    }
    // No event loop runs between tests, so whatever was scheduled with deleteLater is deleted
    // here, after the instances are cleared and while the build directory is still current. The
    // settings file is emptied last, so nothing a test stored reaches the next one.
    void TearDown() override
    {
        apptest::clearInstances();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(previous_);
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
    }
    // Runs the generator as a child process and blocks for up to 60 s. A function that returns a
    // value cannot use ASSERT, so failures are only recorded here and the path comes back
    // regardless; callers must check HasFailure() before they use it. The file name is fixed, so a
    // second call in one test names the same file again.
    QString capture(int rotations)
    {
        const QString path = dir_.filePath("hall.pcap");
        QProcess gen;
        gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
                  {"--model", "LirvanEvro", "--out", path, "--rotations", QString::number(rotations)});
        EXPECT_TRUE(gen.waitForFinished(60000));
        EXPECT_EQ(gen.exitCode(), 0);
        return path;
    }

    QString previous_;
    // Deleted with its contents when the fixture is destroyed, which is after TearDown, so the
    // capture outlasts the model that reads it.
    QTemporaryDir dir_;
};

} // namespace

TEST_F(PointViewSoftware, ThePanelLoadsAndWorksWithoutOpenGLAndWithoutWarnings)
{
    // The local variable hides the method of the same name from its own initializer onwards, hence
    // the explicit this.
    const QString capture = this->capture(2);
    ASSERT_FALSE(HasFailure());

    {
        CoreModel model;
        CoreModelDialogs dialogs;
        QStringList messages;
        // Messages are collected rather than shown, so a capture that fails to load explains
        // itself in the assertion on renderBuffers.
        dialogs.message = [&](const QString& text) { messages.append(text); };
        model.setDialogs(dialogs);
        model.init();
        model.openFile(capture);
        QElapsedTimer t;
        t.start();
        // Events are handled for at most 5 ms a turn while the source threads run, and the short
        // sleep keeps the loop from spinning. After 120 s the loop simply ends, and the checks
        // below decide.
        while (model.startedSourceThreads() != 0 && t.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        model.CategoryInstanceChange();
        ASSERT_EQ(model.renderBuffers.size(), 1) << messages.join('\n').toStdString();
        QObject* buffer = model.renderBuffers.first();

        // Declared after the model, so it is destroyed first and never holds a pointer to a dead
        // model.
        MainPanelDock dock;
        dock.setCoreModel(&model);
        QQuickWidget* widget = dock.quickWidget();
        ASSERT_TRUE(widget->rootObject());
        dock.resize(1200, 760);
        dock.show();
        model.timeline->updateTimeInterval();
        model.timeline->setCursorSeconds(1614834367.05);
        QQuickItem* panel = nullptr;
        // The predicate also stores what it finds, so panel is set once the wait succeeds. The
        // root object can exist before the panel does, hence the polling.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (panel = findByObjectName(widget->rootObject(), "lirvanEvroPanel")) != nullptr; }, 60000))
            << "the panel the buffer names is loaded";
        ASSERT_TRUE(findByObjectName(panel, "pointView"));
        EXPECT_EQ(findByObjectName(panel, "pointView")->property("pointCount").toInt(), 0) << "nothing read without OpenGL";

        // Every tool of the bar, and a colour mode, once.
        for (const char* name : {"channelsButton", "tablesButton", "laserButton", "selectBox", "resetView"}) {
            QQuickItem* button = findByObjectName(panel, name);
            ASSERT_TRUE(button) << name;
            // The button's centre is mapped to scene coordinates, which are the widget's own here,
            // so the click hits wherever the layout put the button.
            QTest::mouseClick(widget, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
            QTest::qWait(50);
        }
        // selectBox was clicked exactly once above, so the property shows that a click in the
        // panel reaches the buffer in the model.
        EXPECT_TRUE(buffer->property("selectEnabled").toBool());
        QObject* colorBox = findByObjectName(panel, "colorMode");
        ASSERT_TRUE(colorBox);
        // The signal is raised directly instead of opening the list and picking an entry; index 2
        // must arrive in the buffer as colour mode 2.
        QMetaObject::invokeMethod(colorBox, "activated", Q_ARG(int, 2));
        EXPECT_EQ(buffer->property("colorMode").toInt(), 2);
        QTest::qWait(100);
        // Grabbing forces a draw, so warnings that arise only while drawing are counted by the
        // next check too.
        widget->grab();
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }
}

TEST_F(PointViewSoftware, TheCameraPathTakesTheViewsCamerasReplaysThroughThemAndClears)
{
    const QString capture = this->capture(1);
    ASSERT_FALSE(HasFailure());
    {
        CoreModel model;
        model.init();
        model.openFile(capture);
        ASSERT_TRUE(::nimbulo::test::spinUntil([&] { return model.startedSourceThreads() == 0; }));
        model.CategoryInstanceChange();
        ASSERT_EQ(model.renderBuffers.size(), 1);
        MainPanelDock dock;
        dock.setCoreModel(&model);
        QQuickWidget* widget = dock.quickWidget();
        ASSERT_TRUE(widget->rootObject());
        dock.resize(1200, 760);
        dock.show();
        QQuickItem* panel = nullptr;
        ASSERT_TRUE(::nimbulo::test::spinUntil([&] { return (panel = findByObjectName(widget->rootObject(), "lirvanEvroPanel")); }));
        // The cast gives null both for a missing item and for one of another type, so a single
        // assertion covers the two.
        auto* view = qobject_cast<PointCloudView*>(findByObjectName(panel, "pointView"));
        ASSERT_TRUE(view);
        QTest::qWait(100);
        // ASSERT leaves only this lambda: a missing button is recorded as a failure, but the test
        // itself goes on.
        const auto click = [&](const char* name) {
            QQuickItem* button = findByObjectName(panel, name);
            ASSERT_TRUE(button) << name;
            QTest::mouseClick(widget, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
            QTest::qWait(20);
        };
        EXPECT_FALSE(findByObjectName(panel, "playPath")->isEnabled()) << "no camera, nothing to play";

        struct Camera { double yaw, pitch, distance; QVector3D target; };
        // Two cameras: the player's own tests walk longer paths, each
        // transition takes 1500 ticks of its 1 ms timer.
        const Camera cameras[] = {{100, 60, 20, {2, 3, 0}}, {-50, 20, 80, {-1, 0, 1}}};
        std::vector<QVector3D> positions;
        for (const Camera& c : cameras) {
            view->setYaw(c.yaw);
            view->setPitch(c.pitch);
            view->setDistance(c.distance);
            view->setTarget(c.target);
            // The expected position is read from the view, not computed here, and must be taken
            // before the next round moves the view again.
            positions.push_back(view->cameraPosition());
            click("addCamera");
        }
        EXPECT_EQ(findByObjectName(panel, "addCamera")->property("text").toString(), "Add camera (2)");

        // From the view's own camera through both, resting on the last.
        view->resetView();
        std::vector<QVector3D> seen;
        // Connected after resetView, so that jump is not counted, and before the click, so the
        // first step is not missed.
        const auto watch = QObject::connect(view, &PointCloudView::cameraChanged,
                                            [&] { seen.push_back(view->cameraPosition()); });
        click("playPath");
        // Still true after the click's 20 ms wait, because two transitions of 1500 one-millisecond
        // ticks last about 3 s.
        EXPECT_TRUE(panel->property("pathPlaying").toBool());
        // The player steps on a 1 ms timer: the test runs the event loop
        // itself rather than polling with sleeps.
        {
            QEventLoop loop;
            QTimer poll;
            // Two ways out of the loop: the poll sees the playing end, or the 60 s shot gives up.
            // The assertion after the block tells them apart.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!panel->property("pathPlaying").toBool())
                    loop.quit();
            });
            poll.start(20);
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ASSERT_FALSE(panel->property("pathPlaying").toBool()) << seen.size() << " cameras so far";
        // The lambda writes to seen, which is destroyed before the dock that holds the view, so
        // the connection has to end first. It also fixes the count for the checks below.
        QObject::disconnect(watch);
        // One transition from the view to camera 0 and one from camera 0 to camera 1, with one
        // signal a step: 3000 in all. A step that moved the view through several signalling
        // setters would exceed this.
        EXPECT_EQ(seen.size(), 2u * 1500u);
        // With nothing seen the result stays at 1e9, so the distance checks fail instead of
        // passing on an empty list.
        const auto nearest = [&](const QVector3D& p) {
            float best = 1e9f;
            for (const QVector3D& s : seen)
                best = std::min(best, (s - p).length());
            return best;
        };
        for (std::size_t k = 0; k < positions.size(); ++k)
            EXPECT_LT(nearest(positions[k]), 0.05f) << "camera " << k << " is on the way";
        EXPECT_LT((view->cameraPosition() - positions.back()).length(), 0.05f);
        // The replay must leave the view's own angles, distance and target as they were recorded
        // for the second camera, not just put the eye in the right place.
        EXPECT_NEAR(view->yaw(), -50, 0.1);
        EXPECT_NEAR(view->pitch(), 20, 0.1);
        EXPECT_NEAR(view->distance(), 80, 0.1);
        EXPECT_LT((view->target() - cameras[1].target).length(), 1e-3f);

        // Cleared: nothing left to play.
        click("clearPath");
        EXPECT_EQ(findByObjectName(panel, "addCamera")->property("text").toString(), "Add camera");
        EXPECT_FALSE(findByObjectName(panel, "playPath")->isEnabled());
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }
}
