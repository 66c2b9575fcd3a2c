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
#include <ostream>
#include <set>
#include <string>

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

// What a panel shows of its opened capture: its panel item, the points in
// colour and, where given, its colour modes, the start and a part of its
// status line and its channel rows.
struct PanelLook {
    const char* panel;
    int colourModes = -1;
    const char* statusStart = nullptr;
    int channels = -1;
    const char* statusHas = nullptr;
};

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

    static QPointF centreOf(const QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    }
    void click(const QQuickItem* item) const
    {
        QTest::mouseClick(widget_, Qt::LeftButton, {}, centreOf(item).toPoint());
    }
    // Clicks `item` once it kept its place for a while: the side panel
    // slides into its place (a fixed wait missed it on a loaded machine).
    bool clickWhenStill(const QQuickItem* item) const
    {
        QPointF at = centreOf(item);
        QElapsedTimer still;
        still.start();
        const bool settled = spinUntil(
            [&] {
                const QPointF now = centreOf(item);
                if (now != at) {
                    at = now;
                    still.restart();
                }
                return still.elapsed() >= 300;
            },
            10000);
        if (settled)
            QTest::mouseClick(widget_, Qt::LeftButton, {}, at.toPoint());
        return settled;
    }
    // Opens the side list `list` with its button `button`; the switch
    // `switchName` once the list shows `rows` rows, nullptr before.
    QQuickItem* openSwitchList(const char* button, const char* list, int rows, const char* switchName) const
    {
        auto* opener = findByObjectName(root(), button);
        if (!opener || !opener->isVisible())
            return nullptr;
        click(opener);
        auto* shown = findByObjectName(root(), list);
        if (!shown || !spinUntil([&] { return shown->isVisible() && shown->property("count").toInt() == rows; }, 30000))
            return nullptr;
        QQuickItem* found = nullptr;
        spinUntil([&] { return (found = findByObjectName(root(), switchName)) != nullptr; }, 30000);
        return found;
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
    // Opens the panel's tables; the item `name` they show, nullptr when
    // there is none.
    QQuickItem* openTables(const char* name)
    {
        auto* tablesButton = findByObjectName(root(), "tablesButton");
        if (!tablesButton)
            return nullptr;
        tablesButton->setProperty("checked", true);
        if (!spinUntil([&] { return findByObjectName(root(), name) != nullptr; }, 30000))
            return nullptr;
        return findByObjectName(root(), name);
    }
    // Opens the tables of a mirror head's panel; its switch count.
    int openMirrorTables(const char* name)
    {
        QQuickItem* tables = openTables(name);
        return tables ? tables->property("switches").toList().size() : -1;
    }
    // The number of actions of the tables `name`, once opened; -1 for none.
    int openTablesActions(const char* name)
    {
        QQuickItem* tables = openTables(name);
        return tables ? tables->property("calibrationActions").toList().size() : -1;
    }

    static void expectNoQmlWarning()
    {
        EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
    }

    // More than this many pixels of the points in colour show a frame.
    static constexpr long kEnough = 1500;
    // What every panel shows of its opened capture (PanelLook); `drawn`
    // gets the image that showed it.
    void expectDrawn(const PanelLook& look, QImage* drawn = nullptr)
    {
        ASSERT_TRUE(view_);
        ASSERT_TRUE(findByObjectName(root(), look.panel));
        const QImage image = grabUntil([&](const QImage& i) { return count(i, coloured) > kEnough; });
        EXPECT_GT(count(image, coloured), kEnough) << look.panel << ": the points in colour";
        if (drawn)
            *drawn = image;
        if (look.colourModes >= 0) {
            EXPECT_EQ(buffer_->property("colorModeTitles").toStringList().size(), look.colourModes);
        }
        if (look.statusStart || look.statusHas) {
            auto* status = findByObjectName(root(), "statusLine");
            ASSERT_TRUE(status);
            const QString text = status->property("text").toString();
            EXPECT_TRUE(!look.statusStart || text.startsWith(look.statusStart)) << text.toStdString();
            EXPECT_TRUE(!look.statusHas || text.contains(look.statusHas)) << text.toStdString();
        }
        if (look.channels >= 0) {
            const auto rows = [this] {
                auto* m = qobject_cast<QAbstractItemModel*>(buffer_->property("channelModel").value<QObject*>());
                return m ? m->rowCount() : -1;
            };
            EXPECT_TRUE(spinUntil([&] { return rows() == look.channels; }, 30000)) << rows();
        }
    }

    // A mirror head's opened capture in its panel: drawn in colour with the
    // line's fifteen colour modes, the motor speed of 600 rpm in the status
    // line, its tables with `switches` switches, and no point left once each
    // of its `faces` fields is hidden by its toggle.
    void expectMirrorPanel(const char* panel, const char* tables, int switches, int faces)
    {
        ASSERT_NO_FATAL_FAILURE(expectDrawn({panel, 15, "Motor Speed: 600"}));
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
        expectNoQmlWarning();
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

// A model's capture drawn in its panel, with what the panel shows of it.
struct PanelCase {
    const char* name;
    const char* model; // the generator's
    QStringList args;
    const char* qml;
    PanelLook look;
};

void PrintTo(const PanelCase& c, std::ostream* out)
{
    *out << c.name;
}

class PanelCaseTest : public PointViewPanelTest, public ::testing::WithParamInterface<PanelCase> {};

// The Obel panel: three returns a laser, its ten colour modes, the motor
// speed and return mode in the status line. Mavo's mirror head: its twelve
// colour modes, the return mode. The solid-state array in a column form
// and a block form, with its twelve colour modes. Either head of the
// LirvanBelk stack with the channel list of the head.
const PanelCase kPanelCases[] = {
    {"Obel", "Obel", {"--frames", "3", "--packets", "400"}, "Obel.qml",
     {"obelPanel", 10, "Motor Speed: 600", -1, "Return Mode: "}},
    {"Mavo", "Mavo", {"--minor", "5", "--frames", "3", "--packets", "400"}, "Mavo.qml",
     {"mavoPanel", 12, "Return Mode: "}},
    {"LirvanIvraColumns", "LirvanIvra", {"--minor", "1", "--frames", "3"}, "LirvanIvra.qml",
     {"lirvanIvraPanel", 12, "Return Mode: "}},
    {"LirvanIvraBlocks", "LirvanIvra", {"--minor", "4", "--frames", "3"}, "LirvanIvra.qml", {"lirvanIvraPanel"}},
    {"LirvanBelk", "LirvanBelk", {"--rotations", "2", "--layout", "1198"}, "LirvanTesk.qml",
     {"lirvanTeskPanel", -1, "Motor Speed: 600", 64}},
    {"LirvanArno", "LirvanArno", {"--rotations", "2", "--layout", "1266"}, "LirvanTesk.qml",
     {"lirvanTeskPanel", -1, "Motor Speed: 600", 40}},
};

} // namespace

TEST_P(PanelCaseTest, ACaptureIsDrawnInItsPanel)
{
    const PanelCase& c = GetParam();
    openAndShow(generate(dir_, c.args, c.model), c.qml);
    ASSERT_NO_FATAL_FAILURE(expectDrawn(c.look));
    expectNoQmlWarning();
}

INSTANTIATE_TEST_SUITE_P(Models, PanelCaseTest, ::testing::ValuesIn(kPanelCases),
                         [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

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

    expectNoQmlWarning();
}

TEST_F(PointViewPanelTest, ChannelSwitchesAndTheSelectionBoxReachTheRenderBuffer)
{
    openAndShow(generate(dir_, {"--rotations", "2"}));
    ASSERT_TRUE(view_);
    grabUntil([&](const QImage& image) { return count(image, coloured) > 3000; });

    // The channel list: one row per laser of the capture.
    QQuickItem* channelSwitch = openSwitchList("channelsButton", "channelList", 32, "channelSwitch2");
    ASSERT_TRUE(channelSwitch);
    EXPECT_TRUE(channelSwitch->property("checked").toBool());
    ASSERT_TRUE(clickWhenStill(channelSwitch));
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
    click(boxButton);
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

    click(boxButton);
    EXPECT_FALSE(buffer_->property("selectEnabled").toBool());
    EXPECT_FALSE(view_->property("boxVisible").toBool());

    expectNoQmlWarning();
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
    expectNoQmlWarning();
}

TEST_F(PointViewPanelTest, ALirvanSuvoCaptureIsDrawnInColourAndByItsConfidence)
{
    openAndShow(generate(dir_, {"--rotations", "2"}, "LirvanSuvo"), "LirvanSuvo.qml");
    QImage first;
    ASSERT_NO_FATAL_FAILURE(expectDrawn({"lirvanSuvoPanel"}, &first));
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
    EXPECT_GT(count(image, coloured), kEnough / 2);

    expectNoQmlWarning();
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
        ASSERT_NO_FATAL_FAILURE(expectDrawn({"noxaPanel", 11, "Return Mode: ", channels}));
        EXPECT_EQ(openTablesActions("noxaTables"), 2);
        expectNoQmlWarning();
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
        expectNoQmlWarning();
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
    ASSERT_TRUE(openTables("fmcwFilterLimits"));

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
    expectNoQmlWarning();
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
    ASSERT_NO_FATAL_FAILURE(expectDrawn({"plyPanel"}));
    expectNoQmlWarning();
}

// The array's column switches: a list of the capture's columns whose
// switch turns a column off in the render buffer.
TEST_F(PointViewPanelTest, ALirvanIvraColumnSwitchReachesTheRenderBuffer)
{
    openAndShow(generate(dir_, {"--minor", "1", "--frames", "2"}, "LirvanIvra"), "LirvanIvra.qml");
    ASSERT_TRUE(view_);
    grabUntil([&](const QImage& i) { return count(i, coloured) > 1500; });
    QQuickItem* columnSwitch = openSwitchList("columnsButton", "columnList", 512, "columnSwitch2");
    ASSERT_TRUE(columnSwitch) << "the visible columns button opens the capture's 512 columns";
    EXPECT_TRUE(columnSwitch->property("checked").toBool());
    ASSERT_TRUE(clickWhenStill(columnSwitch));
    auto* columns = buffer_->property("columnModel").value<QAbstractItemModel*>();
    ASSERT_TRUE(columns);
    EXPECT_FALSE(columns->data(columns->index(2, 0), 0).toBool()) << "column 3 is off";
    EXPECT_TRUE(columns->data(columns->index(1, 0), 0).toBool());
    auto* channels = buffer_->property("channelModel").value<QAbstractItemModel*>();
    ASSERT_TRUE(channels);
    EXPECT_TRUE(channels->data(channels->index(2, 0), 0).toBool()) << "the channels are their own";

    // The angle export through the tables' button and file dialog: the
    // chosen name gets the angle CSV.
    QQuickItem* tables = openTables("lirvanIvraTables");
    ASSERT_TRUE(tables);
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
    expectNoQmlWarning();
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
    ASSERT_NO_FATAL_FAILURE(expectDrawn({"lirvanFennPanel", 15, "Motor Speed: 600"}));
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
    expectNoQmlWarning();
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
    ASSERT_NO_FATAL_FAILURE(expectDrawn({"lirvanLuntPanel", 17, "Return Mode: "}));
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
    expectNoQmlWarning();
}

TEST_F(PointViewPanelTest, ALirvanDaskCaptureIsDrawnInColourWithItsTables)
{
    openAndShow(generate(dir_, {"--rotations", "2", "--dual"}, "LirvanDask"), "LirvanDask.qml");
    ASSERT_NO_FATAL_FAILURE(expectDrawn({"lirvanDaskPanel", -1, "Motor Speed: 600", 128}));

    // The tables hold the head's files, the fault switch among its switches.
    EXPECT_EQ(openTablesActions("lirvanDaskTables"), 8);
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
    expectNoQmlWarning();
}

// A LirvanKelo capture with its corrections inside: drawn in colour, the
// status line, the 128 channels and the heads' tables with the transform.
TEST_F(PointViewPanelTest, ALirvanKeloCaptureIsDrawnInColourWithItsTables)
{
    openAndShow(generate(dir_, {"--rotations", "2", "--corrections"}, "LirvanKelo"), "LirvanKelo.qml");
    ASSERT_NO_FATAL_FAILURE(expectDrawn({"lirvanKeloPanel", 13, "Motor Speed: 600", 128}));
    QQuickItem* tables = openTables("lirvanKeloTables");
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->property("calibrationActions").toList().size(), 6);
    EXPECT_EQ(tables->property("switches").toList().size(), 3);
    expectNoQmlWarning();
}
