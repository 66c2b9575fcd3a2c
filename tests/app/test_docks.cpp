// The docks rebuild their scenes on every change and keep one connection
// from the scene's synchronisation to the timeline; the tree models.
#include "app_fixtures.h"
#include "controlpaneldock.h"
#include "coremodel.h"
#include "dynamicpaneldock.h"
#include "mainpaneldock.h"
#include "mainwindow.h"
#include "scene_env.h"
#include "app_paths.h"
#include "treemodels.h"
#include "ui_mainwindow.h"

#include <Core/registration.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelto::nimbulo;

namespace {

// Gives each test an empty registry, empty messages and a working folder. The registry, instance
// map and settings file outlast a fixture, so they are cleared around the tests; otherwise one
// test's classes or SplitWindow value would show up in the next.
class DockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        apptest::setUpScenes();
        Registration::classes.clear();
        Registration::categories.clear();
    }
    void TearDown() override
    {
        apptest::clearInstances();
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
    }
    // As a member it is built before SetUp() and destroyed after TearDown(), so the scenes are
    // found in the current folder during the whole test.
    apptest::WorkDir work;
};

// The stack node and the controller that lists it.
struct Loaded {
    // Declared before the node, so it is fully built when the constructor body hands it to
    // addInstance as the parent.
    CoreModel model;
    // Owned by the instance once addInstance has filed it; this pointer is only for looking at the
    // node.
    apptest::StackNode* stack = new apptest::StackNode;
    Loaded()
    {
        apptest::addInstance("Top", &model, {stack});
        model.CategoryInstanceChange();
    }
};

// Loads the scene three times, then counts what one synchronisation does. If each call added a
// connection without dropping the last, the track would be updated three times instead of once. It
// returns void because the ASSERT macros need that.
template <class Dock>
void expectOneSyncConnectionAndFreshScenes(Dock& dock, CoreModel& model, apptest::TestTrack* track)
{
    QPointer<QQuickItem> previous;
    for (int call = 0; call < 3; ++call) {
        dock.setCoreModel(&model);
        ASSERT_TRUE(dock.quickWidget()->rootObject()) << call;
        // The QPointer turns null when its object is deleted. In the first round it is null from
        // the start, so the check has force from the second round on.
        EXPECT_TRUE(previous.isNull()) << "the earlier scene is gone after call " << call;
        previous = qobject_cast<QQuickItem*>(dock.quickWidget()->rootObject());
    }
    const int before = track->intervalUpdates;
    // The signal is emitted by hand, so the result does not depend on whether or when the window
    // draws a frame.
    emit dock.quickWidget()->quickWindow()->beforeSynchronizing();
    EXPECT_EQ(track->intervalUpdates - before, 1) << "one interval update per synchronisation";
}

} // namespace

TEST_F(DockTest, MainPanelReloadsWithOneConnectionAndFollowsSplitWindow)
{
    Loaded loaded;
    MainPanelDock dock;
    expectOneSyncConnectionAndFreshScenes(dock, loaded.model, loaded.stack->track_);
    EXPECT_EQ(dock.quickWidget()->rootObject()->objectName(), "mainPanel");

    // Covers the setting as a bool and as the text "1" or "0", the forms it can take in an INI
    // file. An invalid value stands for a missing key, which gives the unsplit panel.
    struct { QVariant value; const char* scene; } cases[] = {
        {true, "mainPanelSplit"}, {false, "mainPanel"}, {"1", "mainPanelSplit"}, {"0", "mainPanel"}, {QVariant(), "mainPanel"}};
    for (const auto& c : cases) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        if (c.value.isValid())
            settings.setValue("SplitWindow", c.value);
        else
            settings.remove("SplitWindow");
        // Writes the change to the file before the dock builds its scene again.
        settings.sync();
        dock.setCoreModel(&loaded.model);
        ASSERT_TRUE(dock.quickWidget()->rootObject());
        EXPECT_EQ(dock.quickWidget()->rootObject()->objectName(), c.scene) << c.value.toString().toStdString();
    }
    // Checked last, so a warning from any of the reloads above fails the test.
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(DockTest, ControlPanelReloadsWithOneConnection)
{
    Loaded loaded;
    ControlPanelDock dock;
    expectOneSyncConnectionAndFreshScenes(dock, loaded.model, loaded.stack->track_);
    // The control panel may be docked along the top or bottom, not at the sides.
    EXPECT_EQ(dock.allowedAreas(), Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(DockTest, DynamicPanelRebuildsItsModelsWithAResetEachTime)
{
    Loaded loaded;
    // The names registered here differ from the C++ class names, which lets the checks below tell
    // the shown name from the class behind it.
    Registration::regist("zelto::nimbulo::StackLike", &apptest::StackNode::staticMetaObject);
    Registration::regist("zelto::nimbulo::Plain", &apptest::PlainCounter::staticMetaObject);
    auto category = QSharedPointer<Category>::create();
    category->functors.insert("Plain0", &apptest::PlainCounter::staticMetaObject);
    Registration::regist("Cat", category);
    DynamicPanelDock dock;
    // The testers are attached while the models have not yet been filled, so they follow both
    // rebuilds and abort on a breach of the item model rules.
    QAbstractItemModelTester classTester(dock.classModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester categoryTester(dock.categoryModel(),
                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy classReset(dock.classModel(), &QAbstractItemModel::modelReset);
    QSignalSpy categoryReset(dock.categoryModel(), &QAbstractItemModel::modelReset);

    QPointer<QObject> previous;
    // Counts from 1, so the call number is also the number of resets expected so far: one per call
    // for each model, with no extra reset.
    for (int call = 1; call <= 2; ++call) {
        dock.setCoreModel(&loaded.model);
        EXPECT_EQ(classReset.count(), call);
        EXPECT_EQ(categoryReset.count(), call);
        ASSERT_TRUE(dock.quickWidget()->rootObject());
        EXPECT_TRUE(previous.isNull());
        previous = dock.quickWidget()->rootObject();
    }

    ClassModel& classes = *dock.classModel();
    // Five fixed groups stand at the top even when some have no entries: Functor is row 0, Toggle
    // row 1 and the categories row 4.
    ASSERT_EQ(classes.rowCount(), 5);
    const QModelIndex functors = classes.index(0, 0);
    EXPECT_EQ(classes.data(functors, ClassModel::NameRole), "Functor");
    EXPECT_EQ(classes.rowCount(functors), 2) << "both classes are processing nodes";
    EXPECT_EQ(classes.rowCount(classes.index(1, 0)), 0) << "no Toggle classes";
    const QModelIndex plain = classes.index(0, 0, functors);
    // The name is the registered one without its namespace, "Plain"; the class role gives the name
    // from the meta-object, "apptest::PlainCounter".
    EXPECT_EQ(classes.data(plain, ClassModel::NameRole), "Plain");
    EXPECT_EQ(classes.data(plain, ClassModel::ClassRole), "apptest::PlainCounter");
    // Properties are listed from the base class down, so the first is objectName, which QObject
    // itself declares.
    const QModelIndex firstProperty = classes.index(0, 0, plain);
    EXPECT_EQ(classes.data(firstProperty, ClassModel::NameRole), "objectName");
    EXPECT_EQ(classes.data(firstProperty, ClassModel::ClassRole), "QString");
    EXPECT_EQ(classes.parent(firstProperty), plain);
    const QModelIndex categories = classes.index(4, 0);
    ASSERT_EQ(classes.rowCount(categories), 1);
    EXPECT_EQ(classes.data(classes.index(0, 0, categories), ClassModel::NameRole), "Cat");

    CategoryModel& instances = *dock.categoryModel();
    ASSERT_EQ(instances.rowCount(), 1);
    const QModelIndex top = instances.index(0, 0);
    EXPECT_EQ(instances.data(top, CategoryModel::ClassRole), "Category");
    // The node, its toggle and its three buffers.
    ASSERT_EQ(instances.rowCount(top), 5);
    const QModelIndex node = instances.index(0, 0, top);
    EXPECT_EQ(instances.data(node, CategoryModel::ClassRole), "apptest::StackNode");
    // The first property is again objectName, and its value is empty because no test code sets it.
    EXPECT_EQ(instances.data(instances.index(0, 0, node), CategoryModel::ValueRole), "");
    // propertyCount() includes inherited properties, so timeCursorToggle from CountingNode has a
    // row beside the three declared in StackNode.
    EXPECT_EQ(instances.rowCount(node), apptest::StackNode::staticMetaObject.propertyCount());
}

TEST_F(DockTest, CategoryModelShowsSubInstancesExtensionsAndVanishedObjects)
{
    // A class local to a function cannot have Q_OBJECT, so it declares no property for its toggle.
    // That is why the toggle is entered in the map by hand below.
    class FileNode : public Functor {
    public:
        FileNode() : toggle(new InputFileToggle(this)) { toggle->setExts({"pcap"}); }
        InputFileToggle* toggle;
    };
    CoreModel model;
    auto* node = new apptest::PlainCounter;
    Category::Instance* top = apptest::addInstance("Top", &model, {node});
    auto* fileNode = new FileNode;
    // The node belongs to the instance but is not in its functors, so it adds no row of its own.
    fileNode->setParent(top);
    // The part after the dot names the property, and the model works out the kind of object from
    // it. The second key holds the same toggle under a name that fits no kind.
    top->toggles.insert("zelto::nimbulo::FileNode0.inputFileToggle", fileNode->toggle);
    top->toggles.insert("zelto::nimbulo::FileNode0.oddName", fileNode->toggle);
    auto sub = makeSharedObject(new Category::Instance(top));
    top->subCategories.insert("Sub0", sub);
    CategoryModel instances;
    // Attached before rebuild(), so the reset and the filled model are both checked.
    QAbstractItemModelTester tester(&instances, QAbstractItemModelTester::FailureReportingMode::Fatal);
    instances.rebuild();

    const QModelIndex topIndex = instances.index(0, 0);
    ASSERT_EQ(instances.rowCount(topIndex), 4) << "node, two toggle keys, sub-instance last";
    const QModelIndex toggle = instances.index(1, 0, topIndex);
    // Looked up by name, since the row depends on how many properties the base classes declare. If
    // it is not found, -1 fails the assertion below before it can be used as a row.
    int exts = -1;
    for (int r = 0; r < instances.rowCount(toggle); ++r)
        if (instances.data(instances.index(r, 0, toggle), CategoryModel::NameRole) == "exts")
            exts = r;
    ASSERT_GE(exts, 0);
    // Each entry is followed by a comma and a space, the last one too, so the single extension
    // "pcap" reads "pcap, ".
    EXPECT_EQ(instances.data(instances.index(exts, 0, toggle), CategoryModel::ValueRole), "pcap, ");
    EXPECT_TRUE(instances.data(instances.index(exts, 2, toggle), Qt::DisplayRole).toString().contains("QString"));
    // A key whose property name names no kind of object resolves to nothing.
    const QModelIndex odd = instances.index(2, 0, topIndex);
    EXPECT_EQ(instances.rowCount(odd), 0);
    EXPECT_FALSE(instances.data(odd, CategoryModel::ClassRole).isValid());
    EXPECT_EQ(instances.data(instances.index(3, 0, topIndex), CategoryModel::ClassRole), "SubCategory");

    // Objects that went away read as nothing, and nothing is added to the live maps.
    top->toggles.clear();
    EXPECT_EQ(instances.rowCount(toggle), 0);
    EXPECT_TRUE(top->toggles.isEmpty());
    // Only "Top" is in the map, so the size goes from 1 to 0, and must still be 0 after the model
    // was asked about the missing instance.
    const int before = Category::Instance::category_instances().size();
    Category::Instance::category_instances().remove("Top");
    EXPECT_FALSE(instances.data(instances.index(0, 0, topIndex), CategoryModel::ClassRole).isValid());
    EXPECT_EQ(Category::Instance::category_instances().size(), before - 1);
}

TEST_F(DockTest, MainWindowFormActionsAndFullScreen)
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    EXPECT_EQ(window.windowTitle(), "Nimbulo 2");
    EXPECT_EQ(window.size(), QSize(1200, 800));
    // The main panel is a dock by class but serves as the window's central widget.
    EXPECT_EQ(window.centralWidget(), window.mainPanelDock());
    QStringList menus;
    for (QAction* a : window.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"File", "View", "Window", "About"}));
    EXPECT_EQ(ui->openFile->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(ui->listenNet->shortcut(), QKeySequence("Ctrl+R"));
    EXPECT_TRUE(ui->openFile->isEnabled());
    EXPECT_TRUE(ui->listenNet->isEnabled());
    EXPECT_TRUE(ui->controlPanel->isChecked());
    ASSERT_TRUE(window.mainPanelDock()->quickWidget()->rootObject()) << "the scene is there before show";

    Timeline* timeline = window.coreModel()->timeline;
    // trigger() flips a checkable action. It starts checked, so the first call hides the panel and
    // the second shows it again.
    ui->controlPanel->trigger();
    EXPECT_FALSE(timeline->controlPanelDisplayed());
    ui->controlPanel->trigger();
    EXPECT_TRUE(timeline->controlPanelDisplayed());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key before it returns, so the result can be checked at once. The
    // same event object is sent again further down.
    QCoreApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(timeline->fullScreen()) << "Escape outside full screen does nothing";
    // Entering full screen also hides the control panel; Escape must undo both and uncheck the
    // menu action, so that the menu agrees with the window.
    ui->fullScreen->trigger();
    EXPECT_TRUE(timeline->fullScreen());
    EXPECT_FALSE(timeline->controlPanelDisplayed());
    QCoreApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(ui->fullScreen->isChecked());
    EXPECT_FALSE(timeline->fullScreen());
    EXPECT_TRUE(timeline->controlPanelDisplayed());
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}

TEST_F(DockTest, ChangesReachTheDocksFromTheEventLoop)
{
    MainWindow window;
    QPointer<QObject> scene = window.mainPanelDock()->quickWidget()->rootObject();
    // Two changes in a row, as when several instances change together; neither may rebuild the
    // scene while the emitter is still running.
    emit window.coreModel()->changed();
    emit window.coreModel()->changed();
    EXPECT_FALSE(scene.isNull()) << "not under the emitting call";
    // The queued calls are delivered here, and the old scene is deleted with them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(scene.isNull()) << "rebuilt once the call has returned";
}

// The dynamic panel is built and kept current yet never on screen: a shown
// window leaves it hidden (a hidden scene draws nothing and holds no GL
// context), while its scene still follows every change.
TEST_F(DockTest, ShownWindowKeepsTheDynamicPanelLoadedButHidden)
{
    MainWindow window;
    window.show();
    // Hidden docks mean little before the window is on screen, so the test first waits until it is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DynamicPanelDock* dock = window.dynamicPanelDock();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(dock->quickWidget()->isVisible());
    // Taken while the dock is hidden: the scene exists without having been shown.
    QPointer<QObject> scene = dock->quickWidget()->rootObject();
    ASSERT_FALSE(scene.isNull());
    emit window.coreModel()->changed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(scene.isNull()) << "rebuilt on the change";
    // The old scene is gone and a new one is in its place, so the change led to a rebuild and not
    // just to a removal.
    EXPECT_TRUE(dock->quickWidget()->rootObject());
    EXPECT_FALSE(dock->isVisible());
    EXPECT_TRUE(apptest::qmlMessages().isEmpty()) << apptest::qmlMessages().join('\n').toStdString();
}
