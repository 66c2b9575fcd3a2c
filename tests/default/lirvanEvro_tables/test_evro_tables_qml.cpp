// The tables panel loads with a real render buffer, follows its signals
// and stays free of QML warnings.
#include "common/test_env.h"
#include "evro_stack_fixture.h"

#include <QTemporaryDir>

#include <app/startup.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

using namespace evrotest;

namespace {

QStringList& warnings()
{
    static QStringList list;
    return list;
}

void collect(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    const bool environment = msg.startsWith(QLatin1String("QStandardPaths:")) ||
                             msg.contains(QLatin1String("This plugin does not support"));
    if (type != QtDebugMsg && type != QtInfoMsg && !environment)
        warnings().append(msg);
    fprintf(stderr, "%s\n", qPrintable(msg));
}

void setUpQuick()
{
    static const bool once = [] {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        zelto::nimbulo::registerFileDialogType();
        return true;
    }();
    (void)once;
    qInstallMessageHandler(collect);
    warnings().clear();
}

} // namespace

TEST(EvroTablesQml, LoadsWithARealBufferAndWarnsOfNothing)
{
    clearDataFolder();
    setUpQuick();

    EvroFrame frame;
    frame.frb->setSpreadSheetEnabled(true);
    frame.frb->setMonitorViewEnabled(true);
    qobject_cast<SpreadSheetModel*>(frame.frb->spreadSheetModel())->setAllDisplayed(true);
    {
        QQuickView view;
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
        EXPECT_EQ(tables->property("pointRows").toInt(), 4);
        // The up-board value and the two other tables (id 0 of each).
        EXPECT_EQ(tables->property("monitorRows").toInt(), 3);
        frame.frb->setSelectEnabled(true);
        frame.frb->setSelectEnabled(false);
        // The file dialog is made on first use, from the program's type.
        QVariant dialog;
        ASSERT_TRUE(QMetaObject::invokeMethod(tables, "dialog", Q_RETURN_ARG(QVariant, dialog)));
        EXPECT_TRUE(dialog.value<QObject*>());
        QTest::qWait(50);
    }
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
        OpenedCapture capture(path);
        ASSERT_TRUE(capture.clip);
        QQuickView view;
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

        QVariant dialog;
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "dialog", Q_RETURN_ARG(QVariant, dialog)));
        EXPECT_TRUE(dialog.value<QObject*>());
        EXPECT_EQ(dialog.value<QObject*>()->property("dialogMode").toInt(), 3);

        QVariant from, to, ok;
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
        EXPECT_EQ(conformance::readDatagrams(all).size(), 675u);

        const QString one = dir.filePath("one.pcap");
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "cutByFrames", Q_RETURN_ARG(QVariant, ok),
                                              Q_ARG(QVariant, QUrl::fromLocalFile(one)), Q_ARG(QVariant, 1),
                                              Q_ARG(QVariant, 1)));
        EXPECT_TRUE(ok.toBool());
        EXPECT_EQ(conformance::readDatagrams(one).size(), 225u);
        ASSERT_TRUE(QMetaObject::invokeMethod(body, "cutByFrames", Q_RETURN_ARG(QVariant, ok),
                                              Q_ARG(QVariant, QUrl::fromLocalFile(dir.filePath("no.pcap"))),
                                              Q_ARG(QVariant, 2), Q_ARG(QVariant, 1)));
        EXPECT_FALSE(ok.toBool());
    }
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}
