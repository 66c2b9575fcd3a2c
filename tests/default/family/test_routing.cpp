/*
 * Checks how an opened capture, or the first datagram of a stream, ends up in a stack of loader,
 * producer and parser under the top category instance. The fixture registers the test stack, loads
 * the top instance and installs a handler that passes packets on to routeCapture. A test writes a
 * capture and opens it, which runs the top loader once; the source's new parent tells who took it.
 * Scanning is a separate step on a thread, so a test can route again while an earlier scan is
 * still under way.
 */
#include "test_stack.h"

#include <default/family/stack_list.h>

#include <default/default_pcap_file_loader.h>
#include <default/routing.h>

#include <Core/category.h>
#include <Core/registration.h>
#include <Core/toggle.h>
#include <zelto/capture_writer.h>
#include <zelto/recognisers.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// The length is compared first, so a shorter datagram is turned away before its bytes are read.
// The port is left unnamed because it plays no part in the match: the same packet is claimed on
// 2368 and on 23680.
bool isTestPacket(const std::uint8_t* data, std::uint32_t length, int)
{
    return length == TestModelTraits::kLength && data[0] == 0xEE && data[1] == 0xFF && data[2] == 'T';
}
ZELTO_REGISTER_RECOGNISER(testRecogniser, "TestModel", LirvanModel::LirvanEvro, RuleKind::Versioned,
                          &isTestPacket);

constexpr std::uint64_t kRoutingT0 = 1614834367000000ull; // 2021-03-04 05:06:07 UTC, in us

// Writes a capture: `junk` datagrams no model claims, then `rotations`
// rotations of 10 test packets 10 ms apart on `port`.
QString writeCapture(const QTemporaryDir& dir, const QString& name, int junk, int rotations,
                     std::uint16_t port = 2368)
{
    const QString path = dir.filePath(name);
    CaptureWriter w;
    EXPECT_GE(w.open(path.toStdString()), 0);
    const std::vector<std::uint8_t> other(100, 0x42);
    // Record times in the capture just count up from 1000 ns and are unrelated to the times inside
    // the packets, which start at kRoutingT0.
    std::int64_t ns = 1000;
    for (int i = 0; i < junk; ++i)
        w.udp(ns++, 9999, other);
    // The packet time runs on across rotations while the angle argument starts again: k * 3600
    // goes from 0 to 32400, then drops back to 0 with the next rotation.
    std::uint64_t us = kRoutingT0;
    for (int r = 0; r < rotations; ++r)
        for (int k = 0; k < 10; ++k, us += 10000)
            w.udp(ns++, port, testPacket(std::uint16_t(k * 3600), us));
    w.close();
    return path;
}

class Routing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The registries are static and outlive a test, so they are emptied before each one. The
        // order matters: registerTestStack has to fill them again before load looks up
        // DefaultCategory.
        Registration::classes.clear();
        Registration::categories.clear();
        registerTestStack();
        top_ = makeSharedObject(new Category::Instance);
        top_->load(Registration::categories["DefaultCategory"], 0);
        // Relies on the first functor of the loaded category being the file loader; the cast gives
        // null otherwise and the assertion ends the setup.
        loader_ = qobject_cast<DefaultPcapFileLoader*>(top_->functors.first().data());
        ASSERT_TRUE(loader_);
        DefaultPcapFileLoader* self = loader_;
        // The generic lambda is given a tag whose type names the stack, so one handler can serve
        // whichever stack of the list applies. It holds the loader as a raw pointer, which is good
        // only while top_ keeps the loader.
        StackList<TestModelTraits>::installHandlers(
            loader_->sdkParser(), [self](auto tag, const std::uint8_t* d, std::uint32_t n, int port) {
                using Stack = typename decltype(tag)::type;
                return routing::routeCapture<Stack>(self->topInstance(), self, self->inputFileToggle(), d, n,
                                                    port);
            });
        playing_ = makeSharedFlag(false);
    }
    void TearDown() override
    {
        // Scans started without waiting are joined here, before top_ is dropped, since they still
        // work on its functors.
        for (auto& t : threads_)
            t.join();
        top_.reset();
        // No event loop runs between tests, so deletions put off with deleteLater are carried out
        // by hand; otherwise those objects would live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens a path as the program does; the source's new parent, or null
    // when nobody took it.
    QObject* open(const QString& path, bool isDir = false)
    {
        QSharedPointer<FileSource> source = loader_->inputFileToggle()->newFileSource();
        source->path = path;
        source->isDir = isDir;
        source->playing = playing_;
        loader_->run();
        // A source still parented to the toggle was taken by nobody. Callers rely on this null
        // both as "not taken" and as a false value in EXPECT_FALSE.
        return source->parent() == loader_->inputFileToggle() ? nullptr : source->parent();
    }

    // Runs a loader's scan on a thread that shares it, as the program does.
    void scan(QObject* loaderObject, bool wait = true)
    {
        auto* node = qobject_cast<Functor*>(loaderObject);
        QSharedPointer<Functor> shared = top_->sharedFunctor(node);
        ASSERT_TRUE(shared);
        auto* fileLoader = qobject_cast<PcapFileLoaderBase*>(node);
        QSharedPointer<FileSource> source = fileLoader->fileSource();
        // Cleared before the thread exists, so it cannot wipe out the setStopped(true) that the
        // thread makes at its end.
        source->setStopped(false);
        // The thread copies both shared pointers, so the loader and its source outlive the run
        // even if the stack lets go of them meanwhile.
        threads_.emplace_back([shared, source] {
            shared->run();
            source->setStopped(true);
        });
        if (wait) {
            threads_.back().join();
            threads_.pop_back();
        }
    }

    Category::Instance* stack(int port)
    {
        // An absent key yields a null pointer here, and asking does not insert an entry, so the
        // checks on keys() stay true.
        return top_->subCategories.value("DefaultTestModelPcapCategory" + QString::number(port)).data();
    }

    QTemporaryDir dir_;
    QSharedPointer<Category::Instance> top_;
    DefaultPcapFileLoader* loader_ = nullptr;
    SharedFlag playing_;
    std::vector<std::thread> threads_;
};

} // namespace

TEST_F(Routing, ACaptureIsRoutedToItsModelAndPortAndScanned)
{
    QSignalSpy topChanged(top_.data(), &Category::Instance::changed);
    QObject* taker = open(writeCapture(dir_, "a.pcap", 0, 3));
    ASSERT_TRUE(taker);
    EXPECT_EQ(topChanged.count(), 2) << "the stack's change, then the loader's own";

    Category::Instance* s = stack(2368);
    ASSERT_TRUE(s);
    EXPECT_EQ(top_->subCategories.keys(), QStringList{"DefaultTestModelPcapCategory2368"});
    const QString loaderName = "zelto::nimbulo::DefaultTestModelPcapFileLoader2368s0";
    ASSERT_TRUE(s->functors.contains(loaderName));
    EXPECT_EQ(taker, s->functors[loaderName].data());
    EXPECT_TRUE(loader_->inputFileToggle()->fileSource().isNull());

    auto* producer = qobject_cast<DefaultTestModelPcapProducer*>(
        s->functors["zelto::nimbulo::DefaultTestModelPcapProducer2368"].data());
    auto* parser = qobject_cast<DefaultTestModelPcapParser*>(
        s->functors["zelto::nimbulo::DefaultTestModelPcapParser2368"].data());
    ASSERT_TRUE(producer && parser);
    EXPECT_EQ(producer->successors(), QList<Functor*>{parser});
    EXPECT_TRUE(s->buffers.contains("zelto::nimbulo::DefaultTestModelPcapProducer2368.defaultTestModelPcapTrackBuffer"));
    auto* track = producer->track();
    ASSERT_EQ(track->clips().size(), 1);
    EXPECT_EQ(track->trackBody(), "DefaultFileByFrameTrackBody.qml");

    scan(taker);
    track->updateTimeInterval(); // the timeline does this before each step
    auto* clip = qobject_cast<PcapFileBufferBase*>(track->clips().first());
    EXPECT_EQ(clip->frameCount(), 3);
    EXPECT_EQ(track->port(), 2368);
    EXPECT_FALSE(clip->running());
    EXPECT_DOUBLE_EQ(track->beginSeconds(), kRoutingT0 / 1e6);
    // Three rotations of 10 packets make 30, the last of them 29 steps of 10 ms after the first:
    // 0.29 s.
    EXPECT_NEAR(track->endSeconds(), kRoutingT0 / 1e6 + 0.29, 1e-6);
    EXPECT_EQ(parser->frameRenderBuffer()->fileName(), "a.pcap");
}

TEST_F(Routing, TheProbeReadsAtMost256Packets)
{
    // With 255 junk datagrams in front, the first test packet is number 256; one more junk
    // datagram makes it number 257.
    EXPECT_TRUE(open(writeCapture(dir_, "at256.pcap", 255, 1))) << "taken by the 256th read";
    EXPECT_FALSE(open(writeCapture(dir_, "at257.pcap", 256, 1))) << "the 257th read never happens";
}

TEST_F(Routing, WhatIsNotACaptureOfAModelIsNotTaken)
{
    QFile text(dir_.filePath("notes.pcap"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a capture");
    text.close();
    EXPECT_FALSE(open(text.fileName()));
    EXPECT_FALSE(open(dir_.path(), true)) << "folders are skipped";
    EXPECT_FALSE(open(writeCapture(dir_, "junk.pcap", 20, 0)));
    EXPECT_FALSE(open(dir_.filePath("missing.pcap")));
    // Checked once after all the refusals: none of them may leave a half-made stack behind.
    EXPECT_TRUE(top_->subCategories.isEmpty());
}

TEST_F(Routing, PortsGiveStacksAndReopeningAddsALoader)
{
    ASSERT_TRUE(open(writeCapture(dir_, "p1.pcap", 0, 1, 2368)));
    // 23680 begins with the digits of 2368, so the two stacks are told apart only if the whole
    // port is compared.
    ASSERT_TRUE(open(writeCapture(dir_, "p2.pcap", 0, 1, 23680)));
    EXPECT_EQ(top_->subCategories.keys(),
              (QStringList{"DefaultTestModelPcapCategory2368", "DefaultTestModelPcapCategory23680"}));

    QObject* second = open(writeCapture(dir_, "p3.pcap", 0, 2, 2368));
    ASSERT_TRUE(second);
    Category::Instance* s = stack(2368);
    // The number after the "s" counts the loaders of one stack: the first was s0, so reopening on
    // the same port gives s1 beside it.
    EXPECT_EQ(s->functors.value("zelto::nimbulo::DefaultTestModelPcapFileLoader2368s1").data(), second);
    auto* producer = qobject_cast<DefaultTestModelPcapProducer*>(
        s->functors["zelto::nimbulo::DefaultTestModelPcapProducer2368"].data());
    ASSERT_EQ(producer->track()->clips().size(), 1);
    EXPECT_EQ(producer->track()->clips().first()->parent(), second) << "the new clip replaces the old";
    EXPECT_EQ(producer->successors().size(), 1) << "a reused stack is not wired again";

    // The selection link is made once however often the stack is reused.
    auto* parser = qobject_cast<DefaultTestModelPcapParser*>(
        s->functors["zelto::nimbulo::DefaultTestModelPcapParser2368"].data());
    QSignalSpy selected(parser->frameRenderBuffer(), &RenderBuffer::controlSelectedChanged);
    producer->track()->setControlSelected(true);
    EXPECT_EQ(selected.count(), 1);
}

TEST_F(Routing, ReroutingStopsTheOldScan)
{
    // A large capture still scanning when it is opened again.
    QObject* first = open(writeCapture(dir_, "big.pcap", 0, 20000));
    ASSERT_TRUE(first);
    // Returns with the thread still going; its 200000 packets are meant to keep it busy past the
    // next open, and TearDown joins it.
    scan(first, false);
    QObject* second = open(writeCapture(dir_, "small.pcap", 0, 1));
    ASSERT_TRUE(second);
    auto* old = qobject_cast<PcapFileLoaderBase*>(first);
    EXPECT_FALSE(old->fileSource()->running.load()) << "the replaced scan was told to stop";
}

TEST_F(Routing, AStreamTakingAFilesStackEndsItsScanAndItsFileName)
{
    QObject* file = open(writeCapture(dir_, "big.pcap", 0, 20000));
    ASSERT_TRUE(file);
    scan(file, false);
    auto* fileLoader = qobject_cast<PcapFileLoaderBase*>(file);
    auto* frb = fileLoader->frameRenderBuffer();
    ASSERT_TRUE(frb);
    // Polls for up to 20 s (2000 times 10 ms) until the scan has set the file name. Without this
    // wait the name could be empty at the end merely because the scan had not begun.
    for (int i = 0; i < 2000 && frb->fileName().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(frb->fileName(), "big.pcap") << "the scan began";

    // The stream's first datagram, as the stream probe hands it on.
    NetToggle toggle;
    QSharedPointer<NetSource> source = toggle.newNetSource();
    source->playing = playing_;
    // Stamped 60 s after the capture's first packet.
    const std::vector<std::uint8_t> packet = testPacket(0, kRoutingT0 + 60000000);
    ASSERT_EQ(routing::routeStream<TestModelTraits>(top_.data(), loader_, &toggle, packet.data(),
                                                    std::uint32_t(packet.size()), 2368),
              0);

    Category::Instance* s = stack(2368);
    ASSERT_TRUE(s);
    auto* producer = qobject_cast<DefaultTestModelPcapProducer*>(
        s->functors["zelto::nimbulo::DefaultTestModelPcapProducer2368"].data());
    auto* parser = qobject_cast<DefaultTestModelPcapParser*>(
        s->functors["zelto::nimbulo::DefaultTestModelPcapParser2368"].data());
    auto* netLoader = qobject_cast<PcapNetLoaderBase*>(
        s->functors["zelto::nimbulo::DefaultTestModelPcapNetLoader2368"].data());
    ASSERT_TRUE(producer && parser && netLoader);
    EXPECT_FALSE(fileLoader->fileSource()->running.load()) << "the file's scan was told to stop";
    // The whole list is compared, so the file's clip must be gone from the track as well as the
    // stream's being there.
    EXPECT_EQ(producer->track()->clips(), QList<ClipBuffer*>{netLoader->netClip()});
    EXPECT_EQ(parser->frameRenderBuffer()->fileName(), QString()) << "the status line still names the file";
    // The loader lives until TearDown, but the toggle is a local that goes when the test body
    // ends, so the loader is given a null source first.
    QSharedPointer<NetSource> none;
    netLoader->swapNetSource(none);
}
