// The LirvanEvro panel with the software scene graph (offscreen, as the
// scene tests run): it loads with a real stack, its tools work, and it
// raises no QML warning; the point views stay empty without OpenGL.
#include "app_fixtures.h"
#include "app_paths.h"
#include "common/test_env.h"
#include "coremodel.h"
#include "mainpaneldock.h"
#include "scene_env.h"
#include "startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace zelto::nimbulo;

namespace {

QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

TEST(PointViewSoftware, ThePanelLoadsAndWorksWithoutOpenGLAndWithoutWarnings)
{
    apptest::setUpScenes();
    registerScenePlayerType();
    registerFileDialogType();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(::nimbulo::test::buildDir()));
    QTemporaryDir dir;
    const QString capture = dir.filePath("hall.pcap");
    QProcess gen;
    gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
              {"--model", "LirvanEvro", "--out", capture, "--rotations", "2"});
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0);

    {
        CoreModel model;
        CoreModelDialogs dialogs;
        QStringList messages;
        dialogs.message = [&](const QString& text) { messages.append(text); };
        model.setDialogs(dialogs);
        model.init();
        model.openFile(capture);
        QElapsedTimer t;
        t.start();
        while (model.startedSourceThreads() != 0 && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        model.CategoryInstanceChange();
        ASSERT_EQ(model.renderBuffers.size(), 1) << messages.join('\n').toStdString();
        QObject* buffer = model.renderBuffers.first();

        MainPanelDock dock;
        dock.setCoreModel(&model);
        QQuickWidget* widget = dock.quickWidget();
        ASSERT_TRUE(widget->rootObject());
        dock.resize(1200, 760);
        dock.show();
        model.timeline->updateTimeInterval();
        model.timeline->setCursorSeconds(1614834367.05);
        QTest::qWait(200);
        QQuickItem* panel = findItem(widget->rootObject(), "lirvanEvroPanel");
        ASSERT_TRUE(panel) << "the panel the buffer names is loaded";
        ASSERT_TRUE(findItem(panel, "pointView"));
        EXPECT_EQ(findItem(panel, "pointView")->property("pointCount").toInt(), 0) << "nothing read without OpenGL";

        // Every tool of the bar, and a colour mode, once.
        for (const char* name : {"channelsButton", "tablesButton", "laserButton", "selectBox", "resetView"}) {
            QQuickItem* button = findItem(panel, name);
            ASSERT_TRUE(button) << name;
            QTest::mouseClick(widget, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
            QTest::qWait(50);
        }
        EXPECT_TRUE(buffer->property("selectEnabled").toBool());
        QObject* colorBox = findItem(panel, "colorMode");
        ASSERT_TRUE(colorBox);
        QMetaObject::invokeMethod(colorBox, "activated", Q_ARG(int, 2));
        EXPECT_EQ(buffer->property("colorMode").toInt(), 2);
        QTest::qWait(100);
        widget->grab();
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }
    apptest::clearInstances();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir::setCurrent(previous);
    QSettings(settingsFilePath(), QSettings::IniFormat).clear();
}
