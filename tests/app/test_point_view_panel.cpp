// The LirvanEvro panel in the program's main panel under X with OpenGL: a
// generated capture opened through the controller with the real plug-in,
// the cursor moved onto its first rotation; the 3-D view shows the hall's
// points in colour, each colour mode draws differently, the channel
// switches and the selection box reach the render buffer, and no QML
// warning is raised on the way.
#include "app_fixtures.h"
#include "app_paths.h"
#include "common/file_dialog_choice.h"
#include "common/test_env.h"
#include "libzelto/ply/ply_files.h"
#include "coremodel.h"
#include "filedialogwrap.h"
#include "mainpaneldock.h"
#include "mainwindow.h"
#include "pointcloudview.h"
#include "scene_env.h"
#include "startup.h"

#include <Core/category.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>

using namespace zelto::nimbulo;

namespace {

using ::nimbulo::test::chooseFile;
using ::nimbulo::test::findByObjectName;
using ::nimbulo::test::findByText;
using ::nimbulo::test::spinUntil;

constexpr double kStart = 1614834367.0;

QString generate(const QTemporaryDir& dir, const QStringList& args, const QString& model = "LirvanEvro")
{
    const QString out = dir.filePath("hall.pcap");
    QProcess gen;
    gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
              QStringList{"--model", model, "--out", out} + args);
    EXPECT_TRUE(gen.waitForFinished(60000));
    EXPECT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    return out;
}

bool coloured(QRgb c)
{
    const int hi = std::max({qRed(c), qGreen(c), qBlue(c)});
    const int lo = std::min({qRed(c), qGreen(c), qBlue(c)});
    return hi > 90 && hi - lo > 80;
}

bool selectedColour(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 110 && qBlue(c) > 170;
}

class PointViewPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (the test command runs under xvfb-run)";
        // The program's look, with its OpenGL scene graph (not the software
        // one the offscreen scene tests use).
        QApplication::setPalette(MainWindow::darkPalette());
        static const bool once = [] {
            QQuickStyle::setStyle(QStringLiteral("Fusion"));
            registerScenePlayerType();
            registerFileDialogType();
            return true;
        }();
        (void)once;
        qInstallMessageHandler(apptest::collectQmlMessages);
        apptest::qmlMessages().clear();
        previous_ = QDir::currentPath();
        // The program's folder + "/../": the build tree with json/, lib/, qml/.
        ASSERT_TRUE(QDir::setCurrent(::nimbulo::test::buildDir()));
    }
    void TearDown() override
    {
        dock_.reset();
        model_.reset();
        apptest::clearInstances();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!previous_.isEmpty())
            QDir::setCurrent(previous_);
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
        qInstallMessageHandler(nullptr);
    }

    // Opens the capture as the program does, waits for its scan, shows the
    // main panel and moves the cursor into the first rotation.
    void openAndShow(const QString& path, const QString& panel = "LirvanEvro.qml")
    {
        model_ = std::make_unique<CoreModel>();
        CoreModelDialogs dialogs;
        dialogs.message = [this](const QString& text) { messages_.append(text); };
        model_->setDialogs(dialogs);
        model_->init();
        model_->openFile(path);
        ASSERT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
        ASSERT_TRUE(spinUntil([this] { return model_->startedSourceThreads() == 0; }));
        model_->CategoryInstanceChange();
        ASSERT_EQ(model_->renderBuffers.size(), 1);
        buffer_ = model_->renderBuffers.first();
        ASSERT_EQ(buffer_->property("source").toString(), panel);

        dock_ = std::make_unique<MainPanelDock>();
        dock_->setCoreModel(model_.get());
        widget_ = dock_->quickWidget();
        ASSERT_TRUE(widget_->rootObject()) << widget_->errors().value(0).toString().toStdString();
        dock_->resize(1280, 800);
        dock_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dock_.get()));
        model_->timeline->updateTimeInterval();
        model_->timeline->setCursorSeconds(kStart + 0.05);
        ASSERT_TRUE(spinUntil([this] { return root() && findByObjectName(root(), "pointView"); }));
        view_ = findByObjectName(root(), "pointView");
    }

    QQuickItem* root() const { return widget_ ? widget_->rootObject() : nullptr; }

    // The 3-D view's rectangle in the widget.
    QRect viewRect() const
    {
        const QRectF r = view_->mapRectToScene(QRectF(0, 0, view_->width(), view_->height()));
        return r.toAlignedRect().intersected(QRect(QPoint(0, 0), widget_->size()));
    }

    // A left-button drag with the button held on every move.
    void drag(QPoint from, QPoint to) const
    {
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, widget_->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(widget_, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int k = 1; k <= 8; ++k)
            send(QEvent::MouseMove, from + (to - from) * k / 8, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    QImage grab() const { return widget_->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    long count(const QImage& image, const std::function<bool(QRgb)>& test) const
    {
        const QRect r = viewRect();
        long n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += test(image.pixel(x, y));
        return n;
    }

    QByteArray viewHash(const QImage& image) const
    {
        return QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(image.copy(viewRect()).constBits()),
                       int(image.copy(viewRect()).sizeInBytes())),
            QCryptographicHash::Md5);
    }

    // Grabs until the view shows what `done` looks for or the time is up.
    QImage grabUntil(const std::function<bool(const QImage&)>& done, int limitMs = 30000) const
    {
        QImage image;
        QElapsedTimer t;
        t.start();
        do {
            QTest::qWait(60);
            image = grab();
        } while (!done(image) && t.elapsed() < limitMs);
        return image;
    }

    // Switches the panel's background light on and waits for its image to
    // show at least 500 lit grey pixels within the window.
    void expectBackgroundLightDrawn(const char* what)
    {
        auto* lightSwitch = findByObjectName(root(), "backgroundLightSwitch");
        auto* light = findByObjectName(root(), "backgroundLightImage");
        ASSERT_TRUE(lightSwitch && light);
        EXPECT_FALSE(light->isVisible());
        lightSwitch->setProperty("checked", true);
        ASSERT_TRUE(spinUntil([&] { return light->isVisible() && light->property("paints").toInt() > 0; }, 10000));
        const QRect lightRect = light->mapRectToScene(QRectF(0, 0, light->width(), light->height()))
                                    .toAlignedRect()
                                    .intersected(QRect(QPoint(0, 0), widget_->size()));
        ASSERT_FALSE(lightRect.isEmpty()) << "the image lies within the window";
        const auto grey = [&](const QImage& shown) {
            long n = 0;
            for (int y = lightRect.top(); y <= lightRect.bottom(); ++y)
                for (int x = lightRect.left(); x <= lightRect.right(); ++x) {
                    const QRgb c = shown.pixel(x, y);
                    n += qRed(c) > 0x40 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
                }
            return n;
        };
        EXPECT_GT(grey(grabUntil([&](const QImage& i) { return grey(i) > 500; }, 10000)), 500)
            << what << ", image at " << lightRect.x() << "," << lightRect.y() << " " << lightRect.width() << "x"
            << lightRect.height();
    }

    // The drawn vertices of the render buffer (a hidden one has I < 0).
    long shownPoints() const
    {
        const QByteArray v = buffer_->property("vertex").toByteArray();
        const auto* p = reinterpret_cast<const float*>(v.constData());
        long n = 0;
        for (int k = 0; k + 5 <= v.size() / 4; k += 5)
            n += p[k + 3] >= 0.f;
        return n;
    }
    // Opens the tables of a mirror head's panel; its switch count.
    int openMirrorTables(const char* name)
    {
        auto* tablesButton = findByObjectName(root(), "tablesButton");
        if (!tablesButton)
            return -1;
        tablesButton->setProperty("checked", true);
        if (!spinUntil([&] { return findByObjectName(root(), name) != nullptr; }, 30000))
            return -1;
        return findByObjectName(root(), name)->property("switches").toList().size();
    }

    // A mirror head's opened capture in its panel: drawn in colour with the
    // line's fifteen colour modes, the motor speed of 600 rpm in the status
    // line, its tables with `switches` switches, and no point left once each
    // of its `faces` fields is hidden by its toggle.
    void expectMirrorPanel(const char* panel, const char* tables, int switches, int faces)
    {
        ASSERT_TRUE(view_);
        ASSERT_TRUE(findByObjectName(root(), panel));
        const long enough = 1500;
        const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
        EXPECT_GT(count(image, coloured), enough) << "the hall's points in colour";
        EXPECT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 15);
        auto* status = findByObjectName(root(), "statusLine");
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->property("text").toString().startsWith("Motor Speed: 600"));
        EXPECT_EQ(openMirrorTables(tables), switches);
        const QString last = QStringLiteral("fieldSwitch%1").arg(faces - 1);
        ASSERT_TRUE(spinUntil([&] { return findByObjectName(root(), last) != nullptr; }, 30000));
        ASSERT_GT(shownPoints(), 100);
        for (int field = 0; field < faces; ++field) {
            auto* toggle = findByObjectName(root(), QStringLiteral("fieldSwitch%1").arg(field));
            ASSERT_TRUE(toggle) << field;
            toggle->setProperty("checked", false);
            QMetaObject::invokeMethod(toggle, "toggled");
        }
        EXPECT_TRUE(spinUntil([&] { return shownPoints() == 0; }, 30000)) << "every face's field is hidden";
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }

    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainPanelDock> dock_;
    QQuickWidget* widget_ = nullptr;
    QQuickItem* view_ = nullptr;
    QObject* buffer_ = nullptr;
    QStringList messages_;
    QString previous_;
    QTemporaryDir dir_;
};

} // namespace

TEST_F(PointViewPanelTest, AnOpenedCaptureIsDrawnInColourAndEveryColourModeDiffers)
{
    openAndShow(generate(dir_, {"--rotations", "3"}));
    ASSERT_TRUE(view_);
    ASSERT_GT(viewRect().width(), 600);
    ASSERT_GT(viewRect().height(), 400);

    const long enough = 3000;
    QImage first = grabUntil([&](const QImage& image) { return count(image, coloured) > enough; });
    const long drawn = count(first, coloured);
    EXPECT_GT(drawn, enough) << "the hall's points in colour";
    first.save(::nimbulo::test::buildDir() + "/tests/point_view_panel.png");
    // The slots of the rows the frame reached (225 packets of 32 lasers x 8
    // blocks), not the ring's whole capacity.
    EXPECT_GE(view_->property("pointCount").toInt(), 225 * 256);
    EXPECT_LT(view_->property("pointCount").toInt(), 4096 * 256);

    // The status line and the laser view of the newest packet.
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Motor Speed: 600"))
        << status->property("text").toString().toStdString();
    auto* laser = findByObjectName(root(), "laserView");
    ASSERT_TRUE(laser);
    EXPECT_EQ(laser->property("pointCount").toInt(), buffer_->property("laserCount").toInt());
    EXPECT_GT(laser->property("pointCount").toInt(), 0);

    // Every colour mode, chosen in the panel, draws the frame differently.
    auto* colorBox = findByObjectName(root(), "colorMode");
    ASSERT_TRUE(colorBox);
    const int modes = buffer_->property("colorModeTitles").toStringList().size();
    ASSERT_EQ(modes, 10);
    EXPECT_EQ(colorBox->property("currentIndex").toInt(), 5);
    std::map<int, QByteArray> hashes;
    hashes[5] = viewHash(first);
    for (int mode = 0; mode < modes; ++mode) {
        if (mode == 5)
            continue;
        const QByteArray before = viewHash(grab());
        // What a choice in the drop-down does.
        colorBox->setProperty("currentIndex", mode);
        QMetaObject::invokeMethod(colorBox, "activated", Q_ARG(int, mode));
        EXPECT_EQ(buffer_->property("colorMode").toInt(), mode);
        const QImage image = grabUntil([&](const QImage& i) { return viewHash(i) != before; }, 15000);
        EXPECT_GT(count(image, coloured), enough / 2) << "mode " << mode;
        hashes[mode] = viewHash(image);
    }
    for (const auto& [mode, hash] : hashes)
        for (const auto& [other, otherHash] : hashes)
            if (mode < other) {
                EXPECT_NE(hash, otherHash) << "colour modes " << mode << " and " << other << " draw alike";
            }

    // Reset view brings the camera back after a drag.
    const QRect r = viewRect();
    drag(r.center(), r.center() + QPoint(80, 30));
    EXPECT_NE(view_->property("yaw").toDouble(), PointCloudView::kDefaultYaw);
    QMetaObject::invokeMethod(view_, "resetView");
    EXPECT_EQ(view_->property("yaw").toDouble(), PointCloudView::kDefaultYaw);

    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(PointViewPanelTest, ChannelSwitchesAndTheSelectionBoxReachTheRenderBuffer)
{
    openAndShow(generate(dir_, {"--rotations", "2"}));
    ASSERT_TRUE(view_);
    grabUntil([&](const QImage& image) { return count(image, coloured) > 3000; });

    // The channel list: one row per laser of the capture.
    auto* channelsButton = findByObjectName(root(), "channelsButton");
    ASSERT_TRUE(channelsButton);
    const QPointF buttonAt = channelsButton->mapToScene(QPointF(channelsButton->width() / 2, channelsButton->height() / 2));
    QTest::mouseClick(widget_, Qt::LeftButton, {}, buttonAt.toPoint());
    auto* list = findByObjectName(root(), "channelList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->isVisible() && list->property("count").toInt() == 32; }, 30000))
        << list->property("count").toInt();
    QQuickItem* channelSwitch = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (channelSwitch = findByObjectName(root(), "channelSwitch2")); }, 30000));
    EXPECT_TRUE(channelSwitch->property("checked").toBool());
    QTest::qWait(300); // the side panel settles into its place
    const QPointF switchAt = channelSwitch->mapToScene(QPointF(channelSwitch->width() / 2, channelSwitch->height() / 2));
    QTest::mouseClick(widget_, Qt::LeftButton, {}, switchAt.toPoint());
    auto* channels = buffer_->property("channelModel").value<QAbstractItemModel*>();
    ASSERT_TRUE(channels);
    EXPECT_FALSE(channels->data(channels->index(2, 0), 0).toBool()) << "channel 3 is off";
    EXPECT_TRUE(channels->data(channels->index(1, 0), 0).toBool());
    EXPECT_TRUE(channels->data(channels->index(3, 0), 0).toBool());

    // The selection box: switched on in the panel, moved onto the box that
    // stands at x 3..5, y 4..6 of the hall; its points turn to the
    // selection colour.
    auto* boxButton = findByObjectName(root(), "selectBox");
    ASSERT_TRUE(boxButton);
    EXPECT_EQ(count(grab(), selectedColour), 0);
    const QPointF boxAt = boxButton->mapToScene(QPointF(boxButton->width() / 2, boxButton->height() / 2));
    QTest::mouseClick(widget_, Qt::LeftButton, {}, boxAt.toPoint());
    EXPECT_TRUE(buffer_->property("selectEnabled").toBool());
    EXPECT_TRUE(view_->property("boxVisible").toBool());
    view_->setProperty("boxCenter", QVector3D(4.f, 5.f, -0.6f));
    view_->setProperty("boxSize", QVector3D(4.f, 4.f, 3.f));
    const QMatrix4x4 expected = PointCloudView::boxToCube(QVector3D(4.f, 5.f, -0.6f), QVector3D(4.f, 4.f, 3.f), 0);
    ASSERT_TRUE(spinUntil(
        [&] { return buffer_->property("selectionMatrix").value<QMatrix4x4>() == expected; }, 5000));
    // A re-run of the stack marks the selected points.
    buffer_->setProperty("colorMode", buffer_->property("colorMode"));
    const QImage selected = grabUntil([&](const QImage& image) { return count(image, selectedColour) > 30; });
    EXPECT_GT(count(selected, selectedColour), 30);
    selected.save(::nimbulo::test::buildDir() + "/tests/point_view_box.png");

    QTest::mouseClick(widget_, Qt::LeftButton, {}, boxAt.toPoint());
    EXPECT_FALSE(buffer_->property("selectEnabled").toBool());
    EXPECT_FALSE(view_->property("boxVisible").toBool());

    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(PointViewPanelTest, TheSplitWindowDrawsTheSecondColourModeBesideTheFirst)
{
    QSettings(settingsFilePath(), QSettings::IniFormat).setValue("SplitWindow", true);
    openAndShow(generate(dir_, {"--rotations", "2"}));
    ASSERT_TRUE(view_);
    ASSERT_TRUE(buffer_->property("splitWindow").toBool());
    QQuickItem* right = findByObjectName(root(), "pointViewSplit");
    ASSERT_TRUE(right);
    ASSERT_TRUE(right->isVisible());
    ASSERT_GT(right->width(), 200);

    const auto rectOf = [&](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    };
    const auto colouredIn = [&](const QImage& image, const QRect& r) {
        long n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += coloured(image.pixel(x, y));
        return n;
    };
    const QRect left = rectOf(view_), rightRect = rectOf(right);
    EXPECT_LE(left.right(), rightRect.left());
    QImage image = grabUntil([&](const QImage& i) {
        return colouredIn(i, left) > 1500 && colouredIn(i, rightRect) > 1500;
    });
    EXPECT_GT(colouredIn(image, left), 1500);
    EXPECT_GT(colouredIn(image, rightRect), 1500);
    // Intensity on the left, distance on the right: one camera, two pictures.
    EXPECT_EQ(right->property("yaw").toDouble(), view_->property("yaw").toDouble());
    const QImage a = image.copy(left), b = image.copy(rightRect.intersected(QRect(rightRect.topLeft(), left.size())));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);

    // The right view's own colour mode.
    auto* splitBox = findByObjectName(root(), "colorModeSplitWindow");
    ASSERT_TRUE(splitBox);
    EXPECT_TRUE(splitBox->property("visible").toBool());
    EXPECT_EQ(splitBox->property("currentIndex").toInt(), 6);
    splitBox->setProperty("currentIndex", 9);
    QMetaObject::invokeMethod(splitBox, "activated", Q_ARG(int, 9));
    EXPECT_EQ(buffer_->property("colorModeSplitWindow").toInt(), 9);
    EXPECT_EQ(buffer_->property("colorMode").toInt(), 5);
    image.save(::nimbulo::test::buildDir() + "/tests/point_view_split.png");
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(PointViewPanelTest, ALirvanSuvoCaptureIsDrawnInColourAndByItsConfidence)
{
    openAndShow(generate(dir_, {"--rotations", "2"}, "LirvanSuvo"), "LirvanSuvo.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "lirvanSuvoPanel"));
    const long enough = 1500;
    const QImage first = grabUntil([&](const QImage& image) { return count(image, coloured) > enough; });
    EXPECT_GT(count(first, coloured), enough) << "the hall's points in colour";
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().isEmpty()) << "the head reports no status line";

    // The eleventh colour mode, the points' confidence, draws the frame anew.
    auto* colorBox = findByObjectName(root(), "colorMode");
    ASSERT_TRUE(colorBox);
    ASSERT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 11);
    const QByteArray before = viewHash(first);
    colorBox->setProperty("currentIndex", 10);
    QMetaObject::invokeMethod(colorBox, "activated", Q_ARG(int, 10));
    EXPECT_EQ(buffer_->property("colorMode").toInt(), 10);
    const QImage image = grabUntil([&](const QImage& i) { return viewHash(i) != before; }, 15000);
    EXPECT_NE(viewHash(image), before);
    EXPECT_GT(count(image, coloured), enough / 2);

    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// The Obel panel: three returns a laser drawn in colour, its ten colour
// modes, the motor speed and return mode in the status line.
TEST_F(PointViewPanelTest, AnObelCaptureIsDrawnInItsPanel)
{
    openAndShow(generate(dir_, {"--frames", "3", "--packets", "400"}, "Obel"), "Obel.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "obelPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the scene's points in colour";
    ASSERT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 10);
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    const QString text = status->property("text").toString();
    EXPECT_TRUE(text.startsWith("Motor Speed: 600") && text.contains("Return Mode: ")) << text.toStdString();
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// The mirror head in its panel: drawn in colour, its twelve colour modes,
// the return mode named in the status line.
TEST_F(PointViewPanelTest, AMavoCaptureIsDrawnInItsPanel)
{
    openAndShow(generate(dir_, {"--minor", "5", "--frames", "3", "--packets", "400"}, "Mavo"), "Mavo.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "mavoPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the scene's points in colour";
    ASSERT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 12);
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Return Mode: "));
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// The one-mirror grid in its panel, in both layouts: drawn in colour, its
// eleven colour modes, the return mode in the status line, a channel row a
// channel of the packets, and its tables with the corrections actions.
TEST_F(PointViewPanelTest, ANoxaCaptureIsDrawnInItsPanelWithItsTables)
{
    for (const auto& [minor, channels] : std::vector<std::pair<const char*, int>>{{"1", 8}, {"2", 57}}) {
        SCOPED_TRACE(minor);
        // The first layout's program closes before the second opens.
        dock_.reset();
        model_.reset();
        apptest::clearInstances();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        openAndShow(generate(dir_, {"--minor", minor, "--frames", "3", "--packets", "100"}, "Noxa"), "Noxa.qml");
        ASSERT_TRUE(view_);
        ASSERT_TRUE(findByObjectName(root(), "noxaPanel"));
        const long enough = 1500;
        const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
        EXPECT_GT(count(image, coloured), enough) << "the scene's points in colour";
        EXPECT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 11);
        auto* status = findByObjectName(root(), "statusLine");
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->property("text").toString().startsWith("Return Mode: "));
        auto* channelModel = buffer_->property("channelModel").value<QAbstractItemModel*>();
        ASSERT_TRUE(channelModel);
        EXPECT_TRUE(spinUntil([&] { return channelModel->rowCount() == channels; }, 30000))
            << channelModel->rowCount();
        auto* tablesButton = findByObjectName(root(), "tablesButton");
        ASSERT_TRUE(tablesButton);
        tablesButton->setProperty("checked", true);
        ASSERT_TRUE(spinUntil([this] { return findByObjectName(root(), "noxaTables") != nullptr; }, 30000));
        EXPECT_EQ(findByObjectName(root(), "noxaTables")->property("calibrationActions").toList().size(), 2);
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }
}

// The FMCW scanner in its panel, in its default velocity colours: the
// approaching targets blue, the receding ones red, the still hall grey.
TEST_F(PointViewPanelTest, AnFmcwCaptureIsDrawnInVelocityColours)
{
    for (const char* layout : {"5.1", "5.2"}) {
        SCOPED_TRACE(layout);
        // The previous layout's window and program go first.
        widget_ = nullptr;
        view_ = nullptr;
        dock_.reset();
        model_.reset();
        openAndShow(generate(dir_, {"--layout", layout, "--frames", "3", "--packets", "400"}, "FMCW"), "FMCW.qml");
        ASSERT_TRUE(view_);
        ASSERT_TRUE(findByObjectName(root(), "fmcwPanel"));
        const auto blue = [](QRgb c) { return qBlue(c) > 150 && qBlue(c) > qRed(c) + 80; };
        const auto red = [](QRgb c) { return qRed(c) > 150 && qRed(c) > qBlue(c) + 80; };
        const long enough = 100;
        const QImage image =
            grabUntil([&](const QImage& i) { return count(i, blue) > enough && count(i, red) > enough; });
        EXPECT_GT(count(image, blue), enough) << "approaching points";
        EXPECT_GT(count(image, red), enough) << "receding points";
        EXPECT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 15);
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }
}

// The FMCW panel's velocity-mode switches start as the render buffer reads
// and set it; its filter limits reach the filter: with a maximum distance
// of 1 m and the point filter on, the hall's points leave the view.
TEST_F(PointViewPanelTest, TheFmcwPanelSetsItsVelocityModesAndFilterLimits)
{
    openAndShow(generate(dir_, {"--layout", "5.1", "--frames", "3", "--packets", "400"}, "FMCW"), "FMCW.qml");
    ASSERT_TRUE(view_);
    // The targets that approach and recede, in blue and red.
    const long enough = 100;
    EXPECT_GT(count(grabUntil([&](const QImage& i) { return count(i, coloured) > enough; }), coloured), enough);
    auto* tablesButton = findByObjectName(root(), "tablesButton");
    ASSERT_TRUE(tablesButton);
    tablesButton->setProperty("checked", true);
    ASSERT_TRUE(spinUntil([this] { return findByObjectName(root(), "fmcwFilterLimits") != nullptr; }, 30000));

    // As the user's click does: the switch turns, then says so.
    const auto flip = [](QQuickItem* item) {
        QMetaObject::invokeMethod(item, "toggle");
        QMetaObject::invokeMethod(item, "toggled");
    };
    for (const char* mode : {"velocityMode", "minusActualVelocity"}) {
        SCOPED_TRACE(mode);
        auto* modeSwitch = findByObjectName(root(), QString::fromLatin1(mode) + "Switch");
        ASSERT_TRUE(modeSwitch);
        EXPECT_TRUE(modeSwitch->property("checked").toBool()) << "on, as the buffer starts";
        flip(modeSwitch);
        EXPECT_FALSE(buffer_->property(mode).toBool());
        flip(modeSwitch);
        EXPECT_TRUE(buffer_->property(mode).toBool());
    }

    // The panel's own lit switches are coloured too: the points are what
    // the filter takes away.
    const long before = count(grabUntil([&](const QImage& i) { return count(i, coloured) > enough; }), coloured);
    auto* maxDistance = findByObjectName(root(), "fmcwLimit1Spin");
    ASSERT_TRUE(maxDistance);
    EXPECT_EQ(maxDistance->property("value").toInt(), 10000) << "1000 m, in tenths";
    maxDistance->setProperty("value", 10);
    QMetaObject::invokeMethod(maxDistance, "valueModified");
    auto* filterSwitch = findByObjectName(root(), "pointFilterEnabledSwitch");
    ASSERT_TRUE(filterSwitch);
    flip(filterSwitch);
    ASSERT_TRUE(buffer_->property("pointFilterEnabled").toBool());
    const QImage filtered = grabUntil([&](const QImage& i) { return count(i, coloured) < before - enough; });
    EXPECT_LT(count(filtered, coloured), before - enough) << "nothing of the hall lies within 1 m";
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// A folder of PLY frames, chosen by one of its files, opens in its panel
// with the points drawn in colour.
TEST_F(PointViewPanelTest, APlyFolderIsDrawnInItsPanel)
{
    namespace PT = zelto::ply::testing;
    const QString folder = dir_.filePath(QStringLiteral("frames"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A ring of walls around the origin, 2 m high, in every intensity.
    std::vector<PT::Point> points;
    for (int i = 0; i < 20000; ++i) {
        const double turn = 2 * 3.141592653589793 * (i % 2000) / 2000.0;
        points.push_back({12 * std::cos(turn), 12 * std::sin(turn), -1.0 + 0.2 * (i / 2000), double(i % 256)});
    }
    QString first;
    for (int k = 0; k < 3; ++k) {
        const QString path = QDir(folder).filePath(QString::number(kStart + 0.1 * k, 'f', 3) + QStringLiteral(".ply"));
        ASSERT_TRUE(PT::writeFile(path.toStdString(), PT::plyBytes(PT::Shape{}, points)));
        if (first.isEmpty())
            first = path;
    }
    openAndShow(first, "Ply.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "plyPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the walls' points in colour";
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// The solid-state array in its panel, in a column form and a block form:
// drawn in colour, with its twelve colour modes and the status line.
TEST_F(PointViewPanelTest, ALirvanIvraColumnCaptureIsDrawnInItsPanel)
{
    openAndShow(generate(dir_, {"--minor", "1", "--frames", "3"}, "LirvanIvra"), "LirvanIvra.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "lirvanIvraPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the hall's points in colour";
    ASSERT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 12);
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Return Mode: "));
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(PointViewPanelTest, ALirvanIvraBlockCaptureIsDrawnInItsPanel)
{
    openAndShow(generate(dir_, {"--minor", "4", "--frames", "3"}, "LirvanIvra"), "LirvanIvra.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "lirvanIvraPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the hall's points in colour";
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// The array's column switches: a list of the capture's columns whose
// switch turns a column off in the render buffer.
TEST_F(PointViewPanelTest, ALirvanIvraColumnSwitchReachesTheRenderBuffer)
{
    openAndShow(generate(dir_, {"--minor", "1", "--frames", "2"}, "LirvanIvra"), "LirvanIvra.qml");
    ASSERT_TRUE(view_);
    grabUntil([&](const QImage& i) { return count(i, coloured) > 1500; });
    auto* columnsButton = findByObjectName(root(), "columnsButton");
    ASSERT_TRUE(columnsButton);
    EXPECT_TRUE(columnsButton->isVisible());
    const QPointF buttonAt = columnsButton->mapToScene(QPointF(columnsButton->width() / 2, columnsButton->height() / 2));
    QTest::mouseClick(widget_, Qt::LeftButton, {}, buttonAt.toPoint());
    auto* list = findByObjectName(root(), "columnList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->isVisible() && list->property("count").toInt() == 512; }, 30000))
        << list->property("count").toInt();
    QQuickItem* columnSwitch = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (columnSwitch = findByObjectName(root(), "columnSwitch2")); }, 30000));
    EXPECT_TRUE(columnSwitch->property("checked").toBool());
    // The side panel slides into its place: click once the switch has kept
    // its place for a while (a fixed wait missed it on a loaded machine).
    const auto switchCentre = [&] {
        return columnSwitch->mapToScene(QPointF(columnSwitch->width() / 2, columnSwitch->height() / 2));
    };
    QPointF switchAt = switchCentre();
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(spinUntil(
        [&] {
            const QPointF now = switchCentre();
            if (now != switchAt) {
                switchAt = now;
                still.restart();
            }
            return still.elapsed() >= 300;
        },
        10000));
    QTest::mouseClick(widget_, Qt::LeftButton, {}, switchAt.toPoint());
    auto* columns = buffer_->property("columnModel").value<QAbstractItemModel*>();
    ASSERT_TRUE(columns);
    EXPECT_FALSE(columns->data(columns->index(2, 0), 0).toBool()) << "column 3 is off";
    EXPECT_TRUE(columns->data(columns->index(1, 0), 0).toBool());
    auto* channels = buffer_->property("channelModel").value<QAbstractItemModel*>();
    ASSERT_TRUE(channels);
    EXPECT_TRUE(channels->data(channels->index(2, 0), 0).toBool()) << "the channels are their own";

    // The angle export through the tables' button and file dialog: the
    // chosen name gets the angle CSV.
    auto* tablesButton = findByObjectName(root(), "tablesButton");
    ASSERT_TRUE(tablesButton);
    tablesButton->setProperty("checked", true);
    QQuickItem* tables = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (tables = findByObjectName(root(), "lirvanIvraTables")) != nullptr; }, 30000));
    QQuickItem* angleExport = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (angleExport = findByText(tables, "Export angles")) != nullptr; }, 30000));
    QVariant made;
    ASSERT_TRUE(QMetaObject::invokeMethod(tables, "dialog", Q_RETURN_ARG(QVariant, made)));
    auto* wrap = qobject_cast<FileDialogWrap*>(made.value<QObject*>());
    ASSERT_TRUE(wrap);
    const QString out = QDir(dir_.path()).filePath("angles.csv");
    ASSERT_TRUE(chooseFile(wrap, out, [angleExport] { QMetaObject::invokeMethod(angleExport, "clicked"); }));
    EXPECT_EQ(wrap->getDialogMode(), 3) << "a save dialog";
    EXPECT_TRUE(wrap->getNameFilters().value(0).contains("*.csv")) << wrap->getNameFilters().join(';').toStdString();
    auto* result = findByObjectName(tables, "fileResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->property("text").toString(), "Done.");
    QFile csv(out);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readLine().trimmed(), QByteArray("Channel,Column_id,Elevation,Azimuth"));
    int lines = 1;
    while (!csv.readLine().isEmpty())
        ++lines;
    EXPECT_EQ(lines, 1 + channels->rowCount() * 512) << "a line per pixel of the capture's 190 x 512 array";

    // The background light of the array's pixels, drawn one cell each.
    expectBackgroundLightDrawn("the array's background light");
    auto* light = findByObjectName(root(), "backgroundLightImage");
    ASSERT_TRUE(light);
    EXPECT_EQ(light->width(), 512);
    EXPECT_EQ(light->height(), 384);
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// A capture of either head of the LirvanBelk stack in its panel: drawn in
// colour, with the status line and the channel list of the head.
class TeskPanelTest : public PointViewPanelTest {
protected:
    void expectPanel(const char* model, int channels)
    {
        ASSERT_TRUE(view_);
        ASSERT_TRUE(findByObjectName(root(), "lirvanTeskPanel"));
        const long enough = 1500;
        const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
        EXPECT_GT(count(image, coloured), enough) << model << ": the hall's points in colour";
        auto* status = findByObjectName(root(), "statusLine");
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->property("text").toString().startsWith("Motor Speed: 600")) << model;
        const auto rows = [this] {
            auto* m = buffer_->property("channelModel").value<QAbstractTableModel*>();
            return m ? m->rowCount() : -1;
        };
        EXPECT_TRUE(spinUntil([&] { return rows() == channels; })) << model << ": " << rows();
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }
};

TEST_F(TeskPanelTest, ALirvanBelkCaptureIsDrawnInColour)
{
    openAndShow(generate(dir_, {"--rotations", "2", "--layout", "1198"}, "LirvanBelk"), "LirvanTesk.qml");
    expectPanel("LirvanBelk", 64);
}

TEST_F(TeskPanelTest, ALirvanArnoCaptureIsDrawnInColour)
{
    openAndShow(generate(dir_, {"--rotations", "2", "--layout", "1266"}, "LirvanArno"), "LirvanTesk.qml");
    expectPanel("LirvanArno", 40);
}

// A LirvanFenn 4.3 capture in its panel: drawn in colour (its 15 colour
// modes, the field among them), the status line and its tables with the
// fault switch; the play controls reach the render buffer: the last frames
// (4.3 frames are fields) draw more than one field's points, the field
// switches hide their fields, the fault view lists the batch's fault
// messages.
TEST_F(PointViewPanelTest, ALirvanFennCaptureIsDrawnInColourWithItsTables)
{
    openAndShow(generate(dir_, {"--turns", "2", "--rate", "6000", "--fault-every", "20"}, "LirvanFenn"),
                "LirvanFenn.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "lirvanFennPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the hall's points in colour";
    EXPECT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 15);
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Motor Speed: 600"));
    EXPECT_EQ(openMirrorTables("lirvanFennTables"), 2);

    QQuickItem* mode = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (mode = findByObjectName(root(), "playMode")) != nullptr; }, 30000));
    auto* frames = findByObjectName(root(), "framesShown");
    ASSERT_TRUE(frames);
    const long oneField = shownPoints();
    ASSERT_GT(oneField, 100);
    mode->setProperty("currentIndex", 1);
    QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 1));
    EXPECT_TRUE(frames->isEnabled());
    frames->setProperty("value", 3);
    QMetaObject::invokeMethod(frames, "valueModified");
    // The cursor rests near the start: the frames before it, as many as
    // there are.
    EXPECT_TRUE(spinUntil([&] { return shownPoints() > 3 * oneField / 2; }, 30000)) << shownPoints() << " " << oneField;

    for (int field = 0; field < 8; ++field) {
        auto* toggle = findByObjectName(root(), QStringLiteral("fieldSwitch%1").arg(field));
        ASSERT_TRUE(toggle) << field;
        if (field < 3) { // the generator's three mirror faces
            toggle->setProperty("checked", false);
            QMetaObject::invokeMethod(toggle, "toggled");
        }
    }
    EXPECT_TRUE(spinUntil([&] { return shownPoints() == 0; }, 30000)) << "every face's field is hidden";

    auto* faults = findByObjectName(root(), "faultMessageView");
    ASSERT_TRUE(faults);
    EXPECT_FALSE(faults->isVisible());
    buffer_->setProperty("faultmessageViewEnabled", true);
    EXPECT_TRUE(spinUntil([&] { return faults->isVisible() && faults->property("rows").toInt() > 0; }, 30000))
        << faults->property("rows").toInt();
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// The 512-channel mirror head in its panel: a 4.10 capture with its
// corrections and intensity map drawn in colour, the panel's switches
// (firing times, intensity map) and its three faces' fields hidden by their
// toggles; the track is named by the packets' form.
TEST_F(PointViewPanelTest, ALirvanGavoCaptureIsDrawnInColourWithItsTables)
{
    openAndShow(generate(dir_,
                         {"--version", "4.10", "--lasers", "256", "--corrections", "--intensity-map", "--turns", "2",
                          "--rpm", "600", "--rate", "6000"},
                         "LirvanGavo"),
                "LirvanGavo.qml");
    expectMirrorPanel("lirvanGavoPanel", "lirvanGavoTables", 2, 3);
    ASSERT_TRUE(buffer_);
    EXPECT_EQ(buffer_->property("fieldNum").toInt(), 3);
}

// The 4.9 mirror head in its panel: drawn in colour with the mirror line's
// fifteen colour modes, its tables with the channel configuration, and its
// five faces' fields hidden by their toggles.
TEST_F(PointViewPanelTest, ALirvanHuloCaptureIsDrawnInColourWithItsTables)
{
    openAndShow(generate(dir_, {"--turns", "2", "--rpm", "600"}, "LirvanHulo"), "LirvanHulo.qml");
    expectMirrorPanel("lirvanHuloPanel", "lirvanHuloTables", 2, 5);
}

// The side-framed mirror head in its panel: drawn in colour with its
// seventeen colour modes, its tables, and the mirror side chosen in its play
// controls (the cursor rests in the first frame, side 0: side 1 alone shows
// nothing, both sides show it again).
TEST_F(PointViewPanelTest, ALirvanLuntCaptureIsDrawnInColourAndShowsOneSideOrBoth)
{
    openAndShow(generate(dir_, {"--frames", "4", "--rate", "2000"}, "LirvanLunt"), "LirvanLunt.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "lirvanLuntPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the hall's points in colour";
    EXPECT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 17);
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Return Mode: "));
    EXPECT_EQ(openMirrorTables("lirvanLuntTables"), 1);
    ASSERT_TRUE(spinUntil([&] { return findByObjectName(root(), "frameModel") != nullptr; }, 30000));
    auto* side = findByObjectName(root(), "frameModel");
    EXPECT_TRUE(side->isVisible());
    ASSERT_TRUE(spinUntil([&] { return shownPoints() > 100; }, 30000));
    side->setProperty("currentIndex", 2);
    QMetaObject::invokeMethod(side, "activated", Q_ARG(int, 2));
    EXPECT_EQ(buffer_->property("frameModel").toInt(), 2);
    EXPECT_TRUE(spinUntil([&] { return shownPoints() == 0; }, 30000)) << "the first frame is side 0";
    side->setProperty("currentIndex", 0);
    QMetaObject::invokeMethod(side, "activated", Q_ARG(int, 0));
    EXPECT_TRUE(spinUntil([&] { return shownPoints() > 100; }, 30000)) << "both sides again";
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(PointViewPanelTest, ALirvanDaskCaptureIsDrawnInColourWithItsTables)
{
    openAndShow(generate(dir_, {"--rotations", "2", "--dual"}, "LirvanDask"), "LirvanDask.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "lirvanDaskPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the hall's points in colour";
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Motor Speed: 600"));
    const auto rows = [this] {
        auto* m = buffer_->property("channelModel").value<QAbstractTableModel*>();
        return m ? m->rowCount() : -1;
    };
    EXPECT_TRUE(spinUntil([&] { return rows() == 128; })) << rows();

    // The tables hold the head's files, the fault switch among its switches.
    auto* tablesButton = findByObjectName(root(), "tablesButton");
    ASSERT_TRUE(tablesButton);
    tablesButton->setProperty("checked", true);
    ASSERT_TRUE(spinUntil([this] { return findByObjectName(root(), "lirvanDaskTables") != nullptr; }, 30000));
    EXPECT_EQ(findByObjectName(root(), "lirvanDaskTables")->property("calibrationActions").toList().size(), 8);
    EXPECT_EQ(buffer_->property("backgroundLight").toByteArray().size(), 124025);

    // The fault switch shows the frame's distinct fault values below the
    // monitor; the generated head reports its fault codes.
    auto* faults = findByObjectName(root(), "faultMessageView");
    ASSERT_TRUE(faults);
    EXPECT_FALSE(faults->isVisible());
    buffer_->setProperty("faultmessageViewEnabled", true);
    EXPECT_TRUE(spinUntil([&] { return faults->isVisible() && faults->property("rows").toInt() > 0; }, 10000));
    auto* faultModel = faults->property("model").value<QAbstractItemModel*>();
    ASSERT_TRUE(faultModel);
    bool code = false;
    for (int r = 0; r < faultModel->rowCount(); ++r) {
        const QString name = faultModel->data(faultModel->index(r, 0)).toString();
        const QString value = faultModel->data(faultModel->index(r, 1)).toString();
        if (name == "Fault Code 1")
            code = QRegularExpression("^0x[0-9a-f]{4}$").match(value).hasMatch();
    }
    EXPECT_TRUE(code) << "a fault code row of four hexadecimal digits";

    // The background light is drawn in grey once switched on.
    expectBackgroundLightDrawn("the heads' returns lit the image");
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// A LirvanKelo capture with its corrections inside: drawn in colour, the
// status line, the 128 channels and the heads' tables with the transform.
TEST_F(PointViewPanelTest, ALirvanKeloCaptureIsDrawnInColourWithItsTables)
{
    openAndShow(generate(dir_, {"--rotations", "2", "--corrections"}, "LirvanKelo"), "LirvanKelo.qml");
    ASSERT_TRUE(view_);
    ASSERT_TRUE(findByObjectName(root(), "lirvanKeloPanel"));
    const long enough = 1500;
    const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > enough; });
    EXPECT_GT(count(image, coloured), enough) << "the hall's points in colour";
    auto* status = findByObjectName(root(), "statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Motor Speed: 600"));
    const auto rows = [this] {
        auto* m = buffer_->property("channelModel").value<QAbstractTableModel*>();
        return m ? m->rowCount() : -1;
    };
    EXPECT_TRUE(spinUntil([&] { return rows() == 128; })) << rows();
    ASSERT_EQ(buffer_->property("colorModeTitles").toStringList().size(), 13);

    auto* tablesButton = findByObjectName(root(), "tablesButton");
    ASSERT_TRUE(tablesButton);
    tablesButton->setProperty("checked", true);
    ASSERT_TRUE(spinUntil([this] { return findByObjectName(root(), "lirvanKeloTables") != nullptr; }, 30000));
    EXPECT_EQ(findByObjectName(root(), "lirvanKeloTables")->property("calibrationActions").toList().size(), 6);
    EXPECT_EQ(findByObjectName(root(), "lirvanKeloTables")->property("switches").toList().size(), 3);
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}
