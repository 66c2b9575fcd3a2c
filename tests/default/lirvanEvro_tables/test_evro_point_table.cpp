// The point table (rows, formats, sort, selection, saved column order), the
// per-frame points CSV, the points-export switch, the monitor view and the
// PCD capture, over frames whose every point is known.
#include "evro_fixture.h"

#include "common/test_env.h"

#include <default/family/pcd.h>

#include <Core/source.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace evrotest;

namespace {

// A file that cannot be opened gives an empty array instead of a failure, so the problem shows in
// the caller's comparison of the content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two packets of two lasers and one block: four points, one of them (0.8 m
// on channel 1 of the second packet) close to the sensor.
std::vector<EvroDatagram> smallFrame()
{
    // Raw distances count in steps of 4 mm: 1000 and 500 are listed as 4.0000 and 2.0000 m, 200
    // and 3000 as 0.8000 and 12.0000 m. The sort and selection checks rely on these four values
    // being different.
    EvroDatagram a, b;
    a.azimuths = {9000};
    a.returns = {{1000, 50}, {500, 7}};
    a.micros = 100;
    b.azimuths = {27050};
    b.returns = {{200, 90}, {3000, 255}};
    b.micros = 2100;
    return {a, b};
}

class EvroTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Cleared before the frame is built, so that the new frame cannot pick up files an earlier
        // test left there.
        clearDataFolder();
        frame = std::make_unique<EvroFrame>();
        frb = frame->frb;
        model = qobject_cast<SpreadSheetModel*>(frb->spreadSheetModel());
        ASSERT_TRUE(model);
    }
    void TearDown() override { clearDataFolder(); }

    // Counts the vertices whose i is not negative; a slot with a negative i is in the buffer but
    // is no drawn point. The bytes stay in a local because the vertex pointer looks into their
    // storage.
    int drawn()
    {
        const QByteArray bytes = frb->vertex();
        const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
        int n = 0;
        for (int i = 0; i < bytes.size() / int(sizeof(PointXYZIJ)); ++i)
            n += v[i].i >= 0;
        return n;
    }

    // Members are destroyed in reverse order, so the frame goes before the folder. frb and model
    // are plain pointers taken from the frame and must not be used once it is reset.
    QTemporaryDir dir;
    std::unique_ptr<EvroFrame> frame;
    DefaultLirvanEvroPcapFrameRenderBuffer* frb = nullptr;
    SpreadSheetModel* model = nullptr;
};

} // namespace

TEST_F(EvroTables, TheTableListsTheDrawnPointsAndItsCsvMatchesTheGoldenFile)
{
    frb->setSpreadSheetEnabled(true);
    model->setAllDisplayed(true);
    // Attached after the two setters, so the count of one below covers the run alone.
    QSignalSpy changed(frb, &PcapFrameRenderBufferBase::spreadSheetModelChanged);
    frame->run(smallFrame());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->columnCount(), 10);
    EXPECT_EQ(model->rowCount(), drawn());
    EXPECT_EQ(model->rowCount(), 4);
    const QString csv = dir.filePath("table.csv");
    ASSERT_TRUE(model->exportPointsInformation(csv));
    EXPECT_EQ(readAll(csv),
              readAll(::nimbulo::test::sourceDir() + "/tests/default/lirvanEvro_tables/golden_small_frame.csv"));

    // Sorted by distance, increasing, then decreasing.
    model->setSort(2, 1);
    frame->run(smallFrame());
    QStringList distances;
    for (int r = 0; r < model->rowCount(); ++r)
        distances << cell(model, r, 2);
    // The order proves a comparison by number: sorted as text, "12.0000" would come before
    // "2.0000".
    EXPECT_EQ(distances, (QStringList{"0.8000", "2.0000", "4.0000", "12.0000"}));
    model->setSort(2, -1);
    frame->run(smallFrame());
    EXPECT_EQ(cell(model, 0, 2), "12.0000");
    EXPECT_EQ(cell(model, 3, 2), "0.8000");
    // Sorting by column 2 leaves column 3 marked as unsorted, which getSort reports as 0.
    EXPECT_EQ(model->getSort(3), 0);
}

TEST_F(EvroTables, WithoutAllDisplayedOnlyTheSelectionBoxListsPoints)
{
    frb->setSpreadSheetEnabled(true);
    frame->run(smallFrame());
    EXPECT_EQ(model->rowCount(), 0) << "nothing selected, not all displayed";

    QMatrix4x4 identity;
    // With the identity the box takes in the point at 0.8 m and none of those at 2, 4 and 12 m.
    frb->setSelectionMatrix(identity);
    frb->setSelectEnabled(true);
    frame->run(smallFrame());
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(model, 0, 2), "0.8000");
    const QByteArray bytes = frb->vertex();
    const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
    int marked = 0;
    // A selected vertex carries exactly 2 in i. The value is assigned, not computed, so comparing
    // floats for equality works, and drawn() would still count the vertex.
    for (int i = 0; i < bytes.size() / int(sizeof(PointXYZIJ)); ++i)
        marked += v[i].i == 2.0f;
    EXPECT_EQ(marked, 1);

    // Off: the table empties; the marked vertex keeps its mark until the
    // next run recolours the rings.
    frb->setSelectEnabled(false);
    // No run comes between the switch and this check: changing the selection refreshes the rows
    // from the frame already held.
    EXPECT_EQ(model->rowCount(), 0);
    const QString pcd = dir.filePath("none.pcd");
    frb->setSelectEnabled(true);
    // The matrix takes points into the box, so a larger scale means a smaller box. Multiplying the
    // axes by 100 puts even the 0.8 m point outside.
    frb->setSelectionMatrix(QMatrix4x4(100.0f, 0, 0, 0, 0, 100.0f, 0, 0, 0, 0, 100.0f, 0, 0, 0, 0, 0.01f));
    EXPECT_EQ(model->rowCount(), 0) << "box far too small";
    // The capture follows the selection: four points were drawn, but the box holds none, so the
    // file has a header and no data.
    ASSERT_TRUE(frb->capture2PCD(QUrl::fromLocalFile(pcd)));
    EXPECT_TRUE(readAll(pcd).endsWith("POINTS 0\nDATA ascii\n"));
}

TEST_F(EvroTables, ThePerFrameExportWritesOneCsvPerFrameAndTheSwitchRestoresTheFlags)
{
    // Set to the opposite of what the export forces, so that the restore at the end can be told
    // from a flag merely left on.
    frb->setplayByFrame(false);
    frb->setPointsInfoExport(true, QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(frb->spreadSheetEnabled());
    EXPECT_TRUE(frb->playByFrame());
    // Playing does not throttle the table while exporting.
    SharedFlag playing = makeSharedFlag(true);
    frb->setPlaying(playing);
    QSignalSpy changed(frb, &PcapFrameRenderBufferBase::spreadSheetModelChanged);
    frame->run(smallFrame(), 1614834367000000);
    // This batch starts 100000 us after the first, which moves the milliseconds in the file name
    // from 001 to 101.
    frame->run(smallFrame(), 1614834367100000);
    EXPECT_EQ(changed.count(), 2);
    const QStringList files = QDir(dir.path()).entryList({"points_info_*.csv"}, QDir::Files, QDir::Name);
    // The newest packet of each batch is 1 ms after its first.
    EXPECT_EQ(files, (QStringList{"points_info_20210304_050607_001.csv", "points_info_20210304_050607_101.csv"}));
    // Five line ends are the header and four points. value(0) gives an empty name when no file was
    // written, so the check fails instead of indexing out of range.
    EXPECT_EQ(readAll(dir.filePath(files.value(0))).count('\n'), 5);

    frb->setPointsInfoExport(false, QUrl());
    EXPECT_FALSE(frb->spreadSheetEnabled());
    EXPECT_FALSE(frb->playByFrame());
    EXPECT_FALSE(frb->pointsInfoExport());
}

TEST_F(EvroTables, EachBufferRestoresItsOwnFlagsAfterTheExport)
{
    EvroFrame other;
    frb->setSpreadSheetEnabled(true);
    frb->setplayByFrame(false);
    other.frb->setSpreadSheetEnabled(false);
    other.frb->setplayByFrame(true);
    // The two exports overlap on purpose. If the saved flags were shared, the second switch-on
    // would overwrite the first pair (true, false) with (false, true), and frb would come back
    // with the wrong values.
    frb->setPointsInfoExport(true, QUrl::fromLocalFile(dir.path()));
    other.frb->setPointsInfoExport(true, QUrl::fromLocalFile(dir.path()));
    frb->setPointsInfoExport(false, QUrl());
    other.frb->setPointsInfoExport(false, QUrl());
    EXPECT_TRUE(frb->spreadSheetEnabled());
    EXPECT_FALSE(frb->playByFrame());
    EXPECT_FALSE(other.frb->spreadSheetEnabled());
    EXPECT_TRUE(other.frb->playByFrame());

    // Switching it off without having switched it on: both flags off.
    EvroFrame third;
    third.frb->setSpreadSheetEnabled(true);
    third.frb->setPointsInfoExport(false, QUrl());
    EXPECT_FALSE(third.frb->spreadSheetEnabled());
    EXPECT_FALSE(third.frb->playByFrame());
}

TEST_F(EvroTables, TheSavedColumnOrderSurvivesARestart)
{
    const QStringList initial{"Ch", "AziCorr(deg)", "Dist(m)", "Rfl", "Azi(deg)",
                              "Ele(deg)", "t(us)", "x(m)", "y(m)", "z(m)"};
    ASSERT_EQ(model->columnNames(), initial);
    // After both swaps the order is Dist, z, Ch, Rfl, Azi, Ele, t, x, y, AziCorr, which is why the
    // distance is later read from column 0 and the channel from column 2.
    model->swap(0, 2);
    model->swap(9, 1);
    ASSERT_TRUE(model->saveCurrentColumnNames());
    const QStringList saved = model->columnNames();
    // Ends the first session; frb and model dangle from here on, so the rest works on the
    // restarted frame and the copied names.
    frame.reset();
    EvroFrame restarted;
    auto* again = qobject_cast<SpreadSheetModel*>(restarted.frb->spreadSheetModel());
    EXPECT_EQ(again->columnNames(), saved);
    // The cells follow their columns.
    again->setAllDisplayed(true);
    restarted.frb->setSpreadSheetEnabled(true);
    restarted.run(smallFrame());
    EXPECT_EQ(cell(again, 0, 0), "4.0000");
    EXPECT_EQ(cell(again, 0, 2), "1");
    // Removes every key, so the changed column order does not reach the tests that run after this
    // one.
    QSettings(settingsFilePath(), QSettings::IniFormat).clear();
}

TEST_F(EvroTables, MonitorRowsFromTheStatusTails)
{
    frb->setMonitorViewEnabled(true);
    std::vector<EvroDatagram> batch;
    const auto tail = [&](Monitor up, Monitor down, Monitor error) {
        EvroDatagram d;
        // Each datagram carries one value and id for each of the three tables, so a table fills up
        // over several packets.
        d.monitor[0] = up, d.monitor[1] = down, d.monitor[2] = error;
        batch.push_back(d);
    };
    // "Top_SW" over ids 28 to 31, two characters each, low byte first.
    tail({0x6F54, 28}, {0x0105, 1}, {0x0003, 0});
    tail({0x5F70, 29}, {0x4f42, 10}, {0x0003, 0});
    tail({0x5753, 30}, {0x7474, 11}, {0x0003, 0});
    tail({0x0000, 31}, {0x6d6f, 12}, {0x0003, 0});
    // 0xFFFF is read as signed, -1, for the known id 0, while the next line sends the same bits
    // under the unknown id 200 and gets 65535.
    tail({0xFFFF, 0}, {0x3f3f, 13}, {0x0003, 0});
    tail({0xFFFF, 200}, {0xFFFF, 2}, {0x0003, 0});
    tail({0x4142, 69}, {0xFFFF, 2}, {0x0003, 0}); // starts a text no row ends
    QSignalSpy changed(frb, &PcapFrameRenderBufferBase::monitorModelChanged);
    frame->run(batch);
    EXPECT_EQ(changed.count(), 1);
    QAbstractItemModel* m = frb->monitorModel();
    ASSERT_EQ(m->columnCount(), 3);
    const QString celsius = QString(QChar(0x2103));
    struct Row {
        int id;
        QString name;
        QVariant value;
    };
    // Rows are grouped by table and ordered by id within it, not by arrival: id 0 came after 28 to
    // 31 but is first. A text takes one row under its last id, and a repeated id keeps one row.
    const Row expected[] = {
        {0, "Temp_RFB_1(0.1" + celsius + ")", -1},
        {31, "Top_SW", QString::fromLatin1("Top_SW") + QChar(0) + QChar(0)},
        {200, "200", 65535u},
        {1, "U_BMB_5V(0.1V)", 0x0105},
        {2, "I_BMB_5V(1mA)", -1},
        {13, "Bottom_FW", QStringLiteral("BOttom??")},
        {0, "error_code_rate", 3},
    };
    ASSERT_EQ(m->rowCount(), int(std::size(expected)));
    for (int r = 0; r < m->rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(m->data(m->index(r, 0)).toInt(), expected[r].id);
        EXPECT_EQ(m->data(m->index(r, 1)).toString(), expected[r].name);
        EXPECT_EQ(m->data(m->index(r, 2)), expected[r].value);
    }
    // Checked apart from the value, because comparing variants converts between number types and
    // would accept a signed 65535 as well.
    EXPECT_EQ(m->data(m->index(2, 2)).userType(), int(QMetaType::UInt)) << "unknown ids are unsigned";

    frb->setMonitorViewEnabled(false);
    frame->run(batch);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(EvroTables, ThePcdFileHasTheExactLayoutAndPclReadsItBack)
{
    {
        AsciiPcdWriter pcd;
        const QString path = dir.filePath("one.pcd");
        // The point count is given on opening because WIDTH and POINTS are written ahead of the
        // data.
        ASSERT_TRUE(pcd.open(path, 1));
        // The third coordinate has more digits than the file keeps: six significant ones, so
        // 12.3456789 becomes 12.3457.
        pcd.point({1.5f, -0.25f, 12.3456789f, 37});
        ASSERT_TRUE(pcd.close());
        EXPECT_EQ(readAll(path), "# .PCD v.7 - Point Cloud Data file format\n"
                                 "VERSION .7\n"
                                 "FIELDS x y z intensity\n"
                                 "SIZE 4 4 4 4\n"
                                 "TYPE F F F F\n"
                                 "COUNT 1 1 1 1\n"
                                 "WIDTH 1\n"
                                 "HEIGHT 1\n"
                                 "VIEWPOINT 0 0 0 1 0 0 0\n"
                                 "POINTS 1\n"
                                 "DATA ascii\n"
                                 "1.5, -0.25, 12.3457, 37\n");
    }
    // An empty view: the header with no points.
    const QString empty = dir.filePath("empty.pcd");
    ASSERT_TRUE(frb->capture2PCD(QUrl::fromLocalFile(empty)));
    const QByteArray emptyText = readAll(empty);
    EXPECT_TRUE(emptyText.contains("\nWIDTH 0\n"));
    EXPECT_TRUE(emptyText.endsWith("POINTS 0\nDATA ascii\n"));
    // A folder that does not exist.
    EXPECT_FALSE(frb->capture2PCD(QUrl::fromLocalFile(dir.filePath("no/such/folder/x.pcd"))));
    EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/x.pcd")));

    EvroDatagram d;
    d.lasers = 32;
    d.blocks = 8;
    // Fills 32 lasers by 8 blocks. Every fifth return has distance 0, 52 of the 256, and the count
    // below shows that these are drawn and captured too.
    for (int k = 0; k < 256; ++k)
        d.returns.push_back({std::uint16_t(k % 5 == 0 ? 0 : 300 + 7 * k), std::uint8_t(k)});
    frame->run({d, d, d});
    const int points = drawn();
    ASSERT_EQ(points, 3 * 256);
    const QString path = dir.filePath("frame.pcd");
    ASSERT_TRUE(frb->capture2PCD(QUrl::fromLocalFile(path)));
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains("\nPOINTS 768\n"));
    // The header has 11 lines, so 768 points make 779 line ends.
    EXPECT_EQ(text.count('\n'), 11 + points);

    QProcess ply;
    const QString plyPath = dir.filePath("frame.ply");
    // Needs the PCL command line tool on the search path; if it cannot start, waitForFinished
    // returns false and the test fails.
    ply.start("pcl_pcd2ply", {path, plyPath});
    ASSERT_TRUE(ply.waitForFinished(60000));
    ASSERT_EQ(ply.exitCode(), 0) << ply.readAllStandardError().toStdString();
    EXPECT_TRUE(readAll(plyPath).contains("element vertex 768\n"));
}
