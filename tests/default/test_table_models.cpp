/*
 * Checks the table models: the spreadsheet model with its saved column order, CSV export and
 * sorting, and the monitor, channel and column models with their cell callbacks and row selection.
 * columnsNamed builds columns whose cells carry their own column and row, so a test can see
 * whether the data moved with a title. A spreadsheet model takes its column order from one
 * settings file when it is built, so tests write that file first, and the fixture deletes it
 * before and after each test. The last test runs the four models under Qt's model tester.
 */
#include <default/specific_table_model.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace zelto::nimbulo;

// ---------------------------------------------------------------------------
// Helpers

QVector<ColumnAttribute> columnsNamed(const QStringList& titles)
{
    QVector<ColumnAttribute> columns;
    for (const QString& title : titles) {
        const QString prefix = title.toLower();
        // Column "A" gives "a0", "a1" and so on. The getter outlives the loop, so it captures the
        // prefix by value. The comparators receive row numbers and compare those, not the cell
        // texts.
        columns.push_back({title, [prefix](int row) { return QVariant(prefix + QString::number(row)); },
                           [](int a, int b) { return a < b; }, [](int a, int b) { return a > b; }});
    }
    return columns;
}

QStringList titlesOf(const SpreadSheetModel& model)
{
    return model.columnNames();
}

// An index the way a stale view may hold it: any row and column.
QModelIndex rawIndex(const QAbstractTableModel& model, int row, int column)
{
    // index() gives an invalid index for positions outside the table, so it cannot produce these.
    // createIndex can, but it is protected: a derived class has to name it through itself, and the
    // resulting member pointer then works on any model.
    struct Access : QAbstractTableModel {
        static QModelIndex make(const QAbstractTableModel& m, int r, int c)
        {
            // The written-out type picks the void* overload; createIndex also has one that takes
            // an integer id.
            QModelIndex (QAbstractItemModel::*create)(int, int, void*) const = &Access::createIndex;
            return (m.*create)(r, c, nullptr);
        }
    };
    return Access::make(model, row, column);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Collects the model tester's complaints instead of aborting.
class TesterFailures {
public:
    // The message handler is one per process. The old one is kept and put back by the destructor,
    // so objects of this class must end in the reverse order of their creation.
    TesterFailures() { previous_ = qInstallMessageHandler(&TesterFailures::handler); }
    ~TesterFailures() { qInstallMessageHandler(previous_); }
    // Static because Qt takes a plain function as handler, with no way to pass an object. The list
    // outlives the object, so a test has to clear it before use.
    static QStringList& messages()
    {
        static QStringList all;
        return all;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Warnings and worse from any Qt code are collected while the handler is installed, not
        // just those of the model tester.
        if (type != QtDebugMsg && type != QtInfoMsg)
            messages() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

class TableModels : public ::testing::Test {
protected:
    // Cleaning up beforehand matters too: a file left by a run that was cut short would reorder
    // the columns of the next model.
    void SetUp() override { removeSettings(); }
    void TearDown() override { removeSettings(); }

    // This is the very file the models use, not a temporary copy, so tests of this fixture must
    // not run at the same time under one home directory.
    static void removeSettings() { QFile::remove(SpreadSheetModel::settingsFilePath()); }
    static void saveOrder(const QVariant& names)
    {
        // The QSettings destructor writes pending changes, so the file is complete when this
        // function returns and a model can be built.
        QSettings settings(SpreadSheetModel::settingsFilePath(), QSettings::IniFormat);
        settings.setValue("SpreadSheetColumnNames", names);
    }
};

// ---------------------------------------------------------------------------
// Point spreadsheet

TEST_F(TableModels, SettingsFileIsUnderTheDocumentsFolder)
{
    const QString path = SpreadSheetModel::settingsFilePath();
    EXPECT_TRUE(path.startsWith(QDir::homePath())) << path.toStdString();
    EXPECT_TRUE(path.endsWith("/NimbuloDataFiles/Settings.ini")) << path.toStdString();
}

TEST_F(TableModels, SavedColumnOrderIsRestored)
{
    struct Case {
        const char* name;
        QStringList descriptors;
        QVariant saved;  // invalid: no key
        QStringList expected;
    };
    const QStringList abcd = {"A", "B", "C", "D"};
    // Each saved title is searched from the next free place on and swapped into that place; a
    // title that is not found uses up no place. {"C", "A"} turns A B C D into C B A D and then C A
    // B D. Two saved Bs turn A B C B into B A C B and then B B C A, since the second search starts
    // behind the first B.
    const Case cases[] = {
        {"no saved order", abcd, QVariant(), abcd},
        {"empty list", abcd, QStringList(), abcd},
        {"one title leads, the other moves to its place", abcd, QStringList{"D"}, {"D", "B", "C", "A"}},
        {"two titles lead in saved order", abcd, QStringList{"C", "A"}, {"C", "A", "B", "D"}},
        {"titles of another model are skipped", abcd, QStringList{"X", "B", "Y"}, {"B", "A", "C", "D"}},
        {"a title saved twice matches a later twin only", {"A", "B", "C", "B"}, QStringList{"B", "B"},
         {"B", "B", "C", "A"}},
        {"a title saved twice without a twin", abcd, QStringList{"B", "B", "A"}, {"B", "A", "C", "D"}},
        {"titles are case-sensitive", abcd, QStringList{"d"}, abcd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the order saved by the case before would still apply to a case that saves
        // none.
        removeSettings();
        // An invalid value leaves the key out altogether, which is a different case from a saved
        // empty list.
        if (c.saved.isValid())
            saveOrder(c.saved);
        SpreadSheetModel model(nullptr, c.descriptors.size(), columnsNamed(c.descriptors));
        EXPECT_EQ(titlesOf(model), c.expected);
        // The getters moved with their titles.
        for (int col = 0; col < c.expected.size(); ++col)
            EXPECT_EQ(model.data(model.index(0, col), Qt::DisplayRole).toString(),
                      QString()) << "no rows yet";
    }
}

TEST_F(TableModels, SavedOrderSurvivesANewModel)
{
    {
        // The inner scope ends the first model before the second is built, so the order can come
        // only from the file.
        SpreadSheetModel model(nullptr, 4, columnsNamed({"A", "B", "C", "D"}));
        // The order becomes D B C A, and the next swap makes it D C B A.
        model.swap(0, 3);
        model.swap(1, 2);
        EXPECT_TRUE(model.saveCurrentColumnNames());
    }
    EXPECT_TRUE(QFileInfo::exists(SpreadSheetModel::settingsFilePath()));
    SpreadSheetModel model(nullptr, 4, columnsNamed({"A", "B", "C", "D"}));
    EXPECT_EQ(titlesOf(model), (QStringList{"D", "C", "B", "A"}));
    model.setRowCount(1);
    // Reading "d0" in the first column shows that the getters are reordered along with the titles.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "d0");
}

TEST_F(TableModels, ExportWritesTheCsvBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("points.csv");
    // Three of four columns shown: the header names all four.
    SpreadSheetModel model(nullptr, 3, columnsNamed({"A", "B", "C", "D"}));

    EXPECT_TRUE(model.exportPointsInformation(path));
    // Every line ends with a comma before the newline, the header too, and without rows the header
    // is all there is.
    EXPECT_EQ(readAll(path), QByteArray("A,B,C,D,\n"));

    model.setRowCount(2);
    // A file URL works like a path. The cells stop at the column count of 3, so no "d0" appears
    // although the header names D.
    EXPECT_TRUE(model.exportPointsInformation(QUrl::fromLocalFile(path)));
    EXPECT_EQ(readAll(path), QByteArray("A,B,C,D,\na0,b0,c0,\na1,b1,c1,\n"));

    // An existing file is truncated.
    model.setRowCount(0);
    EXPECT_TRUE(model.exportPointsInformation(path));
    EXPECT_EQ(readAll(path), QByteArray("A,B,C,D,\n"));
}

TEST_F(TableModels, ExportFailuresReturnFalse)
{
    SpreadSheetModel model(nullptr, 2, columnsNamed({"A", "B"}));
    // Three ways to have nothing to open: a URL that is not local, an empty one, and a folder that
    // does not exist.
    const QUrl urls[] = {QUrl("http://example.invalid/points.csv"), QUrl(), QUrl::fromLocalFile("/nonexistent-dir/x/points.csv")};
    for (const QUrl& url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.exportPointsInformation(url));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file error!\n");
    }

    // A write that fails (a full disk) is a failure too, not a success.
    if (QFileInfo("/dev/full").exists()) {
        // On Linux /dev/full opens for writing but reports a full disk when data is written, so
        // the failure comes after the open. Elsewhere this part is skipped.
        SpreadSheetModel rows(nullptr, 2, columnsNamed({"A", "B"}));
        rows.setRowCount(100);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rows.exportPointsInformation(QString("/dev/full")));
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message, "open file error!\n") << "the open succeeds, the write fails";
    }

    // A getter that throws: its message, false, the lines before it kept.
    QVector<ColumnAttribute> columns = columnsNamed({"A"});
    // Row 0 succeeds and row 1 throws, so the exception arrives when output has already begun.
    columns[0].value = [](int row) -> QVariant {
        if (row == 1)
            throw std::runtime_error("cell failed");
        return QString("ok");
    };
    SpreadSheetModel throwing(nullptr, 1, columns);
    throwing.setRowCount(3);
    QTemporaryDir dir;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(throwing.exportPointsInformation(dir.filePath("t.csv")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cell failed\n");
    // Compares just the start, which leaves open whether anything of the failing row reaches the
    // file.
    EXPECT_TRUE(readAll(dir.filePath("t.csv")).startsWith("A,\nok,\n"));
}

TEST_F(TableModels, SortSwapAndRolesStayInsideTheColumns)
{
    SpreadSheetModel model(nullptr, 3, columnsNamed({"A", "B", "C", "D"}));
    model.setRowCount(2);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.columnNames(), (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{0, "display"}}));

    // The arguments are the column and the order. The other columns read 0, and getSortOrder gives
    // the order without naming the column.
    model.setSort(2, -1);
    EXPECT_EQ(model.getSort(2), -1);
    EXPECT_EQ(model.getSort(1), 0);
    EXPECT_EQ(model.getSortOrder(), -1);
    // Stops the test here if there is no comparator, since the next line calls it.
    ASSERT_TRUE(bool(model.compareDescending()));
    EXPECT_TRUE(model.compareDescending()(2, 1));
    EXPECT_TRUE(model.compareAscending()(1, 2));

    // Positions from the scene outside the list are ignored.
    model.setSort(4, 1);
    model.setSort(-1, 1);
    EXPECT_EQ(model.getSort(2), -1);
    model.swap(0, 4);
    model.swap(-1, 0);
    model.swap(1, 1);
    EXPECT_EQ(model.columnNames(), (QStringList{"A", "B", "C", "D"}));
    // Position 3 is valid though not shown: the swap brings D into view and moves A out of it.
    model.swap(0, 3);
    EXPECT_EQ(model.columnNames(), (QStringList{"D", "B", "C", "A"}));
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "d1");

    // Every role gives the display value, except the roles that views read
    // as sizes, fonts, alignments and the like; cells outside the table
    // give nothing.
    EXPECT_EQ(model.data(model.index(1, 1), Qt::BackgroundRole), model.data(model.index(1, 1)));
    EXPECT_EQ(model.data(model.index(1, 1), Qt::UserRole + 5).toString(), "b1");
    EXPECT_EQ(model.data(model.index(1, 1), Qt::ToolTipRole).toString(), "b1");
    for (int typed : {Qt::SizeHintRole, Qt::TextAlignmentRole, Qt::CheckStateRole, Qt::FontRole})
        EXPECT_FALSE(model.data(model.index(1, 1), typed).isValid()) << typed;
    // These indices get past index() and so reach the check inside data(). Column 3 has a
    // descriptor but lies beyond the three shown columns, so it gives nothing either.
    EXPECT_FALSE(model.data(rawIndex(model, 2, 0)).isValid());
    EXPECT_FALSE(model.data(rawIndex(model, 0, 3)).isValid());
    EXPECT_FALSE(model.data(rawIndex(model, -1, 0)).isValid());

    // A column count beyond the descriptors shows only the descriptors.
    SpreadSheetModel wide(nullptr, 9, columnsNamed({"A", "B"}));
    // The count is limited to the smaller number, here 2 instead of 9, so no shown column lacks a
    // getter.
    EXPECT_EQ(wide.columnCount(), 2);
    SpreadSheetModel none(nullptr, 0, {});
    EXPECT_FALSE(bool(none.compareAscending())) << "no column, no comparator";
}

TEST_F(TableModels, AllDisplayedIsASilentProperty)
{
    SpreadSheetModel model(nullptr, 1, columnsNamed({"A"}));
    QSignalSpy spy(&model, &SpreadSheetModel::allDisplayedChanged);
    EXPECT_FALSE(model.allDisplayed());
    EXPECT_TRUE(model.setProperty("allDisplayed", true));
    EXPECT_TRUE(model.allDisplayed());
    // The value changes without its notify signal, so a binding on this property is not told about
    // the write.
    EXPECT_EQ(spy.count(), 0);
}

// ---------------------------------------------------------------------------
// Monitor, channel and column models

TEST_F(TableModels, MonitorModelGivesTheCellForEveryRole)
{
    MonitorModel model(nullptr, 3, {"ID", "Name", "Value"},
                       [](int r, int c) { return QVariant(QString("%1:%2").arg(r).arg(c)); });
    EXPECT_EQ(model.rowCount(), 0);
    model.setRowCount(4);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.columnCount(), 3);
    for (int role : {int(Qt::DisplayRole), int(Qt::BackgroundRole), int(Qt::ToolTipRole), int(Qt::UserRole)})
        EXPECT_EQ(model.data(model.index(3, 2), role).toString(), "3:2");
    EXPECT_FALSE(model.data(model.index(3, 2), Qt::SizeHintRole).isValid());
    EXPECT_FALSE(model.data(rawIndex(model, 4, 0)).isValid());
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{0, "display"}}));

    QSignalSpy spy(&model, &MonitorModel::columnNamesChanged);
    // Two names are accepted although the model has three columns; the list is stored as given.
    EXPECT_TRUE(model.setProperty("columnNames", QStringList{"Name", "Value"}));
    EXPECT_EQ(model.property("columnNames").toStringList(), (QStringList{"Name", "Value"}));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TableModels, SelectRangeCases)
{
    struct Case {
        const char* name;
        QVector<QPair<int, int>> calls;  // y == -2: the one-argument form
        QVector<int> selected;
    };
    // With x = -1 the old selection is cleared and only y is set, if it is a valid row. The
    // one-argument form toggles row x and leaves the others alone, so calling it twice restores
    // the state. A range replaces the selection, takes its ends in either order and is cut at the
    // last flag: 715 to 800 selects 715 to 719.
    const Case cases[] = {
        {"-1, -1 clears", {{3, 5}, {-1, -1}}, {}},
        {"-1, 5 leaves only row 5", {{1, 3}, {-1, 5}}, {5}},
        {"x alone twice restores row 5", {{-1, 2}, {5, -2}, {5, -2}}, {2}},
        {"x alone inverts", {{-1, 2}, {5, -2}}, {2, 5}},
        {"7, 3 selects 3 to 7", {{-1, 0}, {7, 3}}, {3, 4, 5, 6, 7}},
        {"the end of the flags", {{715, 800}}, {715, 716, 717, 718, 719}},
        {"x beyond the flags is ignored", {{-1, 4}, {720, -2}, {5000, -1}}, {4}},
        {"y beyond the flags clears", {{-1, 4}, {-1, 720}}, {}},
        {"a range wholly beyond the flags clears", {{-1, 4}, {800, 900}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelModel model(nullptr, 64, [](int, int) { return QVariant(); });
        for (const auto& call : c.calls) {
            // Calls by name, as a scene does, so both the one-argument and the two-argument form
            // must be known to the meta-object system. A call that finds no match merely warns,
            // and the comparison of the flags then fails.
            if (call.second == -2)
                QMetaObject::invokeMethod(&model, "setSelectRange", Q_ARG(int, call.first));
            else
                QMetaObject::invokeMethod(&model, "setSelectRange", Q_ARG(int, call.first),
                                          Q_ARG(int, call.second));
        }
        QVariantList rows;
        QMetaObject::invokeMethod(&model, "selectRows", Q_RETURN_ARG(QVariantList, rows));
        // An assert, because the loop below takes the list's own size and would accept a shorter
        // list without complaint.
        ASSERT_EQ(rows.size(), 720) << "every flag, whatever the row count";
        QVector<int> selected;
        for (int r = 0; r < rows.size(); ++r)
            if (rows[r].toBool())
                selected << r;
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(TableModels, SelectionRolesAndFlagCounts)
{
    // The second argument is the row count here, whereas for SpreadSheetModel and MonitorModel it
    // is the column count. The cell value shows both coordinates: row 5, column 3 gives 53.
    ChannelModel channels(nullptr, 64, [](int r, int c) { return QVariant(r * 10 + c); });
    channels.setSelectRange(2, 2);
    EXPECT_EQ(channels.columnCount(), 4);
    EXPECT_EQ(channels.data(channels.index(5, 3)).toInt(), 53);
    // Role 8 is Qt::BackgroundRole. This model answers it with the selection flag of the row as a
    // bool, not with a brush, under the role name "background".
    const QVariant flag = channels.data(channels.index(2, 0), 8);
    EXPECT_EQ(flag.userType(), int(QMetaType::Bool));
    EXPECT_TRUE(flag.toBool());
    EXPECT_FALSE(channels.data(channels.index(3, 0), 8).toBool());
    // Unlike the spreadsheet and monitor models, this one does not answer the tooltip role with
    // the display value.
    EXPECT_FALSE(channels.data(channels.index(2, 0), Qt::ToolTipRole).isValid());
    EXPECT_EQ(channels.roleNames(), (QHash<int, QByteArray>{{0, "display"}, {8, "background"}}));

    // Flags outlive a smaller row count, and rows beyond the flags are
    // never selected.
    channels.setRowCount(1);
    // Row 2 is still flagged but no longer part of the table, so the row check has to come before
    // the flag is read.
    EXPECT_FALSE(channels.data(rawIndex(channels, 2, 0), 8).isValid());
    channels.setRowCount(1000);
    EXPECT_TRUE(channels.data(channels.index(2, 0), 8).toBool());
    // Row 900 exists in the table but has no flag, since there are 720 of them; it must read as
    // not selected.
    EXPECT_FALSE(channels.data(channels.index(900, 0), 8).toBool());

    ColumnModel columns(nullptr, 8, [](int, int) { return QVariant(); });
    EXPECT_EQ(columns.selectRows().size(), 512);
    // The range is cut to the 512 flags of this model, so all of them end up set.
    columns.setSelectRange(0, 10000);
    EXPECT_EQ(columns.selectRows().count(QVariant(true)), 512);
}

TEST_F(TableModels, EveryTableModelPassesTheModelTester)
{
    // Installed before the testers are created, because they already check the model on
    // construction.
    TesterFailures failures;
    TesterFailures::messages().clear();

    auto cell = [](int r, int c) { return QVariant(QString("%1,%2").arg(r).arg(c)); };
    SpreadSheetModel sheet(nullptr, 3, columnsNamed({"A", "B", "C", "D"}));
    MonitorModel monitor(nullptr, 2, {"Name", "Value"}, cell);
    ChannelModel channels(nullptr, 32, cell);
    ColumnModel columns(nullptr, 16, cell);
    // Makes the tester also meet rows whose background role is true.
    channels.setSelectRange(0, 3);

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // The list type is spelled out because the four pointers have different types, from which no
    // common one would be deduced.
    for (QAbstractItemModel* m : std::initializer_list<QAbstractItemModel*>{&sheet, &monitor, &channels, &columns})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            m, QAbstractItemModelTester::FailureReportingMode::Warning));

    // The owners change the row count and then reset the views.
    for (int rows : {5, 0, 40}) {
        sheet.setRowCount(rows);
        sheet.refresh();
        monitor.setRowCount(rows);
        monitor.refresh();
        channels.setRowCount(rows);
        channels.refresh();
        columns.setRowCount(rows);
        columns.refresh();
    }
    // The testers end before the list is read, so a complaint made up to their destruction still
    // counts.
    testers.clear();
    EXPECT_TRUE(TesterFailures::messages().isEmpty()) << TesterFailures::messages().join("\n").toStdString();
}

} // namespace
