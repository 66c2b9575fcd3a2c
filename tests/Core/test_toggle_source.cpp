/*
 * Covers the toggles that hold a source until a loader claims it, and the initial state of the
 * sources themselves. A source has two kinds of owner, its QObject parent and the shared pointers
 * to it, and the lifetime tests check that the two never free it twice or too early. QPointer
 * watches show when an object is really gone without keeping it alive.
 */
#include <Core/functor.h>
#include <Core/source.h>
#include <Core/toggle.h>

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zelto::nimbulo;

TEST(Toggles, ExtensionsMatchExactlyAndOnlyStreamTogglesSignal)
{
    InputFileToggle file;
    QSignalSpy fileSpy(&file, &FileToggle::onExtSet);
    // setProperty() returns false for an undeclared property or a value it cannot convert, so this
    // also checks the declaration.
    ASSERT_TRUE(file.setProperty("exts", QVariant::fromValue(QList<QString>{"pcap"})));
    EXPECT_EQ(file.exts(), QList<QString>{"pcap"});
    EXPECT_EQ(fileSpy.count(), 0);
    EXPECT_TRUE(file.isSupportedExt("pcap"));
    EXPECT_FALSE(file.isSupportedExt("PCAP"));
    EXPECT_FALSE(file.isSupportedExt(".pcap"));

    InputNetToggle net;
    QSignalSpy netSpy(&net, &NetToggle::onExtSet);
    ASSERT_TRUE(net.setProperty("exts", QVariant::fromValue(QList<QString>{"pcap"})));
    EXPECT_EQ(netSpy.count(), 1);
    EXPECT_TRUE(net.isSupportedExt("pcap"));

    EXPECT_EQ(net.defaultPort(), 2368);
    EXPECT_EQ(net.defaultProtocol(), NetSource::UDP);
    EXPECT_EQ(net.defaultHostAddress(), "Any");
    EXPECT_TRUE(net.productModelName().isEmpty());
    // 25165824 is 24 * 1024 * 1024.
    EXPECT_EQ(net.receiveBufferSize(), 25165824);
    QSignalSpy sizeSpy(&net, &InputNetToggle::onReceiveBufferSizeSet);
    net.setReceiveBufferSize(1024);
    EXPECT_EQ(sizeSpy.count(), 1);
    EXPECT_EQ(net.property("receiveBufferSize").toInt(), 1024);
}

TEST(Toggles, NewSourcesReplaceTheCurrentOneWhichLivesWhileShared)
{
    QObject loader;
    InputFileToggle toggle;
    QSharedPointer<FileSource> first = toggle.newFileSource();
    EXPECT_EQ(first->parent(), &toggle);
    EXPECT_EQ(toggle.fileSource(), first);
    QPointer<FileSource> firstWatch = first.data();

    // The toggle lets go of the first source, but the test's own share keeps it alive until the
    // reset below.
    QSharedPointer<FileSource> second = toggle.newFileSource();
    EXPECT_NE(second, first);
    EXPECT_EQ(toggle.fileSource(), second);
    ASSERT_FALSE(firstWatch.isNull());
    first.reset();
    EXPECT_TRUE(firstWatch.isNull());

    // A loader claims by swapping its empty pointer with the toggle's.
    QSharedPointer<FileSource> claimed;
    // fileSource() returns a reference to the toggle's own pointer, so the swap empties the toggle
    // and leaves one share here.
    std::swap(claimed, toggle.fileSource());
    claimed->setParent(&loader);
    EXPECT_TRUE(toggle.fileSource().isNull());
    EXPECT_EQ(claimed, second);
    QPointer<FileSource> claimedWatch = claimed.data();
    // second still holds a share, so the source must lose its parent; otherwise deleting the
    // loader would delete it too.
    releaseShared(claimed, &loader);
    EXPECT_EQ(second->parent(), nullptr) << "still shared: un-parented, not freed";
    second.reset();
    EXPECT_TRUE(claimedWatch.isNull());
}

TEST(Toggles, ASourceStillSharedSurvivesItsToggle)
{
    QSharedPointer<NetSource> source;
    {
        InputNetToggle toggle;
        source = toggle.newNetSource();
    }
    EXPECT_EQ(source->parent(), nullptr);
    // Destroying the toggle does not stop the source: a reader that shares it keeps going.
    EXPECT_TRUE(source->running);
}

TEST(Sources, InitialStateAndStop)
{
    NetSource net;
    EXPECT_TRUE(net.running);
    EXPECT_FALSE(net.stopped);
    EXPECT_TRUE(net.loading);
    EXPECT_FALSE(net.faultReady);
    EXPECT_EQ(net.udpPort, 0);
    EXPECT_EQ(net.packetLength, 0);
    ASSERT_TRUE(net.recording);
    EXPECT_FALSE(*net.recording);
    EXPECT_EQ(net.transferMode, 0);
    // 65535 less 20 bytes of IPv4 header and 8 of UDP header.
    EXPECT_GE(net.packet.size(), 65507u) << "the largest UDP payload fits whole";

    NetSource other;
    // Compares the pointers, not the flags: a shared flag would make one stream's recording switch
    // another's.
    EXPECT_NE(net.recording, other.recording) << "each stream starts with a flag of its own";

    net.stop();
    EXPECT_FALSE(net.running);
    net.setStopped(true);
    EXPECT_TRUE(net.stopped);

    FileSource file;
    EXPECT_TRUE(file.path.isEmpty());
    EXPECT_FALSE(file.isDir);
    EXPECT_FALSE(file.playing);
}

TEST(Toggles, TimeCursorStoresTheCursorAndComparesEquality)
{
    TimeCursorToggle toggle;
    EXPECT_EQ(toggle.timeCursor(), zelto::Time{});
    const zelto::Time t = zelto::toTime(1614834367.089);
    toggle.setTimeCursor(t);
    // Returns true when the argument equals the stored cursor, and false one millisecond away.
    EXPECT_TRUE(toggle.isCursorChanged(t));
    EXPECT_FALSE(toggle.isCursorChanged(t + std::chrono::milliseconds(1)));
    EXPECT_EQ(toggle.cursorDateTime(), toQDateTime(t));

    toggle.setCursorDateTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
    EXPECT_EQ(toggle.timeCursor(), dateMsTimeString2Time("2021-03-04 05:06:07.089"));
    // The cursor property is seen under the name "Time".
    EXPECT_STREQ(toggle.metaObject()->property(toggle.metaObject()->indexOfProperty("timeCursor")).typeName(),
                 "Time");
}
