// Opening captures through the program's controller with the real plug-in
// and the real category file, in the build tree laid out as installed:
// routing, the source thread and its semaphore permit, the graphs the cursor
// runs, single-source mode and the teardown while a scan runs.
#include "app_fixtures.h"
#include "app_paths.h"
#include "common/test_env.h"
#include "coremodel.h"

#include <default/default_lirvanEvro_pcap_file_loader.h>
#include <default/default_lirvanEvro_pcap_parser.h>
#include <default/default_lirvanEvro_pcap_producer.h>

#include <Core/category.h>
#include <zelto/pcap_loader.h>
#include <zelto/pcap_saver.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace zelto::nimbulo;

namespace {

using ::nimbulo::test::spinUntil;

constexpr double kStart = 1614834367.0;
constexpr int kLongRotations = 300;
const QString kStackKey = QStringLiteral("DefaultLirvanEvroPcapCategory");
const QString kLoaderClass = QStringLiteral("zelto::nimbulo::DefaultLirvanEvroPcapFileLoader");

// Made once and shared by the cases (each runs in a process of its own):
// the long capture alone takes seconds to write, many under the sanitizers.
QString capture(const QString& name)
{
    const QStringList model{"--model", "LirvanEvro"};
    if (name == "evro2369.pcap")
        return apptest::generatedCapture(model + QStringList{"--rotations", "3", "--port", "2369"});
    // Long enough that its scan still runs when the next step comes.
    if (name == "long.pcap")
        return apptest::generatedCapture(model + QStringList{"--rotations", QString::number(kLongRotations)});
    return apptest::generatedCapture(model + QStringList{"--rotations", "3"});
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

class OpenFileTest : public ::testing::Test {
protected:
    // Made (or found) before any case runs: one made between two steps of
    // a case would let the long scan end meanwhile.
    static void SetUpTestSuite()
    {
        for (const char* name : {"evro.pcap", "evro2369.pcap", "long.pcap"})
            ASSERT_FALSE(capture(name).isEmpty()) << name;
    }

    void SetUp() override
    {
        previous_ = QDir::currentPath();
        // The program's folder + "/../": the build tree with json/ and lib/.
        ASSERT_TRUE(QDir::setCurrent(::nimbulo::test::buildDir()));
    }
    void TearDown() override
    {
        model_.reset();
        apptest::clearInstances();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(previous_);
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
    }

    CoreModel& start(bool singleSource)
    {
        model_ = std::make_unique<CoreModel>();
        model_->singleSourceMode = singleSource;
        CoreModelDialogs dialogs;
        dialogs.message = [this](const QString& text) { messages_.append(text); };
        dialogs.chooseFunctor = [this](const QStringList& names) {
            chooserCalls_.append(names);
            return QString();
        };
        model_->setDialogs(dialogs);
        model_->init();
        return *model_;
    }

    Category::Instance* top() const
    {
        return Category::Instance::category_instances().value("DefaultPcapCategory").data();
    }
    Category::Instance* stack(int port) const
    {
        return top() ? top()->subCategories.value(kStackKey + QString::number(port)).data() : nullptr;
    }
    static DefaultLirvanEvroPcapProducer* producer(Category::Instance* s, int port)
    {
        return s ? qobject_cast<DefaultLirvanEvroPcapProducer*>(
                       s->functors.value("zelto::nimbulo::DefaultLirvanEvroPcapProducer" + QString::number(port)).data())
                 : nullptr;
    }
    static DefaultLirvanEvroPcapParser* parser(Category::Instance* s, int port)
    {
        return s ? qobject_cast<DefaultLirvanEvroPcapParser*>(
                       s->functors.value("zelto::nimbulo::DefaultLirvanEvroPcapParser" + QString::number(port)).data())
                 : nullptr;
    }
    QSharedPointer<Functor> loader(int port, int n) const
    {
        Category::Instance* s = stack(port);
        return s ? s->functors.value(kLoaderClass + QString::number(port) + "s" + QString::number(n))
                 : QSharedPointer<Functor>();
    }
    static DefaultLirvanEvroPcapFileLoader* asLoader(const QSharedPointer<Functor>& f)
    {
        return qobject_cast<DefaultLirvanEvroPcapFileLoader*>(f.data());
    }
    bool allThreadsEnded() const
    {
        return model_->timeline->liveSources() == 0 && model_->startedSourceThreads() == 0;
    }

    std::unique_ptr<CoreModel> model_;
    QStringList messages_;
    QList<QStringList> chooserCalls_;
    QString previous_;
};

} // namespace

TEST_F(OpenFileTest, ACaptureIsRoutedScannedOnItsOwnThreadAndDrawnByTheCursor)
{
    CoreModel& model = start(true);
    ASSERT_TRUE(top()) << "json/default.json names the plug-in and its start-up category";

    // The clip's growth is signalled from the scan: note there which thread
    // scans and how many permits the semaphore shows meanwhile.
    std::atomic<int> permitsDuringScan{-1};
    std::atomic<bool> scannedElsewhere{false};
    QThread* gui = QThread::currentThread();
    QObject::connect(&model, &CoreModel::changed, [&] {
        auto* p = producer(stack(2368), 2368);
        if (!p || p->track()->clips().isEmpty())
            return;
        QObject::connect(p->track()->clips().last(), &ClipBuffer::changed, p,
                         [&, gui] {
                             if (QThread::currentThread() != gui) {
                                 scannedElsewhere = true;
                                 permitsDuringScan = model.runningSources.available();
                             }
                         },
                         Qt::DirectConnection);
    });

    const QString path = capture("evro.pcap");
    model.openFile(path);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    EXPECT_TRUE(chooserCalls_.isEmpty()) << "one toggle accepts pcap: no chooser";
    Category::Instance* s = stack(2368);
    ASSERT_TRUE(s) << "routed to DefaultLirvanEvroPcapCategory2368";
    ASSERT_TRUE(loader(2368, 0));
    EXPECT_EQ(model.startedSourceThreads(), 1) << "counted from the start of the thread";
    EXPECT_EQ(model.timeline->liveSources(), 0) << "a scan is no live source";

    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    EXPECT_TRUE(scannedElsewhere.load()) << "the scan runs on a source thread";
    EXPECT_EQ(permitsDuringScan.load(), 1) << "one permit while the scan runs";
    EXPECT_EQ(model.runningSources.available(), 0) << "and none after";
    QSharedPointer<FileSource> source = asLoader(loader(2368, 0))->fileSource();
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->stopped.load());
    EXPECT_EQ(source->path, path);
    EXPECT_EQ(source->playing, model.timeline->playingFlag());

    auto* prod = producer(s, 2368);
    auto* pars = parser(s, 2368);
    ASSERT_TRUE(prod && pars);
    auto* track = prod->defaultLirvanEvroPcapTrackBuffer();
    EXPECT_TRUE(model.timeline->trackBuffers().contains(track));
    auto* frb = pars->defaultLirvanEvroPcapFrameBuffer();
    EXPECT_TRUE(model.renderBuffers.contains(frb));
    auto* clip = qobject_cast<PcapFileBufferBase*>(track->clips().value(0));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->frameCount(), 3);

    // On the timeline: its span covers the capture; the second rotation
    // under the cursor runs the graphs.
    model.timeline->updateTimeInterval();
    EXPECT_NEAR(zelto::toSeconds(model.timeline->begin()), kStart, 0.01);
    EXPECT_NEAR(zelto::toSeconds(model.timeline->end()), kStart + 0.3, 0.01);
    model.timeline->setCursorSeconds(kStart + 0.15);
    EXPECT_EQ(frb->vertexRing().size(), 225u) << "one rotation of 225 packets";
    EXPECT_EQ(frb->pointsPerPacket(), 256) << "32 lasers x 8 blocks";
    EXPECT_EQ(clip->frameID(), 1) << "the second rotation";
}

TEST_F(OpenFileTest, TheSameCaptureAgainAddsALoaderAndReplacesTheClip)
{
    CoreModel& model = start(false);
    const QString path = capture("evro.pcap");
    model.openFile(path);
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    model.openFile(path);
    EXPECT_TRUE(messages_.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));

    Category::Instance* s = stack(2368);
    ASSERT_TRUE(s);
    EXPECT_EQ(top()->subCategories.size(), 1);
    ASSERT_TRUE(loader(2368, 0));
    auto* second = asLoader(loader(2368, 1));
    ASSERT_TRUE(second) << "...FileLoader2368s1";
    auto* track = producer(s, 2368)->defaultLirvanEvroPcapTrackBuffer();
    ASSERT_EQ(track->clips().size(), 1);
    EXPECT_EQ(track->clips().first(), second->clip());
    EXPECT_EQ(model.timeline->trackBuffers().count(track), 1);
    EXPECT_EQ(model.runningSources.available(), 0);
}

TEST_F(OpenFileTest, ACaptureRoutedToAStackWhoseScanStillRunsStopsThatScanFirst)
{
    CoreModel& model = start(false);
    model.openFile(capture("long.pcap"));
    QSharedPointer<Functor> first = loader(2368, 0);
    ASSERT_TRUE(first);
    QSharedPointer<FileSource> firstSource = asLoader(first)->fileSource();
    ASSERT_TRUE(firstSource);
    EXPECT_FALSE(model.timeline->livingVisible()) << "a scan is no live source: the play button stays";

    model.openFile(capture("evro.pcap"));
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_TRUE(firstSource->stopped.load()) << "the replaced clip's scan ended before the new one";
    EXPECT_LT(asLoader(first)->clip()->frameCount(), kLongRotations) << "cut short";
    auto* second = asLoader(loader(2368, 1));
    ASSERT_TRUE(second);
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    auto* track = producer(stack(2368), 2368)->defaultLirvanEvroPcapTrackBuffer();
    ASSERT_EQ(track->clips().size(), 1);
    EXPECT_EQ(track->clips().first(), second->clip());
    EXPECT_EQ(second->clip()->frameCount(), 3);
    EXPECT_EQ(model.runningSources.available(), 0);
}

TEST_F(OpenFileTest, CapturesOnTwoPortsGiveTwoStacksSideBySide)
{
    CoreModel& model = start(false);
    model.openFile(capture("evro.pcap"));
    model.openFile(capture("evro2369.pcap"));
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    EXPECT_TRUE(messages_.isEmpty());
    ASSERT_TRUE(stack(2368));
    ASSERT_TRUE(stack(2369));
    EXPECT_EQ(model.timeline->trackBuffers().size(), 2);
    EXPECT_EQ(model.renderBuffers.size(), 2);
    EXPECT_EQ(producer(stack(2369), 2369)->defaultLirvanEvroPcapTrackBuffer()->port(), 2369);
}

TEST_F(OpenFileTest, SingleSourceModeStopsTheEarlierThreadsBeforeRemovingTheirStacks)
{
    // No "SingleSourceMode" in the settings: the mode is on.
    QSettings(settingsFilePath(), QSettings::IniFormat).remove("SingleSourceMode");
    model_ = std::make_unique<CoreModel>();
    ASSERT_TRUE(model_->singleSourceMode);
    model_.reset();
    CoreModel& model = start(true);

    model.openFile(capture("long.pcap"));
    QSharedPointer<Functor> first = loader(2368, 0);
    ASSERT_TRUE(first);
    QSharedPointer<FileSource> firstSource = asLoader(first)->fileSource();
    ASSERT_TRUE(firstSource);
    // Whether the earlier thread had ended when its stack went.
    std::atomic<int> stoppedWhenRemoved{-1};
    QObject::connect(stack(2368), &QObject::destroyed,
                     [&] { stoppedWhenRemoved = firstSource->stopped.load() ? 1 : 0; });

    model.openFile(capture("evro2369.pcap"));
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_TRUE(firstSource->stopped.load()) << "the earlier scan ended before the next file took over";
    EXPECT_FALSE(firstSource->running.load());
    EXPECT_FALSE(stack(2368)) << "the earlier stack is gone";
    ASSERT_TRUE(stack(2369));
    EXPECT_EQ(top()->subCategories.size(), 1);
    EXPECT_LT(asLoader(first)->clip()->frameCount(), kLongRotations)
        << "the earlier scan was cut short, not finished";
    first.reset(); // the last share of the removed stack's loader
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stoppedWhenRemoved.load(), 1);
    EXPECT_EQ(model.runningSources.available(), 0);
    EXPECT_EQ(model.timeline->trackBuffers().size(), 1);
}

TEST_F(OpenFileTest, PathsNoLoaderTakesShowTheInvalidFileMessageOthersAreIgnored)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("notes.pcap"), "this is no capture\n"));
    QDir(dir.path()).mkpath("folder");
    QFile::copy(capture("evro.pcap"), dir.filePath("upper.PCAP"));
    QFile::copy(capture("evro.pcap"), dir.filePath("evro.pcapng.txt"));

    struct Case {
        QString path;
        bool message; // "Invalid file! ..." or silence
    };
    const Case cases[] = {
        {dir.filePath("notes.pcap"), true},       // no capture
        {dir.filePath("missing.pcap"), true},     // cannot be read
        {dir.filePath("folder"), true},           // a folder matches, the probe skips it
        {dir.filePath("upper.PCAP"), false},      // the extension is case-sensitive
        {dir.filePath("evro.pcapng.txt"), false}, // no toggle takes .txt
        {QString(), false},                       // a drop that was no local file
    };
    CoreModel& model = start(true);
    for (const Case& c : cases) {
        messages_.clear();
        model.openFile(c.path);
        if (c.message)
            EXPECT_EQ(messages_, QStringList{"Invalid file! Unable to parse file: " + c.path})
                << c.path.toStdString();
        else
            EXPECT_TRUE(messages_.isEmpty()) << c.path.toStdString();
        EXPECT_EQ(model.timeline->liveSources(), 0) << "no thread for " << c.path.toStdString();
        EXPECT_EQ(model.startedSourceThreads(), 0);
        EXPECT_TRUE(top()->subCategories.isEmpty());
    }
}

// Single-source mode replaces the loaded stacks only with a source that
// was taken: a file the probe refuses leaves them, their tracks and their
// scan as they were.
TEST_F(OpenFileTest, AFileTheProbeRefusesKeepsTheLoadedStackAndTrack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("notes.pcap"), "this is no capture\n"));
    ASSERT_TRUE(writeFile(dir.filePath("empty.pcap"), ""));
    // A capture of UDP records no sensor sent.
    {
        zelto::PcapSaver saver;
        ASSERT_GE(saver.save(dir.filePath("nosensor.pcap").toStdString()), 0);
        std::vector<std::uint8_t> junk(1206);
        for (std::size_t i = 0; i < junk.size(); ++i)
            junk[i] = std::uint8_t(i * 37 + 11);
        for (int k = 0; k < 200; ++k)
            ASSERT_GE(saver.dump(junk.data(), std::uint32_t(junk.size()), 2368,
                                 std::int64_t(kStart * 1e9) + k * 1000000ll), 0);
    }

    CoreModel& model = start(true);
    model.openFile(capture("evro.pcap"));
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    QPointer<Category::Instance> loaded = stack(2368);
    ASSERT_TRUE(loaded);
    const auto tracks = model.timeline->trackBuffers();
    ASSERT_EQ(tracks.size(), 1);
    model.timeline->updateTimeInterval();
    const TimeInterval span = *tracks.first();
    ASSERT_NE(span.begin(), Time{});

    for (const char* name : {"notes.pcap", "empty.pcap", "nosensor.pcap"}) {
        SCOPED_TRACE(name);
        messages_.clear();
        model.openFile(dir.filePath(name));
        EXPECT_EQ(messages_, QStringList{"Invalid file! Unable to parse file: " + dir.filePath(name)});
        EXPECT_TRUE(allThreadsEnded());
        EXPECT_EQ(stack(2368), loaded.data()) << "the loaded stack was replaced or removed";
        EXPECT_EQ(top()->subCategories.size(), 1);
        ASSERT_EQ(model.timeline->trackBuffers(), tracks);
        model.timeline->updateTimeInterval();
        EXPECT_EQ(static_cast<const TimeInterval&>(*tracks.first()), span) << "the track lost its clip";
    }
}

TEST_F(OpenFileTest, ClosingWhileAScanRunsEndsItsThreadWithinABound)
{
    CoreModel& model = start(true);
    model.openFile(capture("long.pcap"));
    QSharedPointer<Functor> scanning = loader(2368, 0);
    ASSERT_TRUE(scanning);
    QSharedPointer<FileSource> source = asLoader(scanning)->fileSource();
    ASSERT_TRUE(source);
    // Until the scan has started (or ended), so that the teardown meets it.
    ASSERT_TRUE(spinUntil([&] { return asLoader(scanning)->clip()->frameCount() > 0 || source->stopped; }));

    // The controller waits for the thread up to its own limit and then gives
    // it up: a thread found stopped once it has gone was not given up.
    model_.reset();
    EXPECT_TRUE(source->stopped.load()) << "the thread ended with the controller";
    EXPECT_LT(asLoader(scanning)->clip()->frameCount(), kLongRotations) << "cut short";
    scanning.reset();
    source.reset();
}

// A cut of an opened capture keeps the records' own capture times, as the
// capture tools read them: the first and last of a cut of every frame are
// the original's, and a cut of one frame holds a run of the original's
// record times (read by the program's own reader).
TEST_F(OpenFileTest, ACutKeepsTheCapturesRecordTimesAsCaptureToolsReadThem)
{
    if (QStandardPaths::findExecutable("capinfos").isEmpty())
        GTEST_SKIP() << "capinfos is not installed";
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    };
    // Count, first and last record time, seconds since the epoch.
    const auto span = [&](const QString& path) {
        return run("capinfos", {"-T", "-r", "-c", "-a", "-e", "-S", path}).split('\t').mid(1);
    };
    // Every record's time, by the program's own reader.
    const auto times = [](const QString& path) {
        std::vector<std::int64_t> out;
        zelto::PcapLoader reader;
        EXPECT_EQ(reader.load(path.toStdString()), 0) << path.toStdString();
        reader.callback([&](const std::uint8_t*, std::uint32_t) {
            out.push_back(reader.timestamp_ns());
            return 0;
        });
        while (reader.next() >= 0) {
        }
        return out;
    };

    CoreModel& model = start(true);
    const QString path = capture("evro.pcap");
    model.openFile(path);
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    auto* clip = qobject_cast<PcapFileBufferBase*>(
        producer(stack(2368), 2368)->defaultLirvanEvroPcapTrackBuffer()->clips().value(0));
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->frameCount(), 3);

    QTemporaryDir out;
    const QString whole = out.filePath("whole.pcap"), one = out.filePath("one.pcap");
    ASSERT_TRUE(clip->cutPcap(QUrl::fromLocalFile(whole), 0, 2));
    ASSERT_TRUE(clip->cutPcap(QUrl::fromLocalFile(one), 1, 1));

    const QStringList original = span(path), all = span(whole);
    ASSERT_EQ(original.size(), 3) << original.join(' ').toStdString();
    EXPECT_NEAR(original[1].toDouble(), kStart, 1.0) << "the generator's own dates";
    EXPECT_EQ(all, original) << "count, first and last record time: " << all.join(' ').toStdString();

    const std::vector<std::int64_t> originalTimes = times(path), cutTimes = times(one);
    ASSERT_EQ(cutTimes.size(), 225u) << "one rotation";
    const auto at = std::find(originalTimes.begin(), originalTimes.end(), cutTimes.front());
    ASSERT_TRUE(at != originalTimes.begin() && std::size_t(originalTimes.end() - at) >= cutTimes.size());
    EXPECT_TRUE(std::equal(cutTimes.begin(), cutTimes.end(), at)) << "a run of the original's record times";
    const QStringList oneSpan = span(one);
    ASSERT_EQ(oneSpan.size(), 3) << oneSpan.join(' ').toStdString();
    EXPECT_EQ(oneSpan[0], "225");
    EXPECT_NEAR(oneSpan[1].toDouble(), double(cutTimes.front()) * 1e-9, 1e-6);
    EXPECT_NEAR(oneSpan[2].toDouble(), double(cutTimes.back()) * 1e-9, 1e-6);
}
