// The real LirvanEvro stack on a generated capture: the point table follows
// the drawn frame.
#include "evro_stack_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace evrotest;

namespace {

constexpr double kStart = 1614834367.0;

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
