// The real LirvanEvro stack on generated captures: the point table follows
// the drawn frame, and cuts by frames and by time reopen with the same
// frames and read back with tshark.
#include "evro_stack_fixture.h"

#include <default/default_pcap_file_loader.h>
#include <default/default_registration.h>
#include <default/family/file_clip.h>

#include <Core/category.h>
#include <Core/registration.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace evrotest;

namespace {

constexpr double kStart = 1614834367.0;

int tsharkCount(const QString& path)
{
    QProcess t;
    t.start("tshark", {"-r", path, "-T", "fields", "-e", "udp.dstport"});
    EXPECT_TRUE(t.waitForFinished(60000));
    EXPECT_EQ(t.exitCode(), 0) << t.readAllStandardError().toStdString();
    const QList<QByteArray> lines = t.readAllStandardOutput().split('\n');
    int n = 0;
    for (const QByteArray& l : lines)
        if (!l.isEmpty()) {
            EXPECT_EQ(l, "2368");
            ++n;
        }
    return n;
}

class EvroStackTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        clearDataFolder();
        registerDefaultPlugin();
        path = dir.filePath("evro.pcap");
        ASSERT_TRUE(generateCapture(path, {"--rotations", "3"}));
    }
    void TearDown() override { clearDataFolder(); }

    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST_F(EvroStackTables, TheTableHoldsExactlyTheDrawnPointsOfTheFrame)
{
    OpenedCapture c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    auto* model = qobject_cast<SpreadSheetModel*>(frb->spreadSheetModel());
    frb->setSpreadSheetEnabled(true);
    model->setAllDisplayed(true);
    c.step(kStart + 0.15);
    const std::vector<PointXYZIJ> drawn = c.drawn();
    ASSERT_GT(drawn.size(), 1000u);
    ASSERT_EQ(model->rowCount(), int(drawn.size()));
    // Unsorted rows are in storage order, like the drawn vertices.
    for (int r = 0; r < model->rowCount(); r += 97) {
        EXPECT_NEAR(cell(model, r, 7).toDouble(), drawn[std::size_t(r)].x, 1e-5) << r;
        EXPECT_NEAR(cell(model, r, 9).toDouble(), drawn[std::size_t(r)].z, 1e-5) << r;
    }
    // Sorted by the timestamp column, decreasing.
    model->setSort(6, -1);
    c.step(kStart + 0.15);
    ASSERT_EQ(model->rowCount(), int(drawn.size()));
    for (int r = 1; r < model->rowCount(); ++r)
        ASSERT_GE(cell(model, r - 1, 6).toUInt(), cell(model, r, 6).toUInt()) << r;
}

TEST_F(EvroStackTables, CutsByFramesAndByTimeReopenWithTheSameFrames)
{
    OpenedCapture c(path);
    ASSERT_TRUE(c.clip);
    ASSERT_EQ(c.clip->frameCount(), 3);
    std::vector<PointXYZIJ> frames[3];
    for (int f = 1; f < 3; ++f) {
        c.step(c.clip->getFrameStartSeconds(f) + 0.001);
        frames[f] = c.drawn();
        ASSERT_GT(frames[f].size(), 1000u);
    }
    const auto same = [](const std::vector<PointXYZIJ>& a, const std::vector<PointXYZIJ>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a[k].x, b[k].x) << k;
            ASSERT_EQ(a[k].y, b[k].y) << k;
            ASSERT_EQ(a[k].z, b[k].z) << k;
        }
    };

    // Frame 1 alone: one rotation, so one frame start; played by time from
    // its first packet to its last.
    const QString byFrames = dir.filePath("frames.pcap");
    ASSERT_TRUE(c.clip->cutPcap(QUrl::fromLocalFile(byFrames), 1, 1));
    EXPECT_EQ(tsharkCount(byFrames), 225);
    {
        OpenedCapture reopened(byFrames);
        ASSERT_TRUE(reopened.clip);
        EXPECT_EQ(reopened.clip->frameCount(), 1);
        reopened.parser->frameRenderBuffer()->setplayByFrame(false);
        reopened.stepAt(reopened.clip->begin());
        reopened.stepAt(reopened.clip->end());
        same(reopened.drawn(), frames[1]);
    }

    // By time, as the track body passes it (milliseconds, UTC): from the
    // start of frame 1 to the end of the capture.
    const auto text = [](double s) {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(s * 1000)), Qt::UTC)
            .toString("yyyy-MM-dd hh:mm:ss.zzz");
    };
    const QString byTime = dir.filePath("time.pcap");
    ASSERT_TRUE(c.clip->cutPcap(QUrl::fromLocalFile(byTime), text(c.clip->getFrameStartSeconds(1)),
                                text(c.clip->endSeconds() + 0.001)));
    EXPECT_EQ(tsharkCount(byTime), 450);
    {
        OpenedCapture reopened(byTime);
        ASSERT_TRUE(reopened.clip);
        ASSERT_EQ(reopened.clip->frameCount(), 2);
        reopened.step(reopened.clip->getFrameStartSeconds(0) + 0.001);
        same(reopened.drawn(), frames[1]);
    }

    // Refused ranges write nothing.
    EXPECT_FALSE(c.clip->cutPcap(QUrl::fromLocalFile(dir.filePath("bad.pcap")), 2, 1));
    EXPECT_FALSE(c.clip->cutPcap(QUrl::fromLocalFile(dir.filePath("bad.pcap")), 3, 3));
    EXPECT_FALSE(QFile::exists(dir.filePath("bad.pcap")));
}
