// The scenes' file helpers and the file dialog wrapper.
#include "config.h"
#include "filedialogwrap.h"
#include "startup.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

// Runs Config's helpers on real files in a temporary folder, drives FileDialogWrap through the
// event loop, and reads back the environment variables that keepSceneAtlasSmall sets. Each case
// builds its own objects. The dialog case depends on timers: open() returns before the dialog
// shows, so a timer armed beforehand acts on it while qWaitFor runs the loop. The atlas case
// changes the environment of the whole process, so it saves the values first and puts them back
// last.
TEST(ConfigTest, FileAndPathHelpers)
{
    Config config;
    QTemporaryDir dir;
    // The names cross over: a is b.txt and is created first, b is A.txt. A list in creation order
    // would be {a, b} and fail the check for {b, a} below.
    const QString a = dir.filePath("b.txt"), b = dir.filePath("A.txt");
    for (const QString& f : {a, b}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    ASSERT_TRUE(config.mkpath(dir.filePath("sub/deeper")));
    EXPECT_TRUE(config.mkpath(dir.filePath("sub"))) << "an existing folder counts as made";
    EXPECT_EQ(config.getDirFiles(dir.path()), (QStringList{b, a})) << "files only, by name ignoring case";
    EXPECT_TRUE(config.copy(a, dir.filePath("c.txt")));
    EXPECT_FALSE(config.copy(a, b)) << "no overwrite";
    EXPECT_TRUE(config.exists(dir.filePath("c.txt")));
    EXPECT_TRUE(config.remove(dir.filePath("c.txt")));
    EXPECT_FALSE(config.remove(dir.filePath("c.txt")));
    EXPECT_EQ(config.url2string(QUrl("https://example.invalid/x")), QString());
    EXPECT_EQ(config.url2string(config.string2url(a)), a);
    EXPECT_FALSE(config.IsWinGpuAmdCard());
    EXPECT_EQ(config.getHome(), QDir::homePath());
    // QDir reads an empty path as the current folder, so an empty list here shows that the helper
    // does not fall back to it.
    EXPECT_TRUE(config.getDirFiles(QString()).isEmpty());
}

TEST(FileDialogWrapTest, AcceptingTwiceSignalsChangesOnceAndAcceptedTwice)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("one.pcap");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    FileDialogWrap wrap;
    EXPECT_FALSE(wrap.getSelectExisting());
    QSignalSpy url(&wrap, &FileDialogWrap::fileUrlChanged);
    QSignalSpy urls(&wrap, &FileDialogWrap::fileUrlsChanged);
    QSignalSpy accepted(&wrap, &FileDialogWrap::accepted);
    QSignalSpy rejected(&wrap, &FileDialogWrap::rejected);
    QList<QString> order;
    QObject::connect(&wrap, &FileDialogWrap::fileUrlChanged, [&] { order << "url"; });
    QObject::connect(&wrap, &FileDialogWrap::accepted, [&] { order << "accepted"; });

    // Round 0 changes the selection and gives "url", then "accepted". Round 1 picks the same file
    // and adds only "accepted", hence one change and two acceptances below.
    for (int round = 0; round < 2; ++round) {
        wrap.selectUrl(QUrl::fromLocalFile(file));
        wrap.open();
        EXPECT_FALSE(wrap.dialog()->isVisible()) << "the dialog opens from the event loop";
        QTimer::singleShot(50, [&] {
            EXPECT_EQ(wrap.dialog()->directory().absolutePath(), QDir(dir.path()).absolutePath());
            wrap.open(); // a second open while visible does nothing
            QMetaObject::invokeMethod(wrap.dialog(), "accept");
        });
        // The spy keeps counting across rounds, so the wait is for 1, then 2.
        ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.count() == round + 1; }, 30000));
    }
    EXPECT_EQ(url.count(), 1);
    EXPECT_EQ(urls.count(), 1);
    EXPECT_EQ(wrap.getFileUrl(), QUrl::fromLocalFile(file));
    EXPECT_EQ(order, (QList<QString>{"url", "accepted", "accepted"}));

    QTimer::singleShot(50, [&] { wrap.close(); });
    wrap.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rejected.count() == 1; }, 30000));
    EXPECT_EQ(wrap.getFileUrl(), QUrl::fromLocalFile(file)) << "cancelling keeps the selection";
}

// The scene atlas: small unless the user chose a size, each side apart.
TEST(ConfigTest, SceneAtlasIsSmallUnlessTheUserSetIt)
{
    const QByteArray width = qgetenv("QSG_ATLAS_WIDTH"), height = qgetenv("QSG_ATLAS_HEIGHT");
    // qgetenv returns an empty array for both an unset and an empty variable; only this flag tells
    // them apart when restoring.
    const bool hadWidth = qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH");
    const bool hadHeight = qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT");
    qunsetenv("QSG_ATLAS_WIDTH");
    qunsetenv("QSG_ATLAS_HEIGHT");
    zelto::nimbulo::keepSceneAtlasSmall();
    EXPECT_EQ(qgetenv("QSG_ATLAS_WIDTH"), "512");
    EXPECT_EQ(qgetenv("QSG_ATLAS_HEIGHT"), "512");
    qputenv("QSG_ATLAS_WIDTH", "4096");
    qunsetenv("QSG_ATLAS_HEIGHT");
    zelto::nimbulo::keepSceneAtlasSmall();
    EXPECT_EQ(qgetenv("QSG_ATLAS_WIDTH"), "4096") << "the user's width is kept";
    EXPECT_EQ(qgetenv("QSG_ATLAS_HEIGHT"), "512");
    hadWidth ? void(qputenv("QSG_ATLAS_WIDTH", width)) : void(qunsetenv("QSG_ATLAS_WIDTH"));
    hadHeight ? void(qputenv("QSG_ATLAS_HEIGHT", height)) : void(qunsetenv("QSG_ATLAS_HEIGHT"));
}
