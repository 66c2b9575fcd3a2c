// The main window's Open File action and drops, with the real plug-in in
// the build tree: a drop of two captures opens both.
#include "app_fixtures.h"
#include "conformance_stacks.h"
#include "obel_adapter.h"
#include "app_paths.h"
#include "common/test_env.h"
#include "coremodel.h"
#include "mainwindow.h"
#include "scene_env.h"
#include "ui_mainwindow.h"

#include <Core/category.h>
#include <default/family/frame_render_buffer.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace zelto::nimbulo;

namespace {

// Runs the capture generator and waits up to 60 s for it. The two checks are EXPECT because ASSERT
// needs a function that returns void, so after a failed run the path still comes back and the test
// goes on with a missing or incomplete file. Entries in args follow the fixed ones, which is how a
// caller sets the port.
QString generate(const QTemporaryDir& dir, const QString& name, const QStringList& args)
{
    const QString out = dir.filePath(name);
    QProcess gen;
    gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
              QStringList{"--model", "LirvanEvro", "--out", out, "--rotations", "2"} + args);
    EXPECT_TRUE(gen.waitForFinished(60000));
    EXPECT_EQ(gen.exitCode(), 0);
    return out;
}

// Gives each test two captures that differ in their port, since the stack a capture lands in
// carries the port in its name. With one shared port the tests could not tell from the stack names
// which file was opened.
class OpenFileWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current directory belongs to the whole process, so it is kept here and put back in
        // TearDown for whichever test runs next.
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(::nimbulo::test::buildDir()));
        first_ = generate(dir_, "a.pcap", {});
        second_ = generate(dir_, "b.pcap", {"--port", "2369"});
    }
    void TearDown() override
    {
        apptest::clearInstances();
        // Plain event processing does not deliver deferred deletes outside a running event loop,
        // so they are sent by hand before the next test begins.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(previous_);
        // Drops SingleSourceMode and LastFilePath. The tests that expect single-source mode
        // without setting it depend on an earlier test's false not staying in the file.
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
    }
    // Returns once both counts are zero. Events are processed while it waits, so that work queued
    // for the GUI thread can run. After 20 s it returns without failing, which leaves the checks
    // after the call to show that something is still running.
    static void waitForThreads(CoreModel* model)
    {
        QElapsedTimer t;
        t.start();
        while ((model->timeline->liveSources() != 0 || model->startedSourceThreads() != 0) &&
               t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    }
    // Drags the paths onto the window and drops them; whether it took the drag.
    static bool dropFiles(MainWindow& window, const QStringList& paths)
    {
        // Lives on the stack because sendEvent is synchronous, and it has to outlast both events,
        // which only point to it. The drop is sent even if the drag was refused; the result speaks
        // for the drag alone.
        QMimeData urls;
        QList<QUrl> list;
        for (const QString& p : paths)
            list.append(QUrl::fromLocalFile(p));
        urls.setUrls(list);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
        return enter.isAccepted();
    }
    static QStringList stacks()
    {
        auto top = Category::Instance::category_instances().value("DefaultPcapCategory");
        // A missing start-up instance gives a one-entry list, so a comparison fails with readable
        // text and an isEmpty() check fails too, where an empty list would have passed.
        return top ? top->subCategories.keys() : QStringList{"no start-up instance"};
    }

    QTemporaryDir dir_;
    QString previous_, first_, second_;
};

} // namespace

TEST_F(OpenFileWindowTest, ADropOfTwoCapturesOpensBoth)
{
    // Must come before the window is made, as the model takes the mode from the settings. The
    // temporary QSettings writes its value out when it is destroyed at the end of this statement.
    QSettings(settingsFilePath(), QSettings::IniFormat).setValue("SingleSourceMode", false);
    MainWindow window;
    CoreModel* model = window.coreModel();
    EXPECT_FALSE(model->singleSourceMode) << "read from the settings";
    QStringList messages;
    CoreModelDialogs dialogs;
    dialogs.message = [&](const QString& t) { messages.append(t); };
    model->setDialogs(dialogs);

    EXPECT_TRUE(dropFiles(window, {first_, second_}));

    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // The stacks are expected as soon as the drop returns; the threads filling them may still be
    // running, hence the wait before the track buffers are counted.
    EXPECT_EQ(stacks(), (QStringList{"DefaultLirvanEvroPcapCategory2368", "DefaultLirvanEvroPcapCategory2369"}));
    waitForThreads(model);
    EXPECT_EQ(model->timeline->trackBuffers().size(), 2);
    EXPECT_EQ(model->runningSources.available(), 0);
    QCoreApplication::processEvents(); // the docks take the new scenes

    // Text without URLs is refused.
    QMimeData text;
    text.setText("just text");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as not accepted, so that a true result could only come from the window.
    refused.setAccepted(false);
    QCoreApplication::sendEvent(&window, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(OpenFileWindowTest, TheOpenFileActionOpensTheChosenCaptures)
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    CoreModel* model = window.coreModel();
    ASSERT_TRUE(model->singleSourceMode);
    EXPECT_TRUE(ui->openFile->isEnabled());
    QStringList filters;
    CoreModelDialogs dialogs;
    dialogs.openFiles = [&](const QString& filter, const QString&) {
        filters.append(filter);
        return QStringList{first_, second_};
    };
    model->setDialogs(dialogs);

    ui->openFile->trigger();
    // The capture loader's toggle, then the PLY folders' one.
    EXPECT_EQ(filters, QStringList{"(*.pcap );;(*.ply )"});
    // Single-source mode: each open clears the one before, the last stays.
    EXPECT_EQ(stacks(), QStringList{"DefaultLirvanEvroPcapCategory2369"});
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("LastFilePath").toString(), second_);
    waitForThreads(model);
    EXPECT_EQ(model->timeline->trackBuffers().size(), 1);
    QCoreApplication::processEvents();
}

// A folder of PLY files dropped on the window, or a .ply file chosen in
// Open File, plays its folder in the point-cloud folder stack.
TEST_F(OpenFileWindowTest, APlyFolderOrFilePlaysTheFolder)
{
    QTemporaryDir frames;
    ASSERT_TRUE(frames.isValid());
    for (const char* name : {"10.ply", "9.ply"}) {
        QFile f(frames.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The vertex count in the header has to match the rows after end_header: two vertices,
        // each with x, y and z.
        f.write("ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                "property float z\nend_header\n1 2 3\n4 5 6\n");
    }
    MainWindow window;
    CoreModel* model = window.coreModel();
    ASSERT_TRUE(model->singleSourceMode);
    QStringList messages;
    CoreModelDialogs dialogs;
    dialogs.message = [&](const QString& t) { messages.append(t); };
    dialogs.openFiles = [&](const QString&, const QString&) { return QStringList{frames.filePath("9.ply")}; };
    model->setDialogs(dialogs);
    const auto plyStacks = [] {
        auto top = Category::Instance::category_instances().value("DefaultPcdFolderCategory");
        return top ? top->subCategories.keys() : QStringList{"no start-up instance"};
    };

    EXPECT_TRUE(dropFiles(window, {frames.path()}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(plyStacks(), QStringList{"DefaultPcdCategory0"});
    waitForThreads(model);
    // Two files in the folder still make one track buffer, as the folder is played as a whole.
    ASSERT_EQ(model->timeline->trackBuffers().size(), 1);


    window.form()->openFile->trigger();
    waitForThreads(model);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // Both opens give the same stack name, so a single entry numbered 0 is what shows that the
    // second did not add to the first.
    EXPECT_EQ(plyStacks(), QStringList{"DefaultPcdCategory0"}) << "the earlier one cleared";
    EXPECT_EQ(model->timeline->trackBuffers().size(), 1);
    EXPECT_TRUE(stacks().isEmpty());
}

// The Open File action with an Obel capture of 2,928-byte datagrams (255
// lasers and every optional part) that arrived in IPv4 fragments: it is
// recognised, routed to the Obel stack of its port, and the frame under the
// cursor draws all three returns of every laser.
TEST_F(OpenFileWindowTest, TheOpenFileActionPlaysAnObelCaptureOfFragmentedDatagrams)
{
    const QString obel = dir_.filePath("obel.pcap");
    QProcess gen;
    gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
              QStringList{"--model", "Obel", "--out", obel, "--lasers", "255", "--all-parts", "--frames", "4",
                          "--packets", "8"});
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    const std::vector<conformance::Datagram> datagrams = conformance::readDatagrams(obel);
    // 4 frames of 8 packets each make 32 datagrams. Together with the size check below, this shows
    // that the fragments were joined before anything is compared.
    ASSERT_EQ(datagrams.size(), 32u);
    for (const auto& d : datagrams)
        ASSERT_EQ(d.size(), 2928u);
    const auto frames = conformance::independentFrames<ObelConformance>(datagrams);
    ASSERT_EQ(frames.size(), 4u);
    // Each of the three returns lands on the scene in this frame.
    long perReturn[3] = {0, 0, 0};
    // Counts the echoes of each return in frame 1 apart from the application's own drawing. The
    // slot modulo 3 is the return: slot 7, for example, counts for return 1.
    for (const auto& p : frames[1].packets) {
        zelto::ObelCalibration c;
        zelto::ObelStatus s;
        const auto& d = datagrams[p.datagram];
        ObelTraits::decode(c, s, d.data(), std::uint32_t(d.size()), 0, [&](int, int slot, const zelto::ObelPointInfo& q) {
            perReturn[slot % 3] += ObelTraits::isPoint(q) && q.distance > 0;
        });
    }
    // Each return could have 8 * 255 = 2040 echoes; more than 800 makes sure that none of the
    // three is nearly empty, so drawing all of them means something.
    for (long n : perReturn)
        ASSERT_GT(n, 8 * 100);
    // A return without an echo still takes its slot (at the origin).
    ASSERT_EQ(frames[1].points(), 8 * 255 * 3);

    MainWindow window;
    CoreModel* model = window.coreModel();
    QStringList messages;
    CoreModelDialogs dialogs;
    dialogs.message = [&](const QString& t) { messages.append(t); };
    dialogs.openFiles = [&](const QString&, const QString&) { return QStringList{obel}; };
    model->setDialogs(dialogs);
    window.form()->openFile->trigger();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(stacks(), QStringList{"DefaultObelPcapCategory2368"});
    waitForThreads(model);
    ASSERT_EQ(model->timeline->trackBuffers().size(), 1);
    QCoreApplication::processEvents();
    model->CategoryInstanceChange();
    ASSERT_EQ(model->renderBuffers.size(), 1);
    auto* frb = qobject_cast<PcapFrameRenderBufferBase*>(model->renderBuffers.first());
    ASSERT_TRUE(frb);
    EXPECT_EQ(frb->source(), "Obel.qml");

    model->timeline->updateTimeInterval();
    // Halfway between the starts of frames 1 and 2, so the cursor is well inside frame 1 and
    // rounding to double seconds cannot move it into a neighbour. Starts at 0.1 s and 0.2 s would
    // give 0.15 s.
    const auto mid = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    model->timeline->setCursorSeconds(
        std::chrono::duration<double>(mid.time_since_epoch()).count());
    QElapsedTimer t;
    t.start();
    long drawn = 0;
    // The vertices may arrive only after some events have run, so this polls until the count is
    // exact. On a timeout the last count seen is kept and reported by the check below.
    while (t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drawn = long(conformance::drawnVertices(frb->vertex()).size());
        if (drawn == frames[1].points())
            break;
        QThread::msleep(2);
    }
    EXPECT_EQ(drawn, frames[1].points());
    // 3 returns of 255 lasers are 765 points a packet, and 8 such packets give the 6120 points of
    // the frame.
    EXPECT_EQ(frb->pointsPerPacket(), 3 * 255);
    EXPECT_EQ(model->timeline->trackBuffers().first()->property("lidarName").toString(), "Obel255");
}
