// The controller: category files at start-up, graph runs per cursor move,
// the 250 ms gate, clearing and its own teardown.
#include "app_fixtures.h"
#include "coremodel.h"

#include <Core/registration.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelto::nimbulo;
using apptest::CountingNode;

namespace {

// Shortens the cursor positions, given in seconds, that the tests below pass and compare.
Time at(double seconds)
{
    return zelto::toTime(seconds);
}

// Keeps the event loop turning for at least the given milliseconds, so that timers and queued
// calls fire while a test waits. The short sleep keeps the loop from taking a whole processor.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Wraps one or more category entries, already joined by commas, in a file that names the test
// plugin as the library to load and the namespace of its classes.
QByteArray categoryFile(const QString& categories)
{
    return QStringLiteral("{\"shared-binary\": \"%1\", \"namespace\": \"zelto::nimbulo::\","
                          " \"categories\": [%2]}")
        .arg(QStringLiteral(NIMBULO_APP_TEST_PLUGIN), categories)
        .toUtf8();
}

// Gives one entry with a single functor: "Shared", true and "AppPlain" become {"Shared": {"init":
// true, "functors": ["AppPlain"]}}.
QString category(const QString& name, bool init, const QString& functor)
{
    return QStringLiteral("{\"%1\": {\"init\": %2, \"functors\": [\"%3\"]}}")
        .arg(name, init ? QStringLiteral("true") : QStringLiteral("false"), functor);
}

class CoreModelTest : public ::testing::Test {
protected:
    // The instance map outlives a test case, so it is emptied here. A model local to the test body
    // is already gone by then.
    void TearDown() override { apptest::clearInstances(); }
};

} // namespace

TEST_F(CoreModelTest, InitReadsCategoryFilesInNameOrderIgnoringCase)
{
    apptest::WorkDir work;
    // Read in the order a.json, b.JSON, C.json: a later file's category
    // replaces an earlier one of the same name.
    work.writeFile("json/a.json", categoryFile(category("Shared", true, "AppPlain") + "," +
                                               category("Second", true, "AppProbe") + "," +
                                               category("Fourth", true, "AppProbe") + "," +
                                               category("Dormant", false, "AppProbe")));
    work.writeFile("json/b.JSON", categoryFile(category("Second", true, "AppPlain") + "," +
                                               category("Third", true, "AppProbe")));
    // After this file Third has changed from AppProbe to AppPlain and Shared from AppPlain to
    // AppProbe, so a wrong reading order shows in the functor names checked below.
    work.writeFile("json/C.json", categoryFile(category("Third", true, "AppPlain") + "," +
                                               category("Shared", true, "AppProbe")));
    // Neither of these is a category file of the program.
    work.writeFile("json/d.Json", categoryFile(category("FromMixedCase", true, "AppProbe")));
    work.writeFile("json/notes.txt", "not json");
    // A folder whose name matches the pattern: it must be passed over, not opened as a file.
    QDir(work.path()).mkpath("json/e.json");

    CoreModel model;
    // Connected before init(), so the single signal expected below covers the whole start-up, not
    // one signal per file.
    QSignalSpy changed(&model, &CoreModel::changed);
    model.init();

    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(Registration::classes.contains("zelto::nimbulo::AppProbe"));
    // Dormant is registered although its init is false; FromMixedCase is absent because d.Json is
    // not read.
    EXPECT_EQ(Registration::categories.keys(),
              (QStringList{"Dormant", "Fourth", "Second", "Shared", "Third"}));
    const auto functorOf = [](const QString& name) {
        return Registration::categories.value(name)->functors.keys().value(0);
    };
    EXPECT_EQ(functorOf("Shared"), "AppProbe0") << "C.json is read after a.json";
    EXPECT_EQ(functorOf("Second"), "AppPlain0") << "b.JSON is read after a.json";
    EXPECT_EQ(functorOf("Third"), "AppPlain0") << "C.json is read after b.JSON";

    // Instances of the init categories only, each with its nodes.
    const auto& instances = Category::Instance::category_instances();
    EXPECT_EQ(instances.keys(), (QStringList{"Fourth", "Second", "Shared", "Third"}));
    // Instance keys carry the namespace, while the registered category above lists the same node
    // as plain "AppProbe0".
    EXPECT_TRUE(instances.value("Shared")->functors.contains("zelto::nimbulo::AppProbe0"));
    EXPECT_EQ(instances.value("Shared")->parent(), &model);
    // Two time-cursor toggles (Shared and Fourth): two graphs.
    EXPECT_EQ(model.taskflows.size(), 2u);

    // A cursor move runs each graph once and returns only when both ran.
    model.onTimelineCursorChange(at(5.5));
    for (const QString& name : {QStringLiteral("Shared"), QStringLiteral("Fourth")}) {
        QObject* probe = instances.value(name)->functors.value("zelto::nimbulo::AppProbe0").data();
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->property("runs").toInt(), 1) << name.toStdString();
        EXPECT_EQ(probe->property("seenCursorNs").toLongLong(), at(5.5).time_since_epoch().count());
    }
}

TEST_F(CoreModelTest, MissingJsonFolderGivesAnEmptyScene)
{
    apptest::WorkDir work;
    // rmdir removes only an empty folder, which json still is because this test writes no file
    // into it.
    QDir(work.path()).rmdir("json");
    CoreModel model;
    model.init();
    EXPECT_TRUE(Registration::categories.isEmpty());
    EXPECT_TRUE(model.taskflows.empty());
    EXPECT_TRUE(model.renderBuffers.isEmpty());
}

TEST_F(CoreModelTest, DestructorReleasesTheInstances)
{
    apptest::WorkDir work;
    work.writeFile("json/a.json", categoryFile(category("Shared", true, "AppProbe")));
    {
        // The inner scope ends the model's life before the map is checked, so the emptiness comes
        // from its destructor and not from TearDown.
        CoreModel model;
        model.init();
        ASSERT_EQ(Category::Instance::category_instances().size(), 1);
    }
    EXPECT_TRUE(Category::Instance::category_instances().isEmpty());
}

TEST_F(CoreModelTest, GraphsFollowTogglesSuccessorsBuffersAndSubInstances)
{
    CoreModel model;
    auto* first = new CountingNode;
    auto* parser = new apptest::PlainCounter;
    auto* stack = new apptest::StackNode;
    Category::Instance* top = apptest::addInstance("Top", &model, {first, parser});
    // A successor listed twice runs twice per run: nothing is shared between branches.
    first->addSuccessor(parser);
    first->addSuccessor(parser);
    // The sub-instance is not in the process-wide map. The model has to reach it through its
    // parent's subCategories.
    auto sub = makeSharedObject(new Category::Instance(top));
    top->subCategories.insert("Sub0", sub);
    {
        // File the stack node in the sub-instance.
        auto holder = apptest::addInstance("Tmp", nullptr, {stack});
        // addInstance files nodes in top-level instances, so the stack node is filed in a
        // temporary one and its three maps are copied over.
        sub->functors = holder->functors;
        sub->toggles = holder->toggles;
        sub->buffers = holder->buffers;
        // Must come before the holder is dropped: a QObject deletes its children, and the holder
        // is still the node's parent until this call.
        stack->setParent(sub.data());
        holder->functors.clear();
        holder->toggles.clear();
        holder->buffers.clear();
        Category::Instance::category_instances().remove("Tmp");
    }
    model.CategoryInstanceChange();

    // One graph comes from the first node's toggle and one from the stack node's toggle in the
    // sub-instance.
    ASSERT_EQ(model.taskflows.size(), 2u);
    ASSERT_EQ(model.timeline->trackBuffers().size(), 1);
    EXPECT_EQ(model.timeline->trackBuffers().first(), stack->track_);
    ASSERT_EQ(model.renderBuffers.size(), 1);
    EXPECT_EQ(model.renderBuffers.first(), stack->render_);

    model.onTimelineCursorChange(at(1.0));
    EXPECT_EQ(first->runs.load(), 1);
    EXPECT_EQ(parser->runs.load(), 2);
    EXPECT_EQ(stack->runs.load(), 1);
    EXPECT_EQ(first->seen.load(), at(1.0).time_since_epoch().count());
}

TEST_F(CoreModelTest, EqualCursorRunsNothingAndCountsNoFrame)
{
    CoreModel model;
    auto* node = new CountingNode;
    apptest::addInstance("Top", &model, {node});
    model.CategoryInstanceChange();

    model.onTimelineCursorChange(at(2.0));
    // Taken after the first move, so the comparison below shows that the repeated cursor leaves
    // the count as it was.
    const int frames = model.frameCount;
    model.onTimelineCursorChange(at(2.0));
    EXPECT_EQ(node->runs.load(), 1);
    EXPECT_EQ(model.frameCount, frames);
}

TEST_F(CoreModelTest, GateDropsCloseRunsAndRunsTheLastDroppedCursorLater)
{
    CoreModel model;
    auto* node = new CountingNode;
    apptest::addInstance("Top", &model, {node});
    model.CategoryInstanceChange();
    // The test turns skipping on because the gate is what it examines. The other tests make their
    // cursor moves without setting it.
    model.timeline->setSkipExecution(true);
    // Open the gate: the construction time counts as the last admitted run.
    spin(260);

    model.onTimelineCursorChange(at(1.0));
    ASSERT_EQ(node->runs.load(), 1);
    // The admitted run counts as 3 s later: the gate stays shut for the
    // next calls however slowly a loaded machine makes them.
    model.lastExecution += std::chrono::seconds(3);
    // Both positions are dropped, and the second replaces the first: the late run must see 3.0,
    // not 2.0.
    model.onTimelineCursorChange(at(2.0));
    model.onTimelineCursorChange(at(3.0));
    EXPECT_EQ(node->runs.load(), 1) << "runs within the gate are dropped";
    // Repeating the dropped cursor runs nothing by itself.
    model.onTimelineCursorChange(at(3.0));
    EXPECT_EQ(node->runs.load(), 1);

    // The gate was pushed 3 s ahead, so the late run is due after a little over 3 s. The 30 s
    // limit only ends the wait if that run does not come.
    QElapsedTimer guard;
    guard.start();
    while (node->runs.load() < 2 && guard.elapsed() < 30000)
        spin(20);
    EXPECT_EQ(node->runs.load(), 2) << "the last dropped position runs once the gate opens";
    EXPECT_EQ(node->seen.load(), at(3.0).time_since_epoch().count());
    // Longer than the 250 ms gate, so a second late run would have had time to happen.
    spin(300);
    EXPECT_EQ(node->runs.load(), 2) << "and only once";
}

TEST_F(CoreModelTest, ClearWithoutSourcesRemovesSubInstancesWithoutStopping)
{
    apptest::WorkDir work;
    work.writeFile("json/a.json", categoryFile(category("Shared", true, "AppProbe")));
    CoreModel model;
    model.init();
    auto top = Category::Instance::category_instances().value("Shared");
    ASSERT_TRUE(top);
    // Gives clear() a sub-instance to remove; without one, the signal expected below would have no
    // cause.
    ASSERT_TRUE(top->addSubCategory("Shared", 7));
    QSignalSpy stop(&model, &CoreModel::stopAllSource);
    // Both spies start after init() and the added sub-instance, so signals from the setup are not
    // counted.
    QSignalSpy changed(&model, &CoreModel::changed);

    model.clear();
    // The wait for source threads follows the stop request: no request, no wait.
    EXPECT_EQ(stop.count(), 0);
    EXPECT_TRUE(top->subCategories.isEmpty());
    EXPECT_EQ(changed.count(), 1) << "the removal rebuilds the graphs";
}

TEST_F(CoreModelTest, ClearStopsRunningSourcesAndWaitsForTheirThreads)
{
    apptest::WorkDir work;
    work.writeFile("json/a.json", categoryFile(category("Shared", true, "AppProbe")));
    CoreModel model;
    model.init();
    Source source;
    // The source lives in the thread that calls clear(), so the signal calls stop() directly, with
    // no need of an event loop.
    QObject::connect(&model, &CoreModel::stopAllSource, &source, &Source::stop);
    std::atomic<bool> done{false};
    QThread* thread = QThread::create([&] {
        // One unit in the semaphore stands for one running source thread: released here at the
        // start and acquired again at the end.
        model.runningSources.release();
        while (source.running.load())
            QThread::msleep(5);
        // Holds the unit for a while after the stop, so that clear() has something to wait for.
        QThread::msleep(40);
        model.runningSources.acquire();
        done = true;
    });
    thread->start();
    // clear() must not start before the thread has released its unit, or it would find no source
    // to wait for.
    while (model.runningSources.available() == 0)
        QThread::msleep(1);

    model.clear();
    EXPECT_TRUE(done.load()) << "clear returns after the source thread has let go";
    thread->wait();
    delete thread;
}

TEST_F(CoreModelTest, FpsCountsRunsPerSecond)
{
    CoreModel model;
    QSignalSpy fps(model.timeline, &Timeline::fpsChanged);
    // Puts the last report at time zero, far more than a second ago, so the first update reports
    // at once.
    model.fpsTime = zelto::toTime(0.0);
    model.updateFps();
    EXPECT_EQ(fps.count(), 1);
    EXPECT_EQ(model.timeline->fps(), 1);
    model.updateFps();
    EXPECT_EQ(fps.count(), 1) << "less than a second since the last report";
    // The first update reported one frame and started the count again; the second adds one and
    // reports nothing yet.
    EXPECT_EQ(model.frameCount, 1);
}

TEST_F(CoreModelTest, LiveSourcesAndTheirEnd)
{
    CoreModel model;
    model.setLiving();
    EXPECT_EQ(model.timeline->liveSources(), 1);
    EXPECT_TRUE(model.timeline->living());
    EXPECT_TRUE(model.timeline->playing());
    // An empty thread stands in for a source's thread, as onFinish() takes the thread that has
    // ended.
    QThread* thread = QThread::create([] {});
    thread->start();
    model.onFinish(thread);
    EXPECT_EQ(model.timeline->liveSources(), 0);
    EXPECT_FALSE(model.timeline->living());
    model.timeline->setPlaying(false);
    // No event loop runs in this test, so deletions put off with deleteLater() are carried out
    // here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CoreModelTest, AboutTextNamesTheProgramAndItsVersion)
{
    QCoreApplication::setApplicationVersion("2.1.7");
    const QString text = CoreModel::aboutText();
    EXPECT_TRUE(text.contains("<h1>Nimbulo</h1>"));
    EXPECT_TRUE(text.contains("Version 2.1.7"));
    EXPECT_TRUE(text.contains(QChar(0x00A9)));
}

TEST(CoreModelOpenFile, StartsInTheLastFilesFolderElseTheDocumentsFolder)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty path means that no file was opened before.
    EXPECT_EQ(CoreModel::openFileStartFolder(QString()), documents) << "not the program's folder";
    QTemporaryDir dir;
    const QString last = dir.filePath("hall.pcap");
    // hall.pcap is not created: an existing folder is enough, even when the file itself is
    // missing.
    EXPECT_EQ(CoreModel::openFileStartFolder(last), QFileInfo(last).absolutePath());
    EXPECT_EQ(CoreModel::openFileStartFolder("/nonexistent/folder/hall.pcap"), documents);
}
