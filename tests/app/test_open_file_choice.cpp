// Which input file toggle opens a path, the chooser between several, the
// Open File filter and last path, and the source thread of a node that takes
// the source (never two threads on one node).
#include "app_fixtures.h"
#include "app_paths.h"
#include "coremodel.h"

#include <Core/registration.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace zelto::nimbulo;

namespace choicetest {

// A node with an input file toggle. On the GUI thread (the probe) it takes
// the source when told to; on a source thread (the scan) it runs until its
// source is stopped, noting how many scans run at once.
class FileNode : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::InputFileToggle* inputFileToggle READ inputFileToggle CONSTANT)

public:
    explicit FileNode(const QList<QString>& exts, QObject* parent = nullptr)
        : Functor(parent), toggle_(new InputFileToggle(this))
    {
        toggle_->setExts(exts);
    }
    // Like the plug-in's loaders: a taken source is shared, not a child to delete.
    ~FileNode() override { releaseShared(source_, this); }
    InputFileToggle* inputFileToggle() const { return toggle_; }

    void operator()() override
    {
        if (QThread::currentThread() == thread()) {
            ++probes;
            if (take && toggle_->fileSource()) {
                std::swap(source_, toggle_->fileSource());
                source_->setParent(this);
            }
            return;
        }
        QSharedPointer<FileSource> source = source_;
        const int now = ++active;
        int seen = maxActive.load();
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        ++scans;
        QElapsedTimer t;
        t.start();
        while (source && (source->running.load() || stuck.load()) && t.elapsed() < 20000)
            QThread::msleep(2);
        // Touches its own stack after a removal that could not wait for it.
        if (auto* stack = qobject_cast<Category::Instance*>(parent()))
            scannedIn = stack->objectName();
        --active;
    }

    bool take = false;
    // The scan ignores its source's running flag until released.
    std::atomic<bool> stuck{false};
    int probes = 0;
    std::atomic<int> scans{0};
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    QSharedPointer<FileSource> source_;
    QString scannedIn;

private:
    InputFileToggle* toggle_;
};

// The same role under another class name, as another plug-in would have.
class OtherFileNode : public FileNode {
    Q_OBJECT

public:
    using FileNode::FileNode;
};

// A deeper name (more "." in it) that the chooser lists after the others.
class Deeper : public FileNode {
    Q_OBJECT

public:
    using FileNode::FileNode;
};

} // namespace choicetest

namespace {

using choicetest::FileNode;

class ToggleChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing walks the registered start-up categories.
        auto top = QSharedPointer<Category>::create();
        top->init = true;
        Registration::categories.insert("Top", top);
    }
    void TearDown() override
    {
        model_.reset();
        Registration::categories.remove("Top");
        apptest::clearInstances();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
    }
    CoreModel& model()
    {
        if (!model_) {
            model_ = std::make_unique<CoreModel>();
            CoreModelDialogs d;
            d.message = [this](const QString& t) { messages.append(t); };
            d.chooseFunctor = [this](const QStringList& names) {
                chooserCalls.append(names);
                return chooserAnswer;
            };
            d.openFiles = [this](const QString& filter, const QString& last) {
                dialogCalls.append({filter, last});
                return dialogAnswer;
            };
            model_->setDialogs(d);
        }
        return *model_;
    }

    std::unique_ptr<CoreModel> model_;
    QStringList messages;
    QList<QStringList> chooserCalls;
    QString chooserAnswer;
    QList<QStringList> dialogCalls;
    QStringList dialogAnswer;
};

} // namespace

TEST_F(ToggleChoiceTest, LongestCaseSensitiveSuffixFoldersMatchEveryExtension)
{
    FileNode pcap({"pcap"}), cap({"cap"}), both({"pcap", "cap"}), ply({"ply", "PLY"}), twice({"pcap"});
    struct Case {
        const char* path;
        bool isDir;
        QList<FileNode*> nodes; // candidate order
        QList<FileNode*> expected;
    };
    const QList<Case> cases = {
        {"/d/capture.pcap", false, {&pcap}, {&pcap}},
        {"/d/capture.PCAP", false, {&pcap}, {}},               // case-sensitive
        {"/d/x.pcap", false, {&cap, &pcap}, {&pcap}},          // the longer match wins...
        {"/d/x.pcap", false, {&pcap, &cap}, {&pcap}},          // ...in either order
        {"/d/x.cap", false, {&pcap, &cap}, {&cap}},
        {"/d/xpcap", false, {&pcap}, {&pcap}},                 // a plain suffix, no dot added
        {"/d/x.pcap", false, {&pcap, &twice}, {&pcap, &twice}},// equal length: both
        {"/d/x.pcap", false, {&both}, {&both}},                // its "cap" is shorter
        {"/d/x.ply", false, {&ply, &pcap}, {&ply}},
        {"/d/x.PLY", false, {&ply, &pcap}, {&ply}},
        {"/d/x.txt", false, {&pcap, &cap, &ply}, {}},
        {"/d/folder", true, {&cap, &pcap}, {&pcap}},           // every extension; the longest
        {"/d/folder", true, {&both, &cap}, {&both}},
        {"/d/folder", true, {&pcap, &ply, &twice}, {&pcap, &twice}},
        {"/d/folder", true, {&ply}, {&ply, &ply}},             // one entry per extension
    };
    for (const Case& c : cases) {
        QList<InputFileToggle*> toggles, expected;
        for (FileNode* n : c.nodes)
            toggles.append(n->inputFileToggle());
        for (FileNode* n : c.expected)
            expected.append(n->inputFileToggle());
        EXPECT_EQ(CoreModel::matchingToggles(toggles, c.path, c.isDir), expected) << c.path;
    }

    // A real folder goes to the toggles of the files it holds; one holding
    // none of them still matches every extension.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QDir(folder.path()).mkdir("empty");
    for (const char* name : {"1.ply", "2.ply", "notes.txt"})
        QFile(folder.filePath(name)).open(QIODevice::WriteOnly);
    EXPECT_EQ(CoreModel::matchingToggles({pcap.inputFileToggle(), ply.inputFileToggle()}, folder.path(), true),
              QList<InputFileToggle*>{ply.inputFileToggle()});
    EXPECT_EQ(CoreModel::matchingToggles({pcap.inputFileToggle(), ply.inputFileToggle()}, folder.filePath("empty"),
                                         true),
              QList<InputFileToggle*>{pcap.inputFileToggle()});

    EXPECT_EQ(CoreModel::chooserOrder({"b::X", "a.b.C", "z", "a::Y", "c.D"}),
              (QStringList{"a::Y", "b::X", "z", "c.D", "a.b.C"}));
    EXPECT_EQ(CoreModel::openFileFilter({pcap.inputFileToggle(), both.inputFileToggle()}),
              "(*.pcap );;(*.pcap *.cap )");
    EXPECT_EQ(CoreModel::openFileFilter({}), "");
}

TEST_F(ToggleChoiceTest, SeveralCandidatesGoThroughTheChooserCancelLeavesEverything)
{
    CoreModel& m = model();
    auto* a = new FileNode({"pcap"});
    auto* b = new choicetest::OtherFileNode({"pcap"});
    auto* c = new choicetest::Deeper({"cap"});
    auto* again = new FileNode({"pcap"}); // the same class name as a: replaces it
    Category::Instance* top = apptest::addInstance("Top", &m, {a, b, c, again});
    auto sub = makeSharedObject(new Category::Instance(top));
    top->subCategories.insert("Stack0", sub);

    chooserAnswer.clear();
    m.openFile("/nowhere/x.pcap");
    ASSERT_EQ(chooserCalls.size(), 1);
    EXPECT_EQ(chooserCalls[0], (QStringList{"choicetest::FileNode", "choicetest::OtherFileNode"}));
    EXPECT_EQ(a->probes + b->probes + again->probes, 0) << "cancelled: no source, no probe";
    EXPECT_EQ(top->subCategories.size(), 1) << "cancelled: no clearing";
    EXPECT_TRUE(messages.isEmpty());

    chooserAnswer = "choicetest::OtherFileNode";
    m.openFile("/nowhere/x.pcap");
    EXPECT_EQ(b->probes, 1);
    EXPECT_EQ(a->probes + again->probes, 0);
    EXPECT_EQ(top->subCategories.value("Stack0"), sub) << "refused: what was loaded stays";
    EXPECT_EQ(top->subCategories.size(), 1);
    EXPECT_EQ(messages, QStringList{"Invalid file! Unable to parse file: /nowhere/x.pcap"});
    EXPECT_EQ(b->inputFileToggle()->fileSource()->path, "/nowhere/x.pcap");

    chooserAnswer = "choicetest::FileNode";
    m.openFile("/nowhere/y.pcap");
    EXPECT_EQ(again->probes, 1) << "the later node of a class name stands for it";
    EXPECT_EQ(a->probes, 0);

    chooserCalls.clear();
    m.openFile("/nowhere/z.cap");
    EXPECT_TRUE(chooserCalls.isEmpty()) << "a single candidate needs no chooser";
    EXPECT_EQ(c->probes, 1);
}

TEST_F(ToggleChoiceTest, OpenFileDialogOffersTheFilterAndRemembersTheLastPath)
{
    CoreModel& m = model();
    m.singleSourceMode = false;
    auto* a = new FileNode({"pcap"});
    auto* b = new FileNode({"pcap", "cap"});
    apptest::addInstance("Top", &m, {a, b});

    dialogAnswer = QStringList{"/nowhere/one.cap", "/nowhere/two.cap"};
    m.onFileOpenAction(true);
    ASSERT_EQ(dialogCalls.size(), 1);
    EXPECT_EQ(dialogCalls[0], (QStringList{"(*.pcap );;(*.pcap *.cap )", ""}));
    EXPECT_EQ(b->probes, 2) << "each chosen file in turn";
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("LastFilePath").toString(),
              "/nowhere/two.cap")
        << "stored even when the open failed";

    dialogAnswer.clear();
    m.openFileTimerStart();
    EXPECT_EQ(dialogCalls.size(), 1) << "the timer opens the dialog from the event loop";
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogCalls.size(), 2);
    EXPECT_EQ(dialogCalls[1][1], "/nowhere/two.cap");
    EXPECT_EQ(b->probes, 2) << "cancelled: nothing opened";
}

TEST_F(ToggleChoiceTest, ATakenSourceRunsOnAThreadAndANodeNeverRunsTwice)
{
    CoreModel& m = model();
    m.singleSourceMode = false;
    auto* node = new FileNode({"pcap"});
    node->take = true;
    apptest::addInstance("Top", &m, {node});

    m.openFile("/nowhere/first.pcap");
    ASSERT_TRUE(node->source_);
    QSharedPointer<FileSource> first = node->source_;
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(m.startedSourceThreads(), 1);
    EXPECT_EQ(m.timeline->liveSources(), 0) << "a scan is no live source";
    QElapsedTimer t;
    t.start();
    while (node->scans.load() == 0 && t.elapsed() < 30000)
        QThread::msleep(1);
    ASSERT_EQ(node->scans.load(), 1);
    EXPECT_EQ(m.runningSources.available(), 1);
    EXPECT_FALSE(first->stopped.load());

    // The node takes a second source while its first scan still runs: that
    // scan is stopped and its thread has ended before the second starts.
    m.openFile("/nowhere/second.pcap");
    EXPECT_FALSE(first->running.load());
    EXPECT_TRUE(first->stopped.load());
    t.restart();
    while (node->scans.load() < 2 && t.elapsed() < 30000)
        QThread::msleep(1);
    EXPECT_EQ(node->scans.load(), 2);
    EXPECT_EQ(node->maxActive.load(), 1) << "never two threads on one node";

    // Clearing stops the remaining one.
    m.clear();
    EXPECT_TRUE(node->source_->stopped.load());
    EXPECT_EQ(m.runningSources.available(), 0);
    t.restart();
    while ((m.timeline->liveSources() != 0 || m.startedSourceThreads() != 0) && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(m.timeline->liveSources(), 0);
}

TEST_F(ToggleChoiceTest, ClearWaitsForAThreadThatHasNotReachedItsFirstStep)
{
    // A thread counts from its start: clearing right after an open stops it
    // even before it entered the semaphore.
    CoreModel& m = model();
    m.singleSourceMode = false;
    auto* node = new FileNode({"pcap"});
    node->take = true;
    apptest::addInstance("Top", &m, {node});
    for (int i = 0; i < 20; ++i) {
        m.openFile("/nowhere/x.pcap");
        QSharedPointer<FileSource> source = node->source_;
        m.clear();
        ASSERT_TRUE(source->stopped.load()) << "round " << i;
        EXPECT_EQ(m.runningSources.available(), 0);
    }
    EXPECT_EQ(node->maxActive.load(), 1);
}

TEST_F(ToggleChoiceTest, AStackRemovedUnderAThreadThatWillNotStopLivesUntilTheThreadEnds)
{
    CoreModel& m = model();
    m.singleSourceMode = false;
    Category::Instance* top = apptest::addInstance("Top", &m, {});
    auto stack = makeSharedObject(new Category::Instance(top));
    stack->setObjectName("stack");
    top->subCategories.insert("Stack0", stack);
    auto* node = new FileNode({"pcap"}, stack.data());
    node->take = true;
    node->stuck = true;
    stack->functors.insert("node", makeSharedObject(node));
    top->toggles.insert("node.inputFileToggle", node->inputFileToggle());

    m.openFile("/nowhere/x.pcap");
    ASSERT_EQ(m.startedSourceThreads(), 1);
    QPointer<Category::Instance> watched = stack.data();
    stack.reset();

    QElapsedTimer t;
    t.start();
    m.clear(); // gives up after its bound
    EXPECT_GE(t.elapsed(), CoreModel::kStopWaitLimitMs - 100);
    EXPECT_TRUE(top->subCategories.isEmpty());
    ASSERT_FALSE(watched.isNull()) << "the thread still holds the stack it runs in";
    EXPECT_EQ(m.startedSourceThreads(), 1);

    node->stuck = false;
    t.restart();
    while ((m.startedSourceThreads() != 0 || !watched.isNull()) && t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(watched.isNull()) << "freed once the thread let go";
    EXPECT_EQ(m.runningSources.available(), 0);
}

#include "test_open_file_choice.moc"
