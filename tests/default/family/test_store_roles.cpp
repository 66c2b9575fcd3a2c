// The coordinate transform file and the fault-message view that several
// stores take from the family: what each store's policy lets through, and
// what every store shares (a refused file keeps the matrix, a commit lands
// on the store's own thread, a view's rows never pass its table).
#include <default/default_lirvanDask_pcap_parser.h>
#include <default/default_lirvanFenn_pcap_parser.h>
#include <default/default_lirvanIvra_pcap_parser.h>
#include <default/default_lirvanKelo_pcap_parser.h>

#include <Core/source.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

using namespace zelto::nimbulo;

namespace {

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QMatrix4x4 translation(float x, float y, float z)
{
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}

struct TransformPolicy {
    bool takesFlat; // a matrix without an inverse
    bool reruns;    // a good import asks for a run at once
};

template <class Store>
void checkTransformFile(const char* name, TransformPolicy expect)
{
    SCOPED_TRACE(name);
    QTemporaryDir dir;
    const QString moved = dir.filePath("moved.txt"), flat = dir.filePath("flat.txt"), gap = dir.filePath("gap.txt"),
                  shifted = dir.filePath("shifted.txt");
    ASSERT_TRUE(writeText(moved, "1 0 0 5\n0 1 0 -2\n"));
    ASSERT_TRUE(writeText(flat, "1 0 0 0\n0 1 0 0\n0 0 0 0\n0 0 0 0\n"));
    ASSERT_TRUE(writeText(gap, "1  0 0 0\n"));
    ASSERT_TRUE(writeText(shifted, "1 0 0 0\n0 1 0 0\n0 0 1 7\n"));

    Store store;
    QSignalSpy runs(&store, SIGNAL(renderStateChanged()));
    ASSERT_TRUE(store.importCoordinateTransformFile(QUrl::fromLocalFile(moved)));
    EXPECT_EQ(store.coordinateTransform(), translation(5, -2, 0));
    EXPECT_EQ(runs.count(), expect.reruns ? 1 : 0);

    const QMatrix4x4 kept = store.coordinateTransform();
    runs.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.importCoordinateTransformFile(flat), expect.takesFlat);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expect.takesFlat ? "" : "Invalid input file!\n");
    EXPECT_EQ(store.coordinateTransform() == kept, !expect.takesFlat);

    ASSERT_TRUE(store.importCoordinateTransformFile(moved));
    runs.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.importCoordinateTransformFile(gap)) << "the empty field is no number";
    EXPECT_FALSE(store.importCoordinateTransformFile(dir.filePath("none.txt")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid input file!\n") << "a missing file says nothing";
    EXPECT_EQ(store.coordinateTransform(), kept);
    EXPECT_EQ(runs.count(), 0);

    // Decode tasks read the matrix during a run: an import from another
    // thread lands on the store's own, between two runs.
    bool imported = false;
    std::thread other([&] { imported = store.importCoordinateTransformFile(shifted); });
    other.join();
    EXPECT_TRUE(imported);
    EXPECT_EQ(store.coordinateTransform(), kept);
    QCoreApplication::processEvents();
    EXPECT_EQ(store.coordinateTransform(), translation(0, 0, 7));
    EXPECT_EQ(runs.count(), expect.reruns ? 1 : 0);

    // The export reads back as the same matrix.
    const QString out = dir.filePath("out.txt");
    ASSERT_TRUE(store.exportCoordinateTransformFile(QUrl::fromLocalFile(out)));
    ASSERT_TRUE(store.importCoordinateTransformFile(moved));
    ASSERT_TRUE(store.importCoordinateTransformFile(out));
    EXPECT_EQ(store.coordinateTransform(), translation(0, 0, 7));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.exportCoordinateTransformFile(dir.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file error!\n");
}

template <class Store>
void checkFaultView(const char* name, bool throttledWhilePlaying)
{
    SCOPED_TRACE(name);
    Store store;
    QSignalSpy models(&store, SIGNAL(faultmessageModelChanged()));
    int fills = 0;
    int give = 0;
    const auto fill = [&](MonitorInfoDisplay* rows, int capacity) {
        ++fills;
        EXPECT_EQ(capacity, FaultMessageView::kRows);
        for (int i = 0; i < std::min(give, capacity); ++i)
            rows[i].name = QString::number(i);
        return give;
    };

    store.updateFaultView(fill);
    EXPECT_EQ(fills, 0) << "the view is off";
    EXPECT_EQ(models.count(), 0);

    QSignalSpy runs(&store, SIGNAL(renderStateChanged()));
    store.setProperty("faultmessageViewEnabled", true);
    EXPECT_TRUE(store.property("faultmessageViewEnabled").toBool());
    EXPECT_EQ(runs.count(), 1);

    // A fill that claims more rows than the table, or fewer than none.
    for (const auto& [claimed, shown] : {std::pair{3, 3}, std::pair{100000, FaultMessageView::kRows},
                                         std::pair{-4, 0}, std::pair{FaultMessageView::kRows, FaultMessageView::kRows}}) {
        give = claimed;
        store.updateFaultView(fill);
        auto* model = store.property("faultmessageModel").template value<QAbstractTableModel*>();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->rowCount(), shown) << claimed;
        if (shown > 0) {
            EXPECT_EQ(model->data(model->index(shown - 1, 0)).toString(), QString::number(shown - 1));
        }
    }
    EXPECT_EQ(fills, 4);
    EXPECT_EQ(models.count(), 4);

    // While a clip plays, a throttled view waits for its first second.
    store.setPlaying(makeSharedFlag(true));
    fills = 0;
    models.clear();
    store.updateFaultView(fill);
    EXPECT_EQ(fills, throttledWhilePlaying ? 0 : 1);
    EXPECT_EQ(models.count(), throttledWhilePlaying ? 0 : 1);
}

} // namespace

TEST(StoreRoles, EachStoreTakesTheTransformFileAsItsPolicySays)
{
    checkTransformFile<DefaultLirvanDaskPcapFrameRenderBuffer>("LirvanDask", {false, false});
    checkTransformFile<DefaultLirvanKeloPcapFrameRenderBuffer>("LirvanKelo", {false, false});
    checkTransformFile<DefaultLirvanFennPcapFrameRenderBuffer>("LirvanFenn", {false, true});
    checkTransformFile<DefaultLirvanIvraPcapFrameRenderBuffer>("LirvanIvra", {true, true});
}

// The third field of the policy: a line whose numbers a run of spaces
// separates is taken only where the policy skips empty parts (a later
// mirror line's files), and refused as before everywhere else.
TEST(StoreRoles, ARunOfSpacesSeparatesTheNumbersOnlyWhereThePolicySkipsEmptyParts)
{
    QTemporaryDir dir;
    const QString spaced = dir.filePath("spaced.txt"), empty = dir.filePath("empty.txt");
    ASSERT_TRUE(writeText(spaced, "1  0 0 5\n0 1   0 -2\n  0 0 1 0  \n"));
    ASSERT_TRUE(writeText(empty, "1 0 0 5\n\n"));
    DefaultLirvanFennPcapFrameRenderBuffer owner;
    struct Case {
        CoordinateTransformPolicy policy;
        bool takesSpaced;
    };
    for (const Case& c : {Case{{true, true, false}, false}, Case{{false, false, true}, true},
                          Case{{true, false, true}, true}}) {
        SCOPED_TRACE(testing::Message() << "skips empty parts " << c.policy.skipEmptyParts);
        CoordinateTransformFile role(owner, c.policy);
        testing::internal::CaptureStderr();
        EXPECT_EQ(role.importFile(spaced), c.takesSpaced);
        EXPECT_EQ(role.matrix(), c.takesSpaced ? translation(5, -2, 0) : QMatrix4x4());
        EXPECT_FALSE(role.importFile(empty)) << "an empty line holds no number at all";
        EXPECT_EQ(role.matrix(), c.takesSpaced ? translation(5, -2, 0) : QMatrix4x4());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.takesSpaced ? "Invalid input file!\n" : "Invalid input file!\nInvalid input file!\n");
    }
    // LirvanFenn's traits name its policy: each space separates.
    EXPECT_FALSE(LirvanFennTraits::kTransformPolicy.skipEmptyParts);
}

TEST(StoreRoles, TheFaultViewKeepsItsRowsWithinItsTableAndFollowsTheRunsAsItsPolicySays)
{
    checkFaultView<DefaultLirvanDaskPcapFrameRenderBuffer>("LirvanDask", false);
    checkFaultView<DefaultLirvanKeloPcapFrameRenderBuffer>("LirvanKelo", false);
    checkFaultView<DefaultLirvanFennPcapFrameRenderBuffer>("LirvanFenn", true);
}
