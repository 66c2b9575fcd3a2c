// The tables panel loads with a real render buffer, follows its signals,
// runs its file buttons and switches on the buffer and stays free of QML
// warnings.
#include "common/file_dialog_choice.h"
#include "common/qml_settle.h"
#include "common/test_env.h"
#include "evro_stack_fixture.h"

#include <QTemporaryDir>

#include <app/filedialogwrap.h>
#include <app/startup.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace evrotest;
using ::nimbulo::test::chooseFile;
using ::nimbulo::test::findByText;

namespace {

// A message handler is a plain function and cannot carry state, so the list it shares with the
// tests lives here. It is created on first use and lasts for the whole process.
QStringList& warnings()
{
    static QStringList list;
    return list;
}

// Keeps warnings and worse for the tests to check, and prints every message to stderr, including
// those it does not keep.
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // These messages come from the machine and the platform plugin, not from the QML under test,
    // so they must not fail a test.
    const bool environment = msg.startsWith(QLatin1String("QStandardPaths:")) ||
                             msg.contains(QLatin1String("This plugin does not support"));
    if (type != QtDebugMsg && type != QtInfoMsg && !environment)
        warnings().append(msg);
    fprintf(stderr, "%s\n", qPrintable(msg));
}

// Splits the setup in two: the process-wide choices are made once, while the handler and the list
// are renewed on each call, since every test puts the default handler back at its end.
void setUpQuick()
{
    static const bool once = [] {
        // The backend has to be chosen before the first Quick window exists, and the style before
        // any QML that imports Controls is loaded. Software rendering lets the tests run without a
        // GPU.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        zelto::nimbulo::registerFileDialogType();
        return true;
    }();
    (void)once;
    qInstallMessageHandler(collect);
    warnings().clear();
}

// A failed ASSERT leaves this helper but not the test that called it. The file is closed, and so
// written out, when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The tables host on a buffer that has drawn one small frame.
struct TablesView {
    // A constructor cannot use ASSERT, so a failed load returns early with tables still null. Each
    // test therefore checks tables first and prints the collected warnings as the reason.
    TablesView()
    {
        frame.frb->setSpreadSheetEnabled(true);
        qobject_cast<SpreadSheetModel*>(frame.frb->spreadSheetModel())->setAllDisplayed(true);
        // Must come before setSource: the bindings look the name up while loading, and an
        // undefined name would be logged as a warning.
        view.rootContext()->setContextProperty("testBuffer", frame.frb);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() + "/tests/default/lirvanEvro_tables/TablesHost.qml"));
        if (view.status() != QQuickView::Ready)
            return;
        view.resize(900, 600);
        view.show();
        EvroDatagram d;
        d.returns = {{1000, 50}, {500, 7}};
        frame.run({d, d});
        // Runs the event loop so that the view can take in the new frame before its items are
        // looked up.
        QTest::qWait(50);
        tables = view.rootObject()->findChild<QQuickItem*>("lirvanEvroTables");
    }

    // The order matters. The view is destroyed before the frame its QML refers to, and settle,
    // built from the view's engine, is destroyed while that engine still exists. tables belongs to
    // the view.
    EvroFrame frame;
    QQuickView view;
    const ::nimbulo::test::FinishCreationOnExit settle{view.engine()};
    QQuickItem* tables = nullptr;
};

} // namespace

TEST(EvroTablesQml, LoadsWithARealBufferAndWarnsOfNothing)
{
    clearDataFolder();
    setUpQuick();

    // Declared outside the inner block so that it outlives the view bound to it.
    EvroFrame frame;
    frame.frb->setSpreadSheetEnabled(true);
    frame.frb->setMonitorViewEnabled(true);
    qobject_cast<SpreadSheetModel*>(frame.frb->spreadSheetModel())->setAllDisplayed(true);
    {
        QQuickView view;
        const ::nimbulo::test::FinishCreationOnExit settle(view.engine());
        view.rootContext()->setContextProperty("testBuffer", frame.frb);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() + "/tests/default/lirvanEvro_tables/TablesHost.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << qPrintable(warnings().join('\n'));
        view.resize(900, 600);
        view.show();
        QTest::qWait(50);

        EvroDatagram d;
        d.returns = {{1000, 50}, {500, 7}};
        d.monitor[0] = {0x0102, 3};
        frame.run({d, d});
        QTest::qWait(50);
        QQuickItem* tables = view.rootObject()->findChild<QQuickItem*>("lirvanEvroTables");
        ASSERT_TRUE(tables);
        // Two datagrams of two returns each make four rows.
        EXPECT_EQ(tables->property("pointRows").toInt(), 4);
        // The up-board value and the two other tables (id 0 of each).
        EXPECT_EQ(tables->property("monitorRows").toInt(), 3);
        // Nothing is asserted after these two calls; what counts is that the panel follows both
        // changes without adding a warning to the list.
        frame.frb->setSelectEnabled(true);
        frame.frb->setSelectEnabled(false);
        // The file dialog is made on first use, from the program's type.
        QVariant dialog;
        // Functions written in QML take and return QVariant when called from C++, so the result
        // must be received as one and unpacked afterwards.
        ASSERT_TRUE(QMetaObject::invokeMethod(tables, "dialog", Q_RETURN_ARG(QVariant, dialog)));
        EXPECT_TRUE(dialog.value<QObject*>());
        QTest::qWait(50);
    }
    // Comes after the inner block, so warnings raised while the view is torn down are still
    // collected.
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}

TEST(EvroTablesQml, TheTrackBodyCutsTheCaptureByTimeAndByFrames)
{
    clearDataFolder();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("evro.pcap");
    ASSERT_TRUE(generateCapture(path, {"--rotations", "3"}));
    registerDefaultPlugin();
    setUpQuick();
    {
        // Declared before the view, so the track buffer handed to the QML is still alive when the
        // view goes.
        OpenedCapture capture(path);
        ASSERT_TRUE(capture.clip);
        QQuickView view;
        const ::nimbulo::test::FinishCreationOnExit settle(view.engine());
        view.rootContext()->setContextProperty("testTrack", capture.producer->defaultLirvanEvroPcapTrackBuffer());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() +
                                           "/tests/default/lirvanEvro_tables/TrackBodyHost.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << qPrintable(warnings().join('\n'));
        view.resize(800, 40);
        view.show();
        QTest::qWait(50);
        QQuickItem* body = view.rootObject()->findChild<QQuickItem*>("trackBody");
        ASSERT_TRUE(body);
        // The cut control says what it does: a word, shown whole, not a bare
        // symbol that reads as a close cross.
        QQuickItem* cut = body->findChild<QQuickItem*>("cutButton");
        ASSERT_TRUE(cut);
        EXPECT_TRUE(cut->isVisible());
        EXPECT_TRUE(cut->property("text").toString().contains("Cut")) << qPrintable(cut->property("text").toString());
        // A button narrower than its implicit width would have to shorten or clip its label.
        EXPECT_GE(cut->width(), cut->implicitWidth());

        QVariant dialog;
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "dialog", Q_RETURN_ARG(QVariant, dialog)));
        EXPECT_TRUE(dialog.value<QObject*>());
        // Mode 3 is the one the save buttons of the tables panel use as well; opening an existing
        // file is mode 0.
        EXPECT_EQ(dialog.value<QObject*>()->property("dialogMode").toInt(), 3);

        QVariant from, to, ok;
        // The begin is asked for with false and the end with true. The text stops at milliseconds,
        // so an end rounded down could fall before the last packet; the uncut count below guards
        // against that.
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "utcText", Q_RETURN_ARG(QVariant, from),
                                              Q_ARG(QVariant, capture.clip->beginSeconds()), Q_ARG(QVariant, false)));
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "utcText", Q_RETURN_ARG(QVariant, to),
                                              Q_ARG(QVariant, capture.clip->endSeconds()), Q_ARG(QVariant, true)));
        EXPECT_EQ(from.toString(), "2021-03-04 05:06:07.000");
        // The range the cut controls offer at first keeps every packet.
        const QString all = dir.filePath("all.pcap");
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "cutByTime", Q_RETURN_ARG(QVariant, ok),
                                              Q_ARG(QVariant, QUrl::fromLocalFile(all)), Q_ARG(QVariant, from),
                                              Q_ARG(QVariant, to)));
        EXPECT_TRUE(ok.toBool());
        // All packets of the three rotations, 225 for each.
        EXPECT_EQ(conformance::readDatagrams(all).size(), 675u);

        const QString one = dir.filePath("one.pcap");
        // First and last frame are both included, so 1 to 1 is one whole rotation: 675 / 3 = 225
        // packets.
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "cutByFrames", Q_RETURN_ARG(QVariant, ok),
                                              Q_ARG(QVariant, QUrl::fromLocalFile(one)), Q_ARG(QVariant, 1),
                                              Q_ARG(QVariant, 1)));
        EXPECT_TRUE(ok.toBool());
        EXPECT_EQ(conformance::readDatagrams(one).size(), 225u);
        // A range whose first frame is after its last is refused: the call returns false.
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "cutByFrames", Q_RETURN_ARG(QVariant, ok),
                                              Q_ARG(QVariant, QUrl::fromLocalFile(dir.filePath("no.pcap"))),
                                              Q_ARG(QVariant, 2), Q_ARG(QVariant, 1)));
        EXPECT_FALSE(ok.toBool());
    }
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}

TEST(EvroTablesQml, EachFileButtonRunsItsBufferActionOnTheFileChosenInTheDialog)
{
    clearDataFolder();
    setUpQuick();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("c.csv"), "Channel,Elevation,Azimuth\n1,0.5,-0.25\n2,1,-0.5\n");
    writeFile(dir.filePath("f.csv"), "Channel,Firetime(us)\n1,0.5\n2,1.25\n");
    // A first line is a header whatever it says: the bad line is the second.
    writeFile(dir.filePath("bad.csv"), "Channel,Value\n1,nan\n");
    struct Case {
        const char* button;
        const char* file;
        bool save;
        const char* filter;
        const char* result;
    };
    // The order is part of the test. Each good import comes before the bad one, so the values
    // checked at the end must survive the refusal, and the exports come last so that they write
    // what was imported.
    const Case cases[] = {
        {"Import corrections", "c.csv", false, "*.csv", "Done."},
        // A refusal says why beside the button, not only in the log.
        {"Import corrections", "bad.csv", false, "*.csv", "Failed: Invalid input file!"},
        {"Import firing times", "f.csv", false, "*.csv", "Done."},
        {"Import firing times", "bad.csv", false, "*.csv", "Failed: Invalid input file!"},
        {"Export corrections", "out-c.csv", true, "*.csv", "Done."},
        {"Export firing times", "out-f.csv", true, "*.csv", "Done."},
        {"Export table", "out-t.csv", true, "*.csv", "Done."},
        {"Capture PCD", "out.pcd", true, "*.pcd", "Done."},
    };
    {
        TablesView host;
        ASSERT_TRUE(host.tables) << qPrintable(warnings().join('\n'));
        QVariant made;
        // Makes the dialog before any button is pressed. The buttons share this one object, so
        // wrap stays valid for every case and shows how the last click set it up.
        ASSERT_TRUE(QMetaObject::invokeMethod(host.tables, "dialog", Q_RETURN_ARG(QVariant, made)));
        auto* wrap = qobject_cast<FileDialogWrap*>(made.value<QObject*>());
        ASSERT_TRUE(wrap);
        QQuickItem* result = host.tables->findChild<QQuickItem*>("fileResult");
        ASSERT_TRUE(result);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.button) + " " + c.file);
            QQuickItem* button = findByText(host.tables, c.button);
            ASSERT_TRUE(button);
            ASSERT_TRUE(button->isVisible());
            // Light text on its own ground, as an enabled control reads.
            const QPalette palette = button->property("palette").value<QPalette>();
            // Lightness runs from 0 to 255, and the signed difference also fails dark text on a
            // light ground, however strong the contrast.
            EXPECT_GT(palette.color(QPalette::ButtonText).lightness() - palette.color(QPalette::Button).lightness(), 120)
                << qPrintable(palette.color(QPalette::ButtonText).name()) << " on "
                << qPrintable(palette.color(QPalette::Button).name());
            // Emptied first, because several cases in a row expect "Done." and an old text would
            // pass for a new result.
            result->setProperty("text", QString());
            const QString path = dir.filePath(c.file);
            // The click is handed over as a callback, so the helper can be ready to answer the
            // dialog that the click opens.
            ASSERT_TRUE(chooseFile(wrap, path, [button] { QMetaObject::invokeMethod(button, "clicked"); }));
            EXPECT_EQ(wrap->getDialogMode(), c.save ? 3 : 0);
            EXPECT_EQ(wrap->getSelectExisting(), !c.save);
            EXPECT_TRUE(wrap->getNameFilters().value(0).contains(c.filter)) << qPrintable(wrap->getNameFilters().join(';'));
            EXPECT_EQ(wrap->getFileUrl(), QUrl::fromLocalFile(path));
            EXPECT_EQ(result->property("text").toString(), c.result);
            // A "Done." alone would not show that an export wrote something, so its file must also
            // have content. The imports read files written above.
            if (c.save) {
                EXPECT_GT(QFileInfo(path).size(), 0);
            }
        }
        // What the good files set, the failed imports left, and the export
        // wrote back.
        EXPECT_FLOAT_EQ(host.frame.frb->calibration.corrections.elevation[1], 1.0f);
        // Channels count from 1 in the files and from 0 in the arrays, so index 1 is channel 2,
        // with 1.25 in f.csv.
        EXPECT_FLOAT_EQ(host.frame.frb->calibration.firetimes.firetime[1], 1.25f);
        QFile exported(dir.filePath("out-c.csv"));
        ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
        EXPECT_EQ(exported.readAll().split('\n').value(2), "2,1,-0.5");
    }
    clearDataFolder();
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}

TEST(EvroTablesQml, TheCorrectionSwitchesTurnTheBuffersCorrectionsOnAndOff)
{
    clearDataFolder();
    setUpQuick();
    {
        TablesView host;
        ASSERT_TRUE(host.tables) << qPrintable(warnings().join('\n'));
        DefaultLirvanEvroPcapFrameRenderBuffer* frb = host.frame.frb;
        // Pointers to the live flags, not copies, so each check in the loop reads what the buffer
        // holds after the toggle.
        const std::pair<const char*, const bool*> switches[] = {
            {"Firing times", &frb->calibration.firetimes.enabled},
            {"Distance correction", &frb->calibration.distanceCorrection.enabled},
        };
        for (const auto& [title, enabled] : switches) {
            SCOPED_TRACE(title);
            QQuickItem* control = findByText(host.tables, title);
            ASSERT_TRUE(control);
            // Both corrections must start off, or the first step, switching on, would pass without
            // having done anything.
            ASSERT_FALSE(*enabled);
            // What a user's flick does.
            for (const bool on : {true, false}) {
                // Setting checked from code does not emit toggled, which is reserved for user
                // input, so the signal is raised by hand. The property comes first because the
                // handler has to see the new state.
                control->setProperty("checked", on);
                QMetaObject::invokeMethod(control, "toggled");
                EXPECT_EQ(*enabled, on);
            }
        }
    }
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}

TEST(EvroTablesQml, ContentTallerThanThePanelScrollsInsteadOfSqueezingTheTables)
{
    clearDataFolder();
    setUpQuick();
    {
        TablesView host;
        ASSERT_TRUE(host.tables) << qPrintable(warnings().join('\n'));
        QQuickItem* monitorSwitch = findByText(host.tables, "Monitor");
        ASSERT_TRUE(monitorSwitch);
        // Shows the monitor view, whose height adds to the content and is what a short panel might
        // squeeze.
        monitorSwitch->setProperty("checked", true);
        QMetaObject::invokeMethod(monitorSwitch, "toggled");
        auto* scroller = host.tables->findChild<QQuickItem*>("tablesScroller");
        auto* monitor = host.tables->findChild<QQuickItem*>("monitorView");
        ASSERT_TRUE(scroller && monitor);
        struct Size {
            int height;
            bool scrolls;
        };
        // At 260 the monitor view's 200 leave little room for the rest, so the content must exceed
        // the viewport; at 1400 all of it fits and there must be nothing to scroll.
        for (const Size& size : {Size{260, true}, Size{1400, false}}) {
            SCOPED_TRACE(size.height);
            host.view.resize(900, size.height);
            // Sizes are settled in the event loop, so heights read straight after the resize could
            // still be the old ones.
            QTest::qWait(50);
            ASSERT_TRUE(monitor->isVisible());
            EXPECT_GE(monitor->height(), 200.0) << "the monitor view keeps its height";
            EXPECT_EQ(scroller->property("contentHeight").toReal() > scroller->height(), size.scrolls);
        }
    }
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}

TEST(EvroTablesQml, APanelShowsNoneOfWhatItsModelDoesNotName)
{
    clearDataFolder();
    setUpQuick();
    EvroFrame frame;
    frame.frb->setSpreadSheetEnabled(true);
    // The buffer's monitor is on and gets a value below, so the zero monitor rows expected later
    // come from the panel, not from a lack of data.
    frame.frb->setMonitorViewEnabled(true);
    qobject_cast<SpreadSheetModel*>(frame.frb->spreadSheetModel())->setAllDisplayed(true);
    {
        QQuickView view;
        const ::nimbulo::test::FinishCreationOnExit settle(view.engine());
        view.rootContext()->setContextProperty("testBuffer", frame.frb);
        view.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() + "/tests/default/lirvanEvro_tables/BareHost.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << qPrintable(warnings().join('\n'));
        view.show();
        EvroDatagram d;
        d.returns = {{1000, 50}, {500, 7}};
        d.monitor[0] = {0x0102, 3};
        frame.run({d, d});
        QTest::qWait(50);
        QQuickItem* panel = view.rootObject()->findChild<QQuickItem*>("barePanel");
        QQuickItem* tables = view.rootObject()->findChild<QQuickItem*>("bareTables");
        ASSERT_TRUE(panel && tables);

        // These items have to exist and be hidden. Asserting the pointer first keeps a renamed
        // item from passing as a hidden one.
        for (const char* name : {"channelsButton", "tablesButton", "channelPanel"}) {
            QQuickItem* item = panel->findChild<QQuickItem*>(name);
            ASSERT_TRUE(item) << name;
            EXPECT_FALSE(item->isVisible()) << name;
        }
        for (const char* name : {"selectBox", "laserButton", "pointView", "colorMode"}) {
            QQuickItem* item = panel->findChild<QQuickItem*>(name);
            ASSERT_TRUE(item) << name;
            EXPECT_TRUE(item->isVisible()) << name;
        }

        EXPECT_EQ(tables->property("pointRows").toInt(), 4);
        EXPECT_EQ(tables->property("monitorRows").toInt(), 0) << "the buffer's monitor is left alone";
        for (const char* title : {"Point table", "All points", "Export table"}) {
            QQuickItem* item = findByText(tables, title);
            ASSERT_TRUE(item) << title;
            EXPECT_TRUE(item->isVisible()) << title;
        }
        // Looser than the check above: a control that was never created passes as well as one that
        // is hidden.
        for (const char* title : {"Monitor", "Capture PCD", "Import corrections", "Firing times", "Distance correction"}) {
            QQuickItem* item = findByText(tables, title);
            EXPECT_FALSE(item && item->isVisible()) << title;
        }
    }
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}

TEST(EvroTablesQml, ThePointTableListsAndSortsAtOnceWhileNothingPlays)
{
    clearDataFolder();
    setUpQuick();
    EvroFrame frame;
    auto* model = qobject_cast<SpreadSheetModel*>(frame.frb->spreadSheetModel());
    // Set while the table itself is still off, so that the switch clicked later is the one thing
    // missing for the rows to appear.
    model->setAllDisplayed(true);
    {
        QQuickView view;
        const ::nimbulo::test::FinishCreationOnExit settle(view.engine());
        view.rootContext()->setContextProperty("testBuffer", frame.frb);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(::nimbulo::test::sourceDir() + "/tests/default/lirvanEvro_tables/TablesHost.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << qPrintable(warnings().join('\n'));
        view.resize(1200, 600);
        view.show();
        // Four points at 4, 2, 0.8 and 12 m, drawn while the table was off.
        EvroDatagram a, b;
        a.azimuths = {9000};
        a.returns = {{1000, 50}, {500, 7}};
        b.azimuths = {27050};
        b.returns = {{200, 90}, {3000, 255}};
        b.micros = 2000;
        frame.run({a, b});
        QTest::qWait(50);
        QQuickItem* tables = view.rootObject()->findChild<QQuickItem*>("lirvanEvroTables");
        ASSERT_TRUE(tables);
        // The frame was drawn with the table off, so no rows were built for it.
        EXPECT_EQ(tables->property("pointRows").toInt(), 0);

        // Switched on: the rows come without another run of the stack.
        QQuickItem* tableSwitch = findByText(tables, "Point table");
        ASSERT_TRUE(tableSwitch);
        // Sends a real mouse click to the middle of the item, mapped from item to window
        // coordinates. The item must therefore lie inside the 1200 by 600 view and not be covered,
        // which calling its signal directly would not test.
        const auto clickOn = [&](QQuickItem* item) {
            QTest::mouseClick(&view, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
            QTest::qWait(30);
        };
        clickOn(tableSwitch);
        ASSERT_TRUE(frame.frb->spreadSheetEnabled());
        // The rows are built from the frame already held; the stack ran once, before the click.
        EXPECT_EQ(tables->property("pointRows").toInt(), 4);
        // Reads the column from the model on each call, so the same lambda serves before and after
        // every sort.
        const auto distances = [&] {
            QStringList d;
            for (int r = 0; r < model->rowCount(); ++r)
                d << cell(model, r, 2);
            return d;
        };
        EXPECT_EQ(distances(), (QStringList{"4.0000", "2.0000", "0.8000", "12.0000"})) << "storage order";

        // A click on the header sorts at once, a second click reverses.
        QQuickItem* title = findByText(tables, "Dist(m)");
        ASSERT_TRUE(title);
        // The item is kept in title because a sort appends an arrow to its text, and a second
        // search for the bare name might no longer find it.
        clickOn(title);
        EXPECT_EQ(distances(), (QStringList{"0.8000", "2.0000", "4.0000", "12.0000"}));
        EXPECT_EQ(title->property("text").toString(), QString::fromUtf8("Dist(m) \u25B2"));
        clickOn(title);
        // The exact reverse of the first click, again without another run of the frame.
        EXPECT_EQ(distances(), (QStringList{"12.0000", "4.0000", "2.0000", "0.8000"}));
        EXPECT_EQ(title->property("text").toString(), QString::fromUtf8("Dist(m) \u25BC"));
    }
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}
