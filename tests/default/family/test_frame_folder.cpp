// A file loader over a folder of frame files: which files become frames and
// in what order, and which frame a time finds.
#include "test_stack_stores.h"

#include <default/family/stack_list.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::nimbulo;

static_assert(checkDescriptor<TestFolderDescriptor>(), "a folder stack needs no packets");

namespace {

struct Folder {
    QTemporaryDir dir;
    explicit Folder(const QStringList& files)
    {
        for (const QString& name : files) {
            if (name.endsWith('/')) {
                QDir(dir.path()).mkdir(name.chopped(1));
                continue;
            }
            QFile f(dir.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
};

// A loader with a source on the folder, scanned once.
struct Scanned {
    TestFolderLoader loader;
    explicit Scanned(const QString& path, bool scan = true)
    {
        QSharedPointer<FileSource> source(new FileSource);
        source->path = path;
        source->isDir = true;
        loader.swapFileSource(source);
        if (scan)
            loader.run();
    }
    FrameFolderClip& clip() { return *loader.clip(); }
};

std::vector<std::pair<double, int>> entries(const QString& folder)
{
    std::vector<std::pair<double, int>> out;
    for (const FrameFile& f : listFrameFiles(folder, QStringLiteral("ply"), 1))
        out.push_back({toSeconds(f.time.time_since_epoch()), f.index});
    return out;
}

} // namespace

// Files only, visible ones, by name byte order, exactly the suffix; the
// name is the time, or the epoch when it is not a number.
TEST(FrameFolder, AFoldersFramesFollowItsFileNames)
{
    struct Case {
        QStringList files;
        std::vector<std::pair<double, int>> frames;
    };
    const Case cases[] = {
        {{"100.0.ply", "100.5.ply", "101.0.ply", "notes.txt"}, {{100.0, 1}, {100.5, 2}, {101.0, 3}}},
        {{"9.ply", "10.ply"}, {{10.0, 1}, {9.0, 2}}},
        {{"101.ply", "101.5.ply"}, {{101.5, 1}, {101.0, 2}}},
        {{"scan.PLY", "a.ply", ".7.ply", "5.ply/"}, {{0.0, 1}}},
        {{" 2.5 .ply", "1e2.ply"}, {{2.5, 1}, {100.0, 2}}},
        {{"inf.ply", "1e300.ply", "-1e300.ply", "nan.ply"}, {{0.0, 1}, {0.0, 2}, {0.0, 3}, {0.0, 4}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(' ').toStdString());
        Folder folder(c.files);
        EXPECT_EQ(entries(folder.dir.path()), c.frames);
    }
}

// The scan fills the clip and ends its running; the searches find the
// frame under a time, the last only at its own time (one less while the
// scan runs), a single frame at its time, nothing outside the interval;
// frames are in time order.
TEST(FrameFolder, ATimeFindsItsFrame)
{
    Folder folder({"100.0.ply", "100.5.ply", "101.0.ply", "notes.txt"});
    Scanned scanned(folder.dir.path());
    FrameFolderClip& clip = scanned.clip();
    EXPECT_FALSE(clip.running());
    EXPECT_EQ(clip.frameCount(), 3);
    EXPECT_EQ(clip.begin(), toTime(100.0));
    EXPECT_EQ(clip.end(), toTime(101.0));
    struct Case {
        double seconds;
        int frame;
        const char* file;
    };
    const Case cases[] = {
        {100.2, 0, "100.0.ply"}, {100.5, 1, "100.5.ply"}, {101.0, 2, "101.0.ply"},
        {101.1, -1, nullptr},    {99.9, -1, nullptr},
    };
    QSignalSpy changed(&clip, &FrameFolderClip::frameIDChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clip.findFrameID(toTime(c.seconds)), c.frame);
        const QString path = clip.findFramePath(toTime(c.seconds));
        EXPECT_EQ(path, c.file ? folder.dir.filePath(c.file) : QString());
        if (c.frame >= 0) {
            EXPECT_EQ(clip.frameID(), c.frame);
        }
    }
    EXPECT_EQ(changed.count(), 3) << "every hit, none for a miss";
    clip.setRunning(true);
    EXPECT_EQ(clip.findFrameID(toTime(101.0)), 1) << "the scan still running";

    Folder one({"42.ply"});
    Scanned single(one.dir.path());
    EXPECT_EQ(single.clip().findFrameID(toTime(42.0)), 0);

    // Names that sort otherwise than their times still play in time order.
    for (const QStringList& files : {QStringList{"9.ply", "10.ply"}, QStringList{"101.ply", "101.5.ply"}}) {
        SCOPED_TRACE(files.join(' ').toStdString());
        Folder unsorted(files);
        Scanned sorted(unsorted.dir.path());
        const double first = files[0].chopped(4).toDouble(), second = files[1].chopped(4).toDouble();
        EXPECT_EQ(sorted.clip().begin(), toTime(first));
        EXPECT_EQ(sorted.clip().end(), toTime(second));
        EXPECT_EQ(sorted.clip().findFrameID(toTime(first)), 0);
        EXPECT_EQ(sorted.clip().findFrameID(toTime((first + second) / 2)), 0);
        EXPECT_EQ(sorted.clip().findFrameID(toTime(second)), 1);
        EXPECT_EQ(sorted.clip().findFramePath(toTime(second)), unsorted.dir.filePath(files[1]));
        EXPECT_EQ(sorted.clip().frameTime(1), toTime(second));
        EXPECT_EQ(sorted.clip().frameTime(2), Time{});
    }
}

// A missing folder leaves the clip empty and still running; a second scan
// appends with the numbers counting on.
TEST(FrameFolder, AMissingFolderLeavesTheClipAndARescanAppends)
{
    Scanned missing(QStringLiteral("/nonexistent-folder/of/frames"));
    EXPECT_EQ(missing.clip().frameCount(), 0);
    EXPECT_TRUE(missing.loader.fileSource()->running.load());
    EXPECT_EQ(missing.loader.fileClip(), nullptr) << "no capture clip";

    Folder folder({"1.ply", "2.ply"});
    Scanned scanned(folder.dir.path());
    scanned.loader.fileSource()->running.store(true);
    scanned.loader.run();
    EXPECT_EQ(scanned.clip().frameCount(), 4);
    EXPECT_EQ(scanned.clip().begin(), toTime(1.0));
    EXPECT_EQ(scanned.clip().end(), toTime(2.0));
}

// A folder stack wired by hand: the producer hands the parser the file of
// the frame under the cursor, and the parser draws exactly that file; off
// the frames, the frame drawn before stays.
TEST(FrameFolder, AFolderStackDrawsTheFileUnderTheCursor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int sizes[] = {5, 40, 12};
    const double times[] = {100.0, 100.5, 101.0};
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(writeFrameFile(dir.filePath(QString::number(times[k], 'f', 1) + ".ply"), sizes[k]));
    Scanned scanned(dir.path());
    FrameFolderProducerCore<TrackBuffer, DefaultTestModelPcapPacketBuffer> producer;
    StoreTestParser<TestFolderTraits> parser;
    producer.addSuccessor(&parser);
    producer.track()->addClip(&scanned.clip());
    auto& frb = *parser.frameRenderBuffer();
    QSignalSpy drawnSignals(&frb, &PcapFrameRenderBufferBase::vertexChanged);
    struct Case {
        double cursor;
        long drawn;
        int emitted;
    };
    const Case cases[] = {
        {100.7, 40, 1}, {100.1, 5, 1}, {101.0, 12, 1}, {99.0, 12, 0}, {100.5, 40, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        drawnSignals.clear();
        producer.timeCursorToggle()->setTimeCursor(toTime(c.cursor));
        producer.run();
        parser.run();
        EXPECT_EQ(drawnCells(frb), c.drawn);
        EXPECT_EQ(drawnSignals.count(), c.emitted);
        EXPECT_EQ(producer.packetBuffer()->size(), 0u) << "a folder stack pushes no packets";
    }
    producer.track()->removeClip(&scanned.clip());
}
