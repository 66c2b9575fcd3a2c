// The point-cloud folder stack as the program builds it: a folder (or a
// .ply file's folder) handed to the router, scanned by the stack's loader,
// and played frame by frame in time order.
#include "../../libzelto/ply/ply_files.h"

#include <default/default_pcd_file_loader.h>
#include <default/default_pcd_folder_router.h>
#include <default/default_pcd_parser.h>
#include <default/default_pcd_producer.h>

#include <Core/category.h>
#include <Core/registration.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelto;
using namespace zelto::nimbulo;
namespace P = zelto::ply;
namespace PT = zelto::ply::testing;

namespace {

void registerPcdStack()
{
    Registration::classes.clear();
    Registration::categories.clear();
    for (const QMetaObject* mo : {&DefaultPcdFolderRouter::staticMetaObject, &DefaultPcdFileLoader::staticMetaObject,
                                  &DefaultPcdProducer::staticMetaObject, &DefaultPcdParser::staticMetaObject})
        Registration::regist(QString::fromLatin1(mo->className()), mo);
    const QJsonObject file{
        {"namespace", "zelto::nimbulo::"},
        {"categories",
         QJsonArray{QJsonObject{{"DefaultPcdFolderCategory",
                                 QJsonObject{{"init", true}, {"functors", QJsonArray{"DefaultPcdFolderRouter"}}}}},
                    QJsonObject{{"DefaultPcdCategory",
                                 QJsonObject{{"functors", QJsonArray{"DefaultPcdProducer", "DefaultPcdParser"}}}}}}}};
    const auto categories = Category::loadCategories(file);
    for (auto it = categories.begin(); it != categories.end(); ++it)
        Registration::regist(it.key(), it.value());
}

// `n` points, the i-th at (i + offset, 1, -0.5) with intensity i % 256.
std::vector<PT::Point> points(int n, double offset = 0)
{
    std::vector<PT::Point> out;
    for (int i = 0; i < n; ++i)
        out.push_back({i + offset, 1.0, -0.5, double(i % 256)});
    return out;
}

class PcdStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        registerPcdStack();
        top_ = makeSharedObject(new Category::Instance);
        top_->load(Registration::categories["DefaultPcdFolderCategory"], 0);
        router_ = qobject_cast<DefaultPcdFolderRouter*>(top_->functors.first().data());
        ASSERT_TRUE(router_);
    }
    void TearDown() override
    {
        top_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void write(const QString& name, const PT::Shape& shape, const std::vector<PT::Point>& pts)
    {
        ASSERT_TRUE(PT::writeFile(dir_.filePath(name).toStdString(), PT::plyBytes(shape, pts)));
    }

    // Opens a path as the program does and runs the loader that took it;
    // false when nothing took it.
    bool open(const QString& path)
    {
        QSharedPointer<FileSource> source = router_->inputFileToggle()->newFileSource();
        source->path = path;
        source->isDir = QFileInfo(path).isDir();
        source->playing = makeSharedFlag(false);
        router_->run();
        auto* loader = qobject_cast<DefaultPcdFileLoader*>(source->parent());
        if (!loader)
            return false;
        source->setStopped(false);
        loader->run();
        source->setStopped(true);
        loader_ = loader;
        Category::Instance* stack = top_->subCategories.value("DefaultPcdCategory0").data();
        const auto node = [stack](const QMetaObject& meta) {
            return stack->functors.value(QLatin1String(meta.className()) + "0").data();
        };
        producer_ = qobject_cast<DefaultPcdProducer*>(node(DefaultPcdProducer::staticMetaObject));
        parser_ = qobject_cast<DefaultPcdParser*>(node(DefaultPcdParser::staticMetaObject));
        return producer_ && parser_;
    }

    // One timeline step at the cursor; the drawn points.
    long step(double seconds)
    {
        producer_->timeCursorToggle()->setTimeCursor(toTime(seconds));
        producer_->run();
        parser_->run();
        return drawn();
    }
    long drawn()
    {
        const QByteArray bytes = parser_->frameRenderBuffer()->vertex();
        const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
        long n = 0;
        for (int k = 0; k < bytes.size() / int(sizeof(PointXYZIJ)); ++k)
            n += v[k].i >= 0.0f;
        return n;
    }
    // The first drawn vertex's x (the files' points differ by it).
    float firstX()
    {
        const QByteArray bytes = parser_->frameRenderBuffer()->vertex();
        return reinterpret_cast<const PointXYZIJ*>(bytes.constData())[0].x;
    }

    QTemporaryDir dir_;
    QSharedPointer<Category::Instance> top_;
    DefaultPcdFolderRouter* router_ = nullptr;
    DefaultPcdFileLoader* loader_ = nullptr;
    DefaultPcdProducer* producer_ = nullptr;
    DefaultPcdParser* parser_ = nullptr;
};

} // namespace

// What the router takes: a folder, or a .ply file for its folder.
TEST_F(PcdStack, TheRouterTakesFoldersAndPlyFiles)
{
    write("1.ply", {}, points(3));
    QFile(dir_.filePath("notes.txt")).open(QIODevice::WriteOnly);
    EXPECT_EQ(DefaultPcdFolderRouter::folderOf(dir_.path()), QDir(dir_.path()).absolutePath());
    EXPECT_EQ(DefaultPcdFolderRouter::folderOf(dir_.filePath("1.ply")), QDir(dir_.path()).absolutePath());
    EXPECT_EQ(DefaultPcdFolderRouter::folderOf(dir_.filePath("notes.txt")), QString());
    EXPECT_EQ(DefaultPcdFolderRouter::folderOf(dir_.filePath("missing.ply")), QString());
    EXPECT_EQ(router_->inputFileToggle()->exts(), QList<QString>{"ply"});

    ASSERT_TRUE(open(dir_.filePath("1.ply")));
    EXPECT_EQ(loader_->fileSource()->path, QDir(dir_.path()).absolutePath());
    EXPECT_EQ(loader_->clip()->frameCount(), 1);
    EXPECT_EQ(producer_->track()->clips().size(), 1);
    EXPECT_EQ(producer_->track()->lidarName(), "PLY");
    EXPECT_EQ(producer_->track()->source(), "DefaultTrackPointXYZI.qml");
    EXPECT_EQ(parser_->frameRenderBuffer()->source(), "Ply.qml");
    EXPECT_EQ(step(1.0), 3) << "a single-frame folder plays its frame";

    QSharedPointer<FileSource> other = router_->inputFileToggle()->newFileSource();
    other->path = dir_.filePath("notes.txt");
    router_->run();
    EXPECT_EQ(other->parent(), router_->inputFileToggle()) << "not taken";
}

// Files in every format play in time order (9 before 10, 101 before
// 101.5), whatever order their names sort in; a smaller frame after a
// larger one shows only its own points.
TEST_F(PcdStack, FramesPlayInTimeOrderInEveryFormat)
{
    PT::Shape ascii, le, be, dbl;
    ascii.format = P::Format::Ascii;
    be.format = P::Format::BinaryBigEndian;
    dbl.coordinate = P::Scalar::Float64;
    dbl.intensity = P::Scalar::None;
    dbl.facesAfter = true;
    le.intensity = P::Scalar::UInt16;
    le.listInVertex = true;
    write("9.ply", ascii, points(50, 900));
    write("10.ply", be, points(7, 1000));
    write("101.ply", le, points(300, 10100));
    write("101.5.ply", dbl, points(2, 10150));
    ASSERT_TRUE(open(dir_.path()));
    DefaultPcdFileBuffer& clip = *loader_->clip();
    EXPECT_EQ(clip.frameCount(), 4);
    EXPECT_EQ(clip.begin(), toTime(9.0));
    EXPECT_EQ(clip.end(), toTime(101.5));
    struct Case {
        double cursor;
        long drawn;
        float x;
        int frame;
    };
    const Case cases[] = {
        {9.0, 50, 900, 0},    {9.9, 50, 900, 0},  {10.0, 7, 1000, 1}, {100.0, 7, 1000, 1},
        {101.2, 300, 10100, 2}, {101.5, 2, 10150, 3}, {9.5, 50, 900, 0}, {8.0, 50, 900, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        EXPECT_EQ(step(c.cursor), c.drawn);
        EXPECT_EQ(firstX(), c.x);
        EXPECT_EQ(clip.frameID(), c.frame);
    }
    EXPECT_DOUBLE_EQ(clip.getFrameStartSeconds(3), 101.5);
    EXPECT_EQ(clip.findFrameID(200.0), 0) << "no frame reads as frame 0";
    EXPECT_EQ(producer_->packetBuffer()->size(), 0u);
}

// The grid a frame file fills holds the cells the largest frame so far
// needed, not the whole grid: the view is handed (and the rings touch)
// only those, and a smaller frame after a larger one draws just its own.
TEST_F(PcdStack, TheGridHoldsTheCellsOfTheLargestFrameSoFar)
{
    write("1.ply", {}, points(300, 100));
    write("2.ply", {}, points(5000, 200));
    write("3.ply", {}, points(7, 300));
    ASSERT_TRUE(open(dir_.path()));
    auto* frb = parser_->frameRenderBuffer();
    const auto handed = [&] { return long(frb->vertex().size() / int(sizeof(PointXYZIJ))); };
    constexpr long kGrid = long(PcdTraits::kCells);
    EXPECT_EQ(step(1.0), 300);
    const long small = handed();
    EXPECT_GE(small, 300);
    EXPECT_LT(small, 2000);
    EXPECT_EQ(step(2.0), 5000);
    EXPECT_EQ(firstX(), 200);
    const long large = handed();
    EXPECT_GE(large, 5000);
    EXPECT_LT(large, 10000) << "the whole grid is " << kGrid;
    EXPECT_EQ(frb->primitiveCount(), large);
    EXPECT_EQ(step(3.0), 7) << "the cells past the smaller frame are emptied";
    EXPECT_EQ(firstX(), 300);
    EXPECT_EQ(handed(), large) << "kept, not laid out again";
    EXPECT_EQ(step(1.0), 300);
}

// A paused cursor's ticks hand the same file: it is read once. A drawing
// setting or a change of the file reads it again.
TEST_F(PcdStack, APausedFrameIsNotReadAgain)
{
    write("5.ply", {}, points(10));
    ASSERT_TRUE(open(dir_.path()));
    QSignalSpy drawnSignals(parser_->frameRenderBuffer(), &PcapFrameRenderBufferBase::vertexChanged);
    for (int tick = 0; tick < 5; ++tick)
        EXPECT_EQ(step(5.0), 10);
    EXPECT_EQ(drawnSignals.count(), 1);
    parser_->frameRenderBuffer()->setColorMode(6);
    step(5.0);
    EXPECT_EQ(drawnSignals.count(), 2) << "a new colour mode redraws";
    QThread::msleep(20);
    write("5.ply", {}, points(4));
    EXPECT_EQ(step(5.0), 4) << "the file changed on disk";
    EXPECT_EQ(drawnSignals.count(), 3);
}

// Bad, huge and truncated files never end the program: each is reported
// in the status line, and draws what it holds.
TEST_F(PcdStack, BadFilesAreReportedAndDrawWhatTheyHold)
{
    write("1.ply", {}, points(20));
    {
        const std::string cut = PT::plyBytes({}, points(10));
        ASSERT_TRUE(PT::writeFile(dir_.filePath("2.ply").toStdString(), cut.substr(0, cut.size() - 20)));
    }
    ASSERT_TRUE(PT::writeFile(dir_.filePath("3.ply").toStdString(), "this is no PLY file\n"));
    write("4.ply", {}, points(int(PcdTraits::kCells) + 5, 0));
    {
        std::vector<PT::Point> nan = points(3);
        nan[1].x = std::nan("");
        write("5.ply", {}, nan);
    }
    ASSERT_TRUE(open(dir_.path()));
    DefaultPcdFrameRenderBuffer& frb = *parser_->frameRenderBuffer();
    struct Case {
        double cursor;
        long drawn;
        const char* status;
    };
    const Case cases[] = {
        {1.0, 20, ""},
        {2.0, 8, "ends after 8 of 10 vertices"},
        {3.0, 0, "not a PLY file"},
        {4.0, long(PcdTraits::kCells), "holds 1024005 vertices; the first 1024000 are shown"},
        {5.0, 2, ""},
        {1.0, 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        EXPECT_EQ(step(c.cursor), c.drawn);
        EXPECT_EQ(frb.status(), QString::fromLatin1(c.status));
    }
}

// The stubs of a folder stack say that they did nothing.
TEST_F(PcdStack, CutsAndCalibrationReportNothingDone)
{
    write("1.ply", {}, points(2));
    ASSERT_TRUE(open(dir_.path()));
    DefaultPcdFrameRenderBuffer& frb = *parser_->frameRenderBuffer();
    const QUrl out = QUrl::fromLocalFile(dir_.filePath("out.csv"));
    EXPECT_FALSE(frb.importCorrectionsFile(out));
    EXPECT_FALSE(frb.exportCorrectionsFile(out));
    EXPECT_FALSE(frb.importFiretimesFile(out));
    EXPECT_FALSE(frb.exportFiretimesFile(out));
    EXPECT_TRUE(frb.lastFailure().contains("nothing was done")) << frb.lastFailure().toStdString();
    EXPECT_FALSE(loader_->clip()->cutPcap(QUrl::fromLocalFile(dir_.filePath("cut.pcap")), 0, 0));
    EXPECT_FALSE(loader_->clip()->cutPcap(QUrl::fromLocalFile(dir_.filePath("cut.pcap")), "a", "b"));
    EXPECT_FALSE(QFile::exists(dir_.filePath("cut.pcap")));
    EXPECT_FALSE(QFile::exists(dir_.filePath("out.csv")));
}

// The PCD export of a frame, read by PCL's pcl_pcd2ply, holds the same
// points; and the PLY files PCL writes (ASCII and binary) read back with
// the same coordinates through our reader.
TEST_F(PcdStack, ThePcdExportIsReadByPcl)
{
    std::vector<PT::Point> pts = {{1, 2, 3, 10}, {0.5, 0, -1.25, 0}, {100000, 0, 0, 255}, {1000000, 0, 0.1, 7}};
    write("1.ply", {}, pts);
    ASSERT_TRUE(open(dir_.path()));
    ASSERT_EQ(step(1.0), 4);
    const QString pcd = dir_.filePath("frame.pcd");
    ASSERT_TRUE(parser_->frameRenderBuffer()->capture2PCD(QUrl::fromLocalFile(pcd)));
    QFile f(pcd);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("POINTS 4\nDATA ascii\n1, 2, 3, 10\n0.5, 0, -1.25, 0\n100000, 0, 0, 255\n1e+06, 0, 0.1, 7\n"))
        << text.toStdString();
    for (const char* format : {"0", "1"}) {
        SCOPED_TRACE(format);
        const QString ply = dir_.filePath(QStringLiteral("pcl%1.ply").arg(format));
        QProcess p;
        p.start("pcl_pcd2ply", {"-format", format, pcd, ply});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        P::Reader r;
        ASSERT_TRUE(r.open(ply.toStdString())) << r.fault();
        ASSERT_EQ(r.vertexCount(), 4u);
        std::vector<P::Vertex> got(4);
        ASSERT_EQ(r.read(got.data(), 4), 4u) << r.fault();
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(got[i].x, float(pts[i].x)) << i;
            EXPECT_FLOAT_EQ(got[i].y, float(pts[i].y)) << i;
            EXPECT_FLOAT_EQ(got[i].z, float(pts[i].z)) << i;
            EXPECT_EQ(got[i].intensity, pts[i].intensity) << i;
        }
    }
}
