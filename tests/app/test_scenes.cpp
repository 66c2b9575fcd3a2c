// Every scene loads with the real objects as context properties, draws, and
// stays free of QML warnings while the timeline is driven.
#include "app_fixtures.h"
#include "app_paths.h"
#include "common/test_env.h"
#include "controlpaneldock.h"
#include "coremodel.h"
#include "dynamicpaneldock.h"
#include "mainpaneldock.h"
#include "scene_env.h"
#include "startup.h"

#include <Core/registration.h>

#include <QImage>
#include <QQuickWindow>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace zelto::nimbulo;

namespace {

// The parameter is the scene's name and exists only in TEST_P. The TEST_F tests share this fixture
// without one, so neither they nor SetUp and TearDown may call GetParam.
class SceneTest : public ::testing::TestWithParam<const char*> {
protected:
    // SetUp runs for each test but the static flag lets the QML types be registered once in the
    // process. The registration lists are global, so they are emptied to start each test without
    // classes or categories.
    void SetUp() override
    {
        apptest::setUpScenes();
        static bool registered = false;
        if (!registered) {
            registerScenePlayerType();
            registerFileDialogType();
            registered = true;
        }
        Registration::classes.clear();
        Registration::categories.clear();
    }
    // The main panel scenes write SplitWindow to the settings file; clearing it keeps that choice
    // from leaking into a later test.
    void TearDown() override
    {
        apptest::clearInstances();
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
    }
    apptest::WorkDir work;
};

// Resizes the top-level window, since the widget may sit inside a dock and gets its size from the
// dock's layout. The 150 ms let layout and loading settle before the grab. It can be called again
// on a window already shown, to draw the current state.
QImage render(QQuickWidget* widget)
{
    QWidget* top = widget->window();
    top->resize(1200, 760);
    top->show();
    QTest::qWait(150);
    return widget->grab().toImage();
}

// Pushes the timeline through its setters while a scene is bound to it, so a binding that breaks
// on a change shows up as a warning. Playing, living and the live source count end switched off or
// balanced, so it can run twice on one model; the cursor, ruler, time scale and fps stay changed.
void drive(Timeline* timeline)
{
    timeline->setCursorSeconds(1003.0);
    timeline->setRulerTimeDuration(0.5);
    timeline->setRulerTimeDuration(600.0);
    timeline->setPlayTimeScale(2.0);
    timeline->setPlaying(true);
    QTest::qWait(80);
    timeline->setPlaying(false);
    timeline->setFps(12);
    // Raised here and lowered by the same amount below, so the count ends where it began.
    timeline->changeLiveSources(1);
    timeline->setLiving(true);
    QTest::qWait(10);
    timeline->changeLiveSources(-1);
    timeline->setLiving(false);
    timeline->setControlPanelDisplayed(false);
    timeline->setControlPanelDisplayed(true);
}

} // namespace

// Loads the scene named by the parameter, draws and drives it, loads it again after an instance
// change, then clicks in it. Warnings from all of these steps are judged together at the end.
TEST_P(SceneTest, LoadsDrawsAndWarnsOfNothing)
{
    const QString scene = QString::fromLatin1(GetParam());
    CoreModel model;
    auto* stack = new apptest::StackNode;
    auto* second = new apptest::StackNode;
    apptest::addInstance("Top", &model, {stack, second});
    // Set before the instance change and before the dock gets the model, so the very first load
    // already uses this body.
    if (scene == "MainPanelNet")
        second->track_->setTrackBody("DefaultNetTrackBody.qml");
    model.CategoryInstanceChange();
    ASSERT_EQ(model.renderBuffers.size(), 2);

    QQuickWidget* widget = nullptr;
    // All three docks are built, but only the one the scene names gets the model and is shown.
    // They come after the model, so they are destroyed before it.
    MainPanelDock mainDock;
    ControlPanelDock controlDock;
    DynamicPanelDock dynamicDock;
    if (scene == "ControlPanel") {
        controlDock.setCoreModel(&model);
        widget = controlDock.quickWidget();
    } else if (scene == "DynamicPanel") {
        dynamicDock.setCoreModel(&model);
        widget = dynamicDock.quickWidget();
    } else {
        // Written before setCoreModel so the panel is loaded with the setting in place; the
        // temporary QSettings writes its change out when it is destroyed, at the end of this
        // statement. MainPanel and MainPanelNet store false.
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue("SplitWindow", scene == "MainPanelSplit");
        mainDock.setCoreModel(&model);
        widget = mainDock.quickWidget();
    }
    // value(0) yields a default error when the list is empty, so the message can be built even if
    // the widget reports no error.
    ASSERT_TRUE(widget->rootObject()) << widget->errors().value(0).toString().toStdString();
    ASSERT_EQ(widget->status(), QQuickWidget::Ready);

    const QImage first = render(widget);
    ASSERT_FALSE(first.isNull());
    drive(model.timeline);
    // A change of the instances reloads the scene with the new lists.
    model.CategoryInstanceChange();
    // The same dock takes the model a second time. The checks below look their items up from
    // rootObject() only after this, so they see the reloaded scene.
    if (scene == "ControlPanel")
        controlDock.setCoreModel(&model);
    else if (scene == "DynamicPanel")
        dynamicDock.setCoreModel(&model);
    else
        mainDock.setCoreModel(&model);
    const QImage second_ = render(widget);
    drive(model.timeline);
    // What a user does: in the dynamic panel open the instances and their
    // rows; elsewhere scrub on the ruler and select the second track.
    if (scene == "DynamicPanel") {
        // Fixed positions that rely on the 1200 by 760 window set in render. The tab index proves
        // that the first click hit; the row clicks have no check of their own and count through
        // the warnings.
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(900, 12));
        auto* tabs = widget->rootObject()->findChild<QObject*>("treeTabs");
        ASSERT_TRUE(tabs);
        EXPECT_EQ(tabs->property("currentIndex").toInt(), 1);
        for (int y : {35, 57, 79})
            QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(60, y));
    } else {
        // Positions are taken from the bottom edge. In a widget 760 pixels high lanesTop is 692,
        // the ruler click lands at 678 and the track clicks at 743.
        const int lanesTop = widget->height() - 68;
        const double before = model.timeline->cursorSeconds();
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(700, lanesTop - 14));
        EXPECT_NE(model.timeline->cursorSeconds(), before) << "a click on the ruler scrubs";
        EXPECT_FALSE(model.timeline->skipExecution()) << "the gate is off again after the scrub";
        // Two clicks in the same row, one near its left end and one far into the lane, both on the
        // second track.
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(40, widget->height() - 17));
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(800, widget->height() - 17));
        if (scene != "ControlPanel") {
            EXPECT_TRUE(second->track_->controlSelected()) << "a click on a lane selects its track";
            EXPECT_FALSE(stack->track_->controlSelected());
        }
    }
    // Draws once more so that warnings caused by the clicks are raised before the final check.
    render(widget);
    EXPECT_FALSE(second_.isNull());

    // Matches the plain, split and net variants alike.
    if (scene.startsWith("MainPanel")) {
        auto* timelinePanel = widget->rootObject()->findChild<QQuickItem*>("timelinePanel");
        ASSERT_TRUE(timelinePanel);
        EXPECT_GT(timelinePanel->height(), 60);
        auto* frameSwitch = widget->rootObject()->findChild<QObject*>("playByFrame");
        ASSERT_TRUE(frameSwitch);
        EXPECT_TRUE(frameSwitch->property("enabled").toBool()) << "the render buffers can play by frame";
    }
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// ControlPanel and DynamicPanel select their own docks; any other name loads the main panel. A new
// name added here therefore tests the plain main panel again unless the test handles it.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneTest,
                         ::testing::Values("MainPanel", "MainPanelSplit", "MainPanelNet",
                                           "ControlPanel", "DynamicPanel"));

// SetUp emptied the registration lists and no instance is added, so the panel must load, draw and
// follow the timeline with nothing on it.
TEST_F(SceneTest, EmptySceneWithoutStacks)
{
    CoreModel model;
    model.init();
    MainPanelDock dock;
    dock.setCoreModel(&model);
    ASSERT_TRUE(dock.quickWidget()->rootObject());
    render(dock.quickWidget());
    drive(model.timeline);
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// The main panel over one stack whose track shows a live clip.
struct LiveTrackScene {
    // The order of the members matters: the dock points to the model and, being declared later, is
    // destroyed first.
    CoreModel model;
    MainPanelDock dock;
    // A constructor cannot use ASSERT, so a scene that failed to load is left undrawn, and each
    // test must check rootObject() itself before going on.
    LiveTrackScene()
    {
        auto* stack = new apptest::StackNode;
        apptest::addInstance("Top", &model, {stack});
        stack->track_->setTrackBody("DefaultNetTrackBody.qml");
        model.CategoryInstanceChange();
        dock.setCoreModel(&model);
        widget = dock.quickWidget();
        if (widget->rootObject())
            render(widget);
    }
    // Belongs to the dock, so it is valid only as long as this object lives.
    QQuickWidget* widget = nullptr;
};

TEST_F(SceneTest, TheRecordControlComesWithLiveSourcesAndSwitchesTheTimelinesRecording)
{
    LiveTrackScene scene;
    QQuickWidget* widget = scene.widget;
    ASSERT_TRUE(widget->rootObject());
    auto* button = widget->rootObject()->findChild<QQuickItem*>("recordButton");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isVisible()) << "nothing to record without a live source";

    Timeline* timeline = scene.model.timeline;
    // A source is counted and the timeline is set living; the button is looked at only after the
    // event loop has run.
    timeline->changeLiveSources(1);
    timeline->setLiving(true);
    QTest::qWait(30);
    ASSERT_TRUE(button->isVisible());
    // The centre is worked out anew at each click, so the click still hits if the layout has moved
    // the button.
    const auto click = [&] {
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(widget, Qt::LeftButton, {}, centre.toPoint());
        QTest::qWait(20);
    };
    click();
    EXPECT_TRUE(timeline->recording());
    EXPECT_TRUE(timeline->recordingFlag()->load()) << "the flag the stream sources share";
    EXPECT_TRUE(button->property("checked").toBool());
    // The same button switches recording off again, so each click must invert the state.
    click();
    EXPECT_FALSE(timeline->recording());
    EXPECT_FALSE(button->property("checked").toBool());

    // Recording set elsewhere shows on the control; it stays visible while
    // recording even after the source went.
    timeline->setRecording(true);
    EXPECT_TRUE(button->property("checked").toBool());
    // From here one condition changes at a time: no live source but recording keeps the button
    // visible, and neither hides it.
    timeline->changeLiveSources(-1);
    timeline->setLiving(false);
    QTest::qWait(20);
    EXPECT_TRUE(button->isVisible());
    timeline->setRecording(false);
    QTest::qWait(20);
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// A transport control's tip says what a click would do: a click hides it
// (what it said is no longer so) until the pointer comes back, and then it
// says what the next click does.
TEST_F(SceneTest, TransportTipsHideOnAClickAndThenFollowTheState)
{
    LiveTrackScene scene;
    QQuickWidget* widget = scene.widget;
    ASSERT_TRUE(widget->rootObject());
    Timeline* timeline = scene.model.timeline;
    timeline->changeLiveSources(1);
    timeline->setLiving(true);
    QTest::qWait(30);

    // The text of the tip shown, empty when none is.
    const auto shownTip = [&] {
        // Tips are popups and lie in the window's overlay, outside the root object, so the walk
        // starts at the window's content item. If several were visible, the last one met would
        // win.
        QString shown;
        // A lambda cannot call itself by name, so the recursion goes through a std::function
        // captured by reference.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->isVisible() && item->parentItem() && item->parentItem()->inherits("QQuickPopupItem"))
                shown = item->property("text").toString();
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(widget->quickWindow()->contentItem());
        return shown;
    };
    // Returns a value, so it cannot ASSERT: a missing item is recorded as a failure and the origin
    // is returned.
    const auto centreOf = [&](const char* name) {
        QQuickItem* item = widget->rootObject()->findChild<QQuickItem*>(name);
        EXPECT_TRUE(item) << name;
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
    };
    const QPoint away(widget->width() - 5, 5);
    // The pointer first leaves and gets 50 ms for that to be handled, because a tip hidden by a
    // click returns only when the pointer enters again. True once some tip is visible, false after
    // 10 s.
    const auto hover = [&](QPoint at) {
        QTest::mouseMove(widget, away);
        QTest::qWait(50);
        QTest::mouseMove(widget, at);
        return ::nimbulo::test::spinUntil([&] { return !shownTip().isEmpty(); }, 10000);
    };
    struct Step {
        const char* control;
        const char* before; // the tip before the click
        const char* after;  // the tip once the pointer came back
        std::function<bool()> state;
    };
    // The steps depend on their order: each starts in the state the one before left, so one row's
    // after text is the next row's before text for the same control.
    const Step steps[] = {
        {"playButton", "Play", "Pause", [&] { return timeline->playing(); }},
        {"playButton", "Pause", "Play", [&] { return !timeline->playing(); }},
        {"recordButton", "Record the live streams to pcap files", "Stop recording", [&] { return timeline->recording(); }},
        {"recordButton", "Stop recording", "Record the live streams to pcap files", [&] { return !timeline->recording(); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.control) + " " + s.before);
        const QPoint at = centreOf(s.control);
        ASSERT_TRUE(hover(at)) << "no tip shown";
        EXPECT_EQ(shownTip(), s.before);
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        // The state is awaited first, so a click that missed is reported as such and not only as a
        // tip that stayed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.state(); }, 30000));
        // However late a loaded machine takes it down; the guard is for a tip that stays.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownTip().isEmpty(); }, 30000))
            << "the tip stays after the click: " << shownTip().toStdString();
        ASSERT_TRUE(hover(at)) << "no tip once the pointer came back";
        EXPECT_EQ(shownTip(), s.after);
    }
    // The four steps already end with both off; this also covers a step whose click had no effect.
    timeline->setPlaying(false);
    timeline->setRecording(false);
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

// Loads a small host scene without a model and judges the colours from the pixels actually drawn,
// since a property could hold the right colour and still not be what is painted.
TEST_F(SceneTest, TooltipsAndSwitchStatesReadOnTheDarkTheme)
{
    QQuickWidget widget;
    widget.setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() + "/tests/app/qml/ThemeHost.qml"));
    ASSERT_EQ(widget.status(), QQuickWidget::Ready) << widget.errors().value(0).toString().toStdString();
    widget.resize(400, 200);
    widget.show();
    QQuickItem* root = widget.rootObject();
    // However late a loaded machine shows the tip.
    const auto tipShown = [&] {
        bool shown = false;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // The popup must be fully opaque: while it fades in, its colours are blended with what
            // lies behind it and the samples below would be wrong. The root is left out in case it
            // has a text property of its own.
            shown = shown || (item != root && item->isVisible() && item->property("text").toString() == "Remove track" &&
                              item->parentItem() && item->parentItem()->opacity() >= 1.0);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(root->window()->contentItem());
        return shown;
    };
    ASSERT_TRUE(QTest::qWaitFor(tipShown, 60000)) << "a tooltip shows"; // and faded in
    QTest::qWait(50);
    // Scene coordinates serve directly as pixel coordinates below, which holds at a device pixel
    // ratio of 1.
    const QImage image = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    image.save(::nimbulo::test::buildDir() + "/tests/theme_tooltip_switches.png");
    const auto rectOf = [&](QQuickItem* item) {
        // Rounds outwards to whole pixels and cuts at the image's edge, so the pixel reads stay in
        // range.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect().intersected(image.rect());
    };
    // Weighted brightness in whole numbers; the weights add up to 1000, so white gives 255 and
    // pure green 149.
    const auto grey = [](QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; };

    // The tip: light text on its dark ground.
    // The tip's text item; its popup (text and ground) is its parent.
    QQuickItem* tip = nullptr;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item != root && item->isVisible() && item->property("text").toString() == "Remove track")
            tip = item->parentItem();
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root->window()->contentItem());
    ASSERT_TRUE(tip) << "the tool tip is shown";
    const QRect tipRect = rectOf(tip);
    ASSERT_FALSE(tipRect.isEmpty());
    // Each starts at the opposite end of the range, so the first pixel read sets both.
    int lightest = 0, darkest = 255;
    // bottom() and right() of a QRect are the last pixels inside it, hence the <= in both loops.
    for (int y = tipRect.top(); y <= tipRect.bottom(); ++y)
        for (int x = tipRect.left(); x <= tipRect.right(); ++x) {
            lightest = std::max(lightest, grey(image.pixel(x, y)));
            darkest = std::min(darkest, grey(image.pixel(x, y)));
        }
    // Both checks are needed: text of 160 on a ground of 5 has contrast enough but is too dim, and
    // text of 180 on 100 is light but hard to read.
    EXPECT_GT(lightest - darkest, 150) << "text " << lightest << " on " << darkest;
    EXPECT_GT(lightest, 170) << "light text on the dark tip";

    // The switches: the lit groove of "on" against the dim one of "off".
    const auto grooveColour = [&](const char* name) {
        // If a part is missing, the failure is recorded and an invalid colour returned, whose name
        // reads as black and so fails the comparison for "on" as well.
        QQuickItem* s = root->findChild<QQuickItem*>(name);
        EXPECT_TRUE(s) << name;
        QQuickItem* groove = s ? s->findChild<QQuickItem*>("switchGroove") : nullptr;
        EXPECT_TRUE(groove) << name;
        if (!groove)
            return QColor();
        const QRect r = rectOf(groove);
        // Midway between the knob's two places.
        return QColor(image.pixel(r.center()));
    };
    const QColor on = grooveColour("switchOn"), off = grooveColour("switchOff");
    // An exact match is possible because the sample comes from the flat middle of the groove, away
    // from its smoothed edges.
    EXPECT_EQ(on.name(), "#3fa7d6");
    EXPECT_LT(off.lightness(), 60);
    // The lit colour has a lightness of about 139, so an "off" groove at 59 differs by only about
    // 80 there; the rest must come from saturation. A dim version of the same hue may therefore
    // fail.
    EXPECT_GT(std::abs(on.lightness() - off.lightness()) + std::abs(on.hslSaturation() - off.hslSaturation()), 120);
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

namespace {

// The text of the first clip a track body shows (its repeater makes the
// text item: the visual tree is walked).
QQuickItem* clipTextItem(QQuickItem* item)
{
    // Depth first, with an item tested before its children, so the first match in tree order is
    // returned, or null when there is none.
    if (item->objectName() == "clipText")
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = clipTextItem(child))
            return found;
    return nullptr;
}

// Gives an empty string both when there is no text item and when its text is empty, so a test for
// "nothing shown" accepts either.
QString clipText(QQuickItem* root)
{
    QQuickItem* item = clipTextItem(root);
    return item ? item->property("text").toString() : QString();
}

} // namespace

// A file clip shows its scan's progress while the scan runs and nothing
// once it is done.
TEST_F(SceneTest, AFileClipShowsItsScansProgressAndNothingOnceDone)
{
    // The clip stands alone in a host scene and its properties are set by hand, so no scan runs
    // and each state can be held still.
    QQuickWidget widget;
    widget.setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() + "/tests/app/qml/FileClipHost.qml"));
    ASSERT_EQ(widget.status(), QQuickWidget::Ready) << widget.errors().value(0).toString().toStdString();
    widget.resize(800, 34);
    widget.show();
    QObject* clip = widget.rootObject()->findChild<QObject*>("fileClip");
    ASSERT_TRUE(clip);
    struct Case {
        bool loading;
        double progress;
        const char* shown;
    };
    // The percentage is cut, not rounded: 0.426 is 42.6 % and must read 42. Without loading the
    // progress is ignored, whether it reached 1.0 or not.
    const Case cases[] = {
        {true, 0.0, "loading 0 %"},
        {true, 0.426, "loading 42 %"},
        {true, 1.0, "loading 100 %"},
        {false, 1.0, ""},
        {false, 0.3, ""}, // a scan cut short shows nothing either
    };
    for (const Case& c : cases) {
        // One clip goes through all the cases, so each starts from the values of the one before.
        // The text is read without a wait because QML bindings follow a property change at once.
        clip->setProperty("loading", c.loading);
        clip->setProperty("scanProgress", c.progress);
        EXPECT_EQ(clipText(widget.rootObject()), QString::fromUtf8(c.shown)) << c.loading << " " << c.progress;
    }
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(SceneTest, ALiveTrackShowsTheFileBeingRecordedAndItsDatagrams)
{
    QQuickWidget widget;
    widget.setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() + "/tests/app/qml/LiveClipHost.qml"));
    ASSERT_EQ(widget.status(), QQuickWidget::Ready) << widget.errors().value(0).toString().toStdString();
    widget.resize(800, 34);
    widget.show();
    QTest::qWait(50);
    QObject* clip = widget.rootObject()->findChild<QObject*>("liveClip");
    ASSERT_TRUE(clip);
    const auto text = [&] { return clipText(widget.rootObject()); };
    // The host's initial state: running, with no file being recorded.
    EXPECT_EQ(text(), "LIVE");
    clip->setProperty("recordingFile", "/home/user/Documents/zelto_lirvanEvro_pcap_20261215180000.pcap");
    clip->setProperty("recordedDatagrams", 1234);
    // Only the name after the last slash is shown. The literal holds a middle dot, so it is read
    // as UTF-8.
    EXPECT_EQ(text(), QString::fromUtf8("REC zelto_lirvanEvro_pcap_20261215180000.pcap \u00B7 1234 datagrams"));
    // The count changes alone, so the text must follow it without the file name being set again.
    clip->setProperty("recordedDatagrams", 1300);
    EXPECT_TRUE(text().endsWith("1300 datagrams"));
    // A clip that has only begun is far narrower than its text: the name and
    // the count run on whole into the empty lane beyond.
    clip->setProperty("endSeconds", 100.2);
    QQuickItem* shown = clipTextItem(widget.rootObject());
    ASSERT_TRUE(shown);
    // A QML Text reports truncated when it had to cut or elide its content; on a failure the two
    // widths show by how much it fell short.
    EXPECT_FALSE(shown->property("truncated").toBool()) << shown->width() << " of " << shown->implicitWidth();
    // An empty file name ends the REC text although the count still stands at 1300, and a clip no
    // longer running reads "stopped" instead of "LIVE".
    clip->setProperty("recordingFile", "");
    clip->setProperty("running", false);
    EXPECT_EQ(text(), "stopped");
    widget.grab().save(::nimbulo::test::buildDir() + "/tests/live_clip_text.png");
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}
