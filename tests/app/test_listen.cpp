// Listening for live data through the program's controller with the real
// plug-in: the dialog's fields and what they leave behind, the UDP, TCP and
// serial probes against real peers on loopback and a pseudo-terminal, the
// source threads and how they end.
#include "app_fixtures.h"
#include "app_paths.h"
#include "common/test_env.h"
#include "conformance_support.h"
#include "coremodel.h"
#include "reception.h"

#include <default/corrections_retriever.h>
#include <default/dorvo_protocol.h>
#include <default/default_lirvanEvro_pcap_net_loader.h>
#include <default/default_lirvanEvro_pcap_producer.h>
#include <zelto/pcap_loader.h>

#include <Core/category.h>
#include <Core/source.h>
#include <Core/toggle.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace zelto::nimbulo;

namespace {

const QString kStackKey = QStringLiteral("DefaultLirvanEvroPcapCategory");

// The controller's word for a source thread it stopped waiting for: stopping,
// clearing and closing wait for each thread up to their own limit, so a test
// checks that none was given up rather than timing the end.
QStringList* givenUp = nullptr;
QtMessageHandler previousHandler = nullptr;

void noteGivenUp(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (givenUp && (text.contains(QLatin1String("did not end")) || text.contains(QLatin1String("did not stop"))))
        givenUp->append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

// Waits longer than any run, for a silent sensor: only a stop ends them.
zelto::nimbulo::dorvo::Waits endlessWaits()
{
    zelto::nimbulo::dorvo::Waits w;
    w.socketWaitMs = 30 * 60 * 1000;
    w.headerDeadlineMs = 30 * 60 * 1000;
    w.pauseSteps = 6000;
    return w;
}

QTemporaryDir* captures = nullptr;
std::vector<std::vector<std::uint8_t>>* payloads = nullptr;

using conformance::boundSocket;
using conformance::freeUdpPort;
using conformance::portOf;
using conformance::spinUntil;
using conformance::UdpSender;

// A stream that starts once the probe has bound the port and then keeps
// only a few datagrams ahead of the stack that took it (paceBy): on a
// loaded machine a free-running stream may be over, or have filled the
// clip's window, before the stack is made, and the clip is then seen to grow.
// The sender reads the loader's counts: it goes before the loader does.
std::unique_ptr<UdpSender> pacedStream(std::uint16_t port)
{
    return std::make_unique<UdpSender>(port, *payloads, UdpSender::Offsets{}, true);
}

template <class Loader>
void paceBy(UdpSender& sender, Loader* loader)
{
    sender.paceBy([loader] { return std::size_t(loader->streamCounts().received); });
}

std::vector<std::vector<std::uint8_t>> junk(int count, std::size_t size)
{
    return std::vector<std::vector<std::uint8_t>>(std::size_t(count), std::vector<std::uint8_t>(size, 0x5A));
}

// Serial frames: 0xEE 0xFF, three bytes, the type, then the rest.
std::vector<std::uint8_t> serialFrame(std::uint8_t type, std::uint8_t mark)
{
    std::vector<std::uint8_t> f(type == 1 ? 34 : 80, mark);
    f[0] = 0xEE;
    f[1] = 0xFF;
    f[5] = type;
    return f;
}

// Takes a stream over at its first point frame and notes every frame it is
// run with afterwards (on whichever thread runs it).
class SerialLoader : public Functor {
    Q_OBJECT

public:
    explicit SerialLoader(QObject* parent = nullptr) : Functor(parent) {}
    void operator()() override
    {
        NetSource* s = source.load();
        if (!s || s->packetLength <= 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        frames.emplace_back(s->packet.data(), s->packet.data() + s->packetLength);
    }
    std::vector<std::vector<std::uint8_t>> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::atomic<NetSource*> source{nullptr};
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> frames;
};

class SerialProbe : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::InputNetToggle* inputNetToggle READ inputNetToggle CONSTANT)

public:
    explicit SerialProbe(SerialLoader* loader, QObject* parent = nullptr)
        : Functor(parent), toggle_(new InputNetToggle(this)), loader_(loader)
    {
        toggle_->setExts({QStringLiteral("serial")});
    }
    InputNetToggle* inputNetToggle() const { return toggle_; }
    void operator()() override
    {
        ++runs;
        QSharedPointer<NetSource> s = toggle_->netSource();
        if (!s || s->packetLength != 80)
            return;
        loader_->source = s.data();
        loader_->run();
        s->setParent(loader_);
    }
    int runs = 0;

private:
    InputNetToggle* toggle_;
    SerialLoader* loader_;
};

class ListenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        captures = new QTemporaryDir;
        // Shared by the cases' processes: made once.
        const QString out = apptest::generatedCapture({"--model", "LirvanEvro", "--rotations", "20"});
        ASSERT_FALSE(out.isEmpty());
        payloads = new std::vector<std::vector<std::uint8_t>>;
        zelto::PcapLoader loader;
        ASSERT_EQ(loader.load(out.toStdString()), 0);
        loader.callback([](const std::uint8_t* data, std::uint32_t length) {
            payloads->emplace_back(data, data + length);
            return 0;
        });
        while (loader.next() >= 0) {
        }
        ASSERT_GT(payloads->size(), 100u);
    }
    static void TearDownTestSuite()
    {
        delete payloads;
        payloads = nullptr;
        delete captures;
        captures = nullptr;
    }

    void SetUp() override
    {
        givenUp = &givenUp_;
        previousHandler = qInstallMessageHandler(noteGivenUp);
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(::nimbulo::test::buildDir()));
    }
    void TearDown() override
    {
        model_.reset();
        apptest::clearInstances();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(previous_);
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
        qInstallMessageHandler(previousHandler);
        givenUp = nullptr;
        zelto::nimbulo::dorvo::Waits::setForTesting(zelto::nimbulo::dorvo::Waits());
    }

    CoreModel& start(bool withPlugin = true)
    {
        model_ = std::make_unique<CoreModel>();
        CoreModelDialogs dialogs;
        dialogs.message = [this](const QString& text) { messages_.append(text); };
        dialogs.chooseFunctor = [](const QStringList&) { return QString(); };
        dialogs.listen = [this](ListenFields& f) {
            shown_.append(f);
            if (edit_)
                edit_(f);
            return confirm_;
        };
        model_->setDialogs(dialogs);
        if (withPlugin)
            model_->init();
        return *model_;
    }

    // Confirms the dialog with a loopback host and the given ports.
    void listenUdp(std::uint16_t port, std::uint16_t faultPort, const QString& host = "127.0.0.1")
    {
        confirm_ = true;
        edit_ = [=](ListenFields& f) {
            f.host = host;
            f.udpPort = port;
            f.faultPort = faultPort;
            f.dorvoPort = 0;
        };
        model_->onNetListenAction();
    }

    // Confirms the dialog with a loopback stream whose sensor answers
    // corrections requests on `dorvoPort`.
    void listenUdpWithDorvo(std::uint16_t port, std::uint16_t dorvoPort)
    {
        confirm_ = true;
        edit_ = [=](ListenFields& f) {
            f.host = "127.0.0.1";
            f.udpPort = port;
            f.faultPort = port;
            f.dorvoPort = dorvoPort;
        };
        model_->onNetListenAction();
    }

    Category::Instance* stack(int port) const
    {
        auto top = Category::Instance::category_instances().value("DefaultPcapCategory");
        return top ? top->subCategories.value(kStackKey + QString::number(port)).data() : nullptr;
    }
    static DefaultLirvanEvroPcapNetLoader* netLoader(Category::Instance* s)
    {
        if (!s)
            return nullptr;
        for (const auto& f : s->functors)
            if (auto* l = qobject_cast<DefaultLirvanEvroPcapNetLoader*>(f.data()))
                return l;
        return nullptr;
    }
    static DefaultLirvanEvroPcapProducer* producer(Category::Instance* s)
    {
        if (!s)
            return nullptr;
        for (const auto& f : s->functors)
            if (auto* p = qobject_cast<DefaultLirvanEvroPcapProducer*>(f.data()))
                return p;
        return nullptr;
    }
    bool allThreadsEnded() const
    {
        return model_->timeline->liveSources() == 0 && model_->startedSourceThreads() == 0 &&
               model_->runningSources.available() == 0;
    }
    // Every source thread has ended and the controller gave none up; the
    // deadline only guards against a hang.
    bool everyThreadEnded()
    {
        return spinUntil([&] { return allThreadsEnded(); }, 120000) && givenUp_.isEmpty();
    }

    std::unique_ptr<CoreModel> model_;
    QStringList givenUp_;
    QStringList messages_;
    QList<ListenFields> shown_;
    std::function<void(ListenFields&)> edit_;
    bool confirm_ = false;
    QString previous_;
};

} // namespace

TEST_F(ListenTest, CleanIPAddressKeepsDecimalPartsAndRejectsTheRest)
{
    CoreModel& model = start(false);
    struct Case {
        const char* text;
        const char* stored;
        bool rejected;
    };
    const Case cases[] = {
        {"010.001.000.009", "10.1.0.9", false},
        {"239.0.0.1", "239.0.0.1", false},
        {"300.1.2.3", "300.1.2.3", false}, // the range is not checked
        {"1.2", "1.2", false},             // nor the number of parts
        {"10..1.1", "", true},
        {"10.a.1.1", "", true},
        {"", "", true},
        {"1.2.3.", "", true},
        {"1.2.3.4x", "", true},
    };
    for (const Case& c : cases) {
        messages_.clear();
        EXPECT_EQ(model.cleanIPAddress(QString::fromLatin1(c.text)), c.stored) << c.text;
        EXPECT_EQ(messages_, c.rejected ? QStringList{"Invalid input for IP!"} : QStringList()) << c.text;
    }
}

TEST_F(ListenTest, TheDialogShowsTheDefaultsThenWhatWasConfirmedAndACancelChangesNothing)
{
    CoreModel& model = start();
    model.onNetListenAction();
    ASSERT_EQ(shown_.size(), 1);
    const ListenFields& first = shown_.first();
    EXPECT_TRUE(first.productModels.contains("Default")) << first.productModels.join(',').toStdString();
    EXPECT_EQ(first.host, "Any");
    EXPECT_EQ(first.udpPort, 2368);
    EXPECT_EQ(first.faultPort, 2368);
    EXPECT_EQ(first.dorvoPort, 9347);
    EXPECT_EQ(first.baudRate, 3125000);
    EXPECT_EQ(first.multicast, "239.0.0.1");
    EXPECT_EQ(first.someIp, "10.23.1.111");
    EXPECT_EQ(first.serial, "/dev/ttyUSB0");
    EXPECT_FALSE(first.multicastChecked || first.someIpChecked || first.serialChecked || first.ipv6);
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(model.addressFamily, 2);

    // Cancelled with boxes ticked and values no address: nothing is checked,
    // stored or started.
    edit_ = [](ListenFields& f) {
        f.host = "sensor.local";
        f.multicastChecked = true;
        f.multicast = "010.001.000.009";
        f.serialChecked = true;
        f.serial = " /dev/pts/77 ";
        f.someIpChecked = true;
        f.someIp = "10.a.1.1";
        f.ipv6 = true;
    };
    model.onNetListenAction();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    EXPECT_EQ(model.multicastAddress, "");
    EXPECT_EQ(model.serialPort, "");
    EXPECT_EQ(model.addressFamily, 2);
    EXPECT_EQ(model.timeline->liveSources(), 0);
    edit_ = {};
    model.onNetListenAction();
    ASSERT_EQ(shown_.size(), 3);
    EXPECT_EQ(shown_.last().host, "Any") << "the defaults again";
    EXPECT_FALSE(shown_.last().serialChecked);

    // Confirmed (nobody sends): the addresses are cleaned and stored, and the
    // next opening shows what was confirmed.
    const std::uint16_t port = conformance::freeUdpPort();
    confirm_ = true;
    edit_ = [port](ListenFields& f) {
        f.host = "127.0.0.1";
        f.udpPort = port;
        f.faultPort = port;
        f.dorvoPort = 0;
        f.someIpChecked = true;
        f.someIp = "10.a.1.1";
    };
    model.onNetListenAction();
    EXPECT_TRUE(messages_.contains("Invalid input for IP!")) << messages_.join('\n').toStdString();
    EXPECT_EQ(model.someIpSource, "");
    confirm_ = false;
    edit_ = {};
    messages_.clear();
    model.onNetListenAction();
    ASSERT_EQ(shown_.size(), 5);
    EXPECT_EQ(shown_.last().host, "127.0.0.1");
    EXPECT_EQ(shown_.last().udpPort, port);
    EXPECT_EQ(shown_.last().dorvoPort, 0);
    EXPECT_FALSE(shown_.last().someIpChecked) << "a refused address is not ticked again";
    EXPECT_EQ(shown_.last().someIp, "10.23.1.111") << "an empty value shows the default again";

    // Confirmed with an address that cannot be parsed: a message, and
    // nothing is stored.
    confirm_ = true;
    edit_ = [](ListenFields& f) {
        f.host = "sensor.local";
        f.multicastChecked = true;
    };
    model.onNetListenAction();
    EXPECT_EQ(messages_, QStringList{"Can't parse hostaddress from hostname: sensor.local"});
    EXPECT_EQ(model.multicastAddress, "");
    confirm_ = false;
    edit_ = {};
    model.onNetListenAction();
    EXPECT_EQ(shown_.last().host, "127.0.0.1");
}

TEST_F(ListenTest, WithoutStreamTogglesTheHostIsEmptyAndCannotBeParsed)
{
    start(false);
    confirm_ = true;
    model_->onNetListenAction();
    ASSERT_EQ(shown_.size(), 1);
    EXPECT_EQ(shown_.first().udpPort, 0);
    EXPECT_EQ(shown_.first().host, "");
    EXPECT_TRUE(shown_.first().productModels.isEmpty());
    EXPECT_EQ(messages_, QStringList{"Can't parse hostaddress from hostname: "});
}

TEST_F(ListenTest, UdpStreamIsClaimedByTheLirvanEvroStackAndRunsOnItsThreads)
{
    CoreModel& model = start();
    const std::uint16_t port = freeUdpPort();
    const std::uint16_t faultPort = freeUdpPort();
    const auto stream = pacedStream(port);
    UdpSender& sender = *stream;
    listenUdp(port, faultPort);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();

    Category::Instance* s = stack(port);
    ASSERT_TRUE(s) << "routed to " << (kStackKey + QString::number(port)).toStdString();
    DefaultLirvanEvroPcapNetLoader* loader = netLoader(s);
    ASSERT_TRUE(loader);
    QSharedPointer<NetSource> source = loader->netSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->parent(), loader);
    EXPECT_EQ(source->sensorAddress, "127.0.0.1");
    EXPECT_EQ(source->udpPort, port);
    EXPECT_EQ(source->playing, model.timeline->playingFlag());
    EXPECT_EQ(source->recording, model.timeline->recordingFlag());

    // A data thread and a fault-message thread, each counted.
    EXPECT_EQ(model.timeline->liveSources(), 2);
    EXPECT_TRUE(model.timeline->living());
    EXPECT_TRUE(model.timeline->playing());
    auto* track = producer(s)->track();
    EXPECT_EQ(track->trackBody(), "DefaultNetTrackBody.qml");
    EXPECT_TRUE(track->clips().contains(loader->clip()));
    ASSERT_TRUE(spinUntil([&] { return model.runningSources.available() == 2; }));
    paceBy(sender, loader);

    // The clip fills from the data thread while the sender goes on.
    const int framesAtClaim = loader->clip()->frameCount();
    ASSERT_TRUE(spinUntil([&] { return loader->clip()->frameCount() > framesAtClaim + 3; }))
        << loader->clip()->frameCount();

    // A fault message lands in the mailbox; nobody clears it.
    UdpSender fault(faultPort, {std::vector<std::uint8_t>{1, 2, 3, 4}, std::vector<std::uint8_t>{5, 6}}, 20000);
    ASSERT_TRUE(spinUntil([&] { return source->faultReady.load(); }));
    EXPECT_EQ(source->faultLength, 4);
    EXPECT_EQ(source->faultPacket[3], 4);

    // The peer goes silent; clearing ends both threads within the bound.
    ASSERT_TRUE(spinUntil([&] { return sender.done(); }, 120000));
    EXPECT_FALSE(source->stopped.load());
    model.clear();
    EXPECT_TRUE(everyThreadEnded()) << givenUp_.join('\n').toStdString();
    EXPECT_TRUE(source->stopped.load()) << "stopped once both threads ended";
    EXPECT_FALSE(stack(port));
}

TEST_F(ListenTest, TheRecordingFlagRecordsTheLiveStreamIntoTheDocumentsFolderAndTheClipShowsIt)
{
    CoreModel& model = start();
    // A port of the kernel's choosing: another test program's sender may
    // be aiming at the preferred one, and its datagrams would be recorded.
    const std::uint16_t port = freeUdpPort(0);
    UdpSender sender(port, *payloads, 300);
    listenUdp(port, port);
    DefaultLirvanEvroPcapNetLoader* loader = netLoader(stack(port));
    ASSERT_TRUE(loader);
    auto* clip = loader->clip();
    const auto pump = [] { QCoreApplication::processEvents(); };

    // What the record control does.
    model.timeline->setRecording(true);
    ASSERT_TRUE(spinUntil([&] { pump(); return clip->recordedDatagrams() >= 40; }, 10000))
        << clip->recordedDatagrams();
    const QString file = clip->recordingFile();
    EXPECT_TRUE(file.startsWith(QDir(::nimbulo::test::homeDir()).filePath("Documents") + "/zelto_lirvanEvro_pcap_"))
        << file.toStdString();
    model.timeline->setRecording(false);
    // The file is finished (by the next datagram or the clip's refresh) and
    // the clip shows none.
    ASSERT_TRUE(spinUntil([&] { pump(); return clip->recordingFile().isEmpty(); }, 10000));

    // Datagrams of the stream, each whole and in the order sent (a loaded
    // machine may drop some at the socket, never reorder or cut them).
    const auto recorded = conformance::readDatagrams(file);
    ASSERT_GE(recorded.size(), 40u);
    auto at = payloads->begin();
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        at = std::find(at, payloads->end(), recorded[k]);
        ASSERT_NE(at, payloads->end()) << "recorded datagram " << k << " was not sent after the one before";
        ++at;
    }
    model.clear();
}

TEST_F(ListenTest, UdpStreamsThatCannotBeBoundOrClaimedAreRefused)
{
    CoreModel& model = start();
    ASSERT_TRUE(model.singleSourceMode);
    // A loaded capture outlives a Listen that finds no sensor.
    model.openFile(apptest::generatedCapture({"--model", "LirvanEvro", "--rotations", "3"}));
    ASSERT_TRUE(stack(2368));
    ASSERT_TRUE(spinUntil([&] { return allThreadsEnded(); }));
    const auto loaded = model.timeline->trackBuffers();
    ASSERT_EQ(loaded.size(), 1);
    const std::uint16_t port = freeUdpPort();
    {
        UdpSender sender(port, junk(5000, 200));
        listenUdp(port, port);
        EXPECT_EQ(messages_,
                  QStringList{"Unable to receive valid data in 500ms. UDP address: 127.0.0.1:" + QString::number(port)})
            << "the address listened on, not a file name extension";
        EXPECT_FALSE(stack(port));
        EXPECT_TRUE(allThreadsEnded());
        EXPECT_TRUE(stack(2368)) << "the loaded capture's stack was removed";
        EXPECT_EQ(model.timeline->trackBuffers(), loaded);
    }
    messages_.clear();
    // An address of no interface here: nothing is ever sent to it.
    listenUdp(port, port, "192.0.2.1");
    EXPECT_EQ(messages_, QStringList{"Unable to bind UDP address: 192.0.2.1:" + QString::number(port)});
    EXPECT_TRUE(allThreadsEnded());
}

// Another program's socket on the port would otherwise share it and take
// every datagram while the stream received none, with no error anywhere.
TEST_F(ListenTest, AUnicastPortHeldElsewhereIsRefusedNotShared)
{
    start();
    const std::uint16_t port = freeUdpPort();
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    {
        UdpSender sender(port, *payloads);
        listenUdp(port, port);
    }
    ::close(other);
    EXPECT_EQ(messages_, QStringList{"Unable to bind UDP address: 127.0.0.1:" + QString::number(port)});
    EXPECT_FALSE(stack(port));
    EXPECT_TRUE(allThreadsEnded());
}

namespace {

// Whether a multicast datagram sent on the loopback interface comes back to
// a member there (not in every sandbox).
bool loopbackMulticastWorks(const char* group)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, group, &a.sin_addr);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ip_mreq m{};
    m.imr_multiaddr = a.sin_addr;
    m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    timeval tv{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (ok) {
        UdpSender probe(group, ntohs(a.sin_port), {std::vector<std::uint8_t>{7}});
        std::uint8_t b = 0;
        ok = ::recv(fd, &b, 1, 0) == 1;
    }
    ::close(fd);
    return ok;
}

} // namespace

TEST_F(ListenTest, UdpStreamsArriveOverIpv6AndAMulticastGroupOnLoopback)
{
    CoreModel& model = start();
    struct Case {
        const char* name;
        const char* sendTo;
        const char* host;
        bool ipv6;
        const char* group;
    };
    for (const Case c : {Case{"IPv6", "::1", "::1", true, nullptr},
                         Case{"multicast", "239.255.77.1", "127.0.0.1", false, "239.255.77.1"}}) {
        SCOPED_TRACE(c.name);
        if (c.group && !loopbackMulticastWorks(c.group)) {
            std::printf("multicast on the loopback interface is not delivered here: case skipped\n");
            continue;
        }
        messages_.clear();
        const std::uint16_t port = freeUdpPort();
        UdpSender sender(c.sendTo, port, *payloads);
        confirm_ = true;
        edit_ = [&](ListenFields& f) {
            f.host = c.host;
            f.udpPort = port;
            f.faultPort = port;
            f.dorvoPort = 0;
            f.ipv6 = c.ipv6;
            f.multicastChecked = c.group != nullptr;
            if (c.group)
                f.multicast = c.group;
        };
        model.onNetListenAction();
        EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
        EXPECT_EQ(model.addressFamily, c.ipv6 ? 10 : 2);
        EXPECT_EQ(model.multicastAddress, c.group ? c.group : "");
        DefaultLirvanEvroPcapNetLoader* loader = netLoader(stack(port));
        ASSERT_TRUE(loader);
        const int framesAtClaim = loader->clip()->frameCount();
        EXPECT_TRUE(spinUntil([&] { return loader->clip()->frameCount() > framesAtClaim + 2; }));
        model.clear();
        EXPECT_TRUE(everyThreadEnded()) << givenUp_.join('\n').toStdString();
    }
}

TEST_F(ListenTest, ListeningAgainOnThePortStopsTheEarlierStreamFirst)
{
    CoreModel& model = start();
    model.singleSourceMode = false;
    const std::uint16_t port = freeUdpPort();
    QSharedPointer<NetSource> first;
    {
        UdpSender sender(port, *payloads);
        listenUdp(port, port);
        ASSERT_TRUE(netLoader(stack(port)));
        first = netLoader(stack(port))->netSource();
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(model.timeline->liveSources(), 1);

    UdpSender again(port, *payloads);
    listenUdp(port, port);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    DefaultLirvanEvroPcapNetLoader* loader = netLoader(stack(port));
    ASSERT_TRUE(loader);
    EXPECT_NE(loader->netSource(), first);
    EXPECT_TRUE(first->stopped.load()) << "the earlier thread ended before the new one took the loader";
    EXPECT_FALSE(first->running.load());
    ASSERT_TRUE(spinUntil([&] { return model.timeline->liveSources() == 1; }));
    EXPECT_EQ(model.startedSourceThreads(), 1);

    // Closing the program while the stream runs ends its thread in time
    // (the sources go with their loaders: no reference is kept past them).
    first.reset();
    model_.reset();
    EXPECT_TRUE(givenUp_.isEmpty()) << givenUp_.join('\n').toStdString();
}

namespace {

// A TCP peer on loopback: accepts one connection and runs `serve` on it.
class TcpServer {
public:
    explicit TcpServer(std::function<void(int fd, const std::atomic<bool>& stop)> serve)
        : listen_(boundSocket(SOCK_STREAM, 0))
    {
        ::listen(listen_, 1);
        port = portOf(listen_);
        thread_ = std::thread([this, serve] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            serve(fd, stop_);
            ::close(fd);
            closed = true;
        });
    }
    ~TcpServer()
    {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::uint16_t port = 0;
    std::atomic<bool> closed{false};

private:
    int listen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A sensor side that takes the corrections request and never answers.
std::unique_ptr<TcpServer> silentSensor()
{
    return std::make_unique<TcpServer>([](int, const std::atomic<bool>& stop) {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

void sendAll(int fd, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
        if (k <= 0)
            return;
        data += k;
        n -= std::size_t(k);
    }
}

} // namespace

TEST_F(ListenTest, TcpStreamIsProbedClaimedAndEndsWhenThePeerCloses)
{
    CoreModel& model = start();
    // TCP keeps no datagram bounds: packets that reach one receive together
    // are no packets of the model. Once the stream is claimed the peer sends
    // each packet only after the clip took the one before (or a while
    // passed), so a slow receiver sees them one by one.
    std::atomic<DefaultLirvanEvroPcapNetBuffer*> claimedClip{nullptr};
    TcpServer server([&](int fd, const std::atomic<bool>& stop) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // One chunk far longer than a datagram first: split, never overrun.
        const std::vector<std::uint8_t> big(10000, 0x11);
        sendAll(fd, big.data(), big.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& p : *payloads) {
            if (stop)
                break;
            DefaultLirvanEvroPcapNetBuffer* clip = claimedClip.load();
            const std::uint64_t before = clip ? clip->packetCount() : 0;
            sendAll(fd, p.data(), p.size());
            if (!clip) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (int k = 0; k < 200 && !stop && clip->packetCount() == before; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto toggles = Category::Instance::category_instances().value("DefaultPcapCategory");
    ASSERT_TRUE(toggles);
    InputNetToggle* toggle = nullptr;
    for (Toggle* t : toggles->toggles)
        if ((toggle = qobject_cast<InputNetToggle*>(t)))
            break;
    ASSERT_TRUE(toggle);

    ListenRequest r;
    r.toggle = toggle;
    r.extension = "pcap";
    r.transferMode = 1;
    r.host = QHostAddress("127.0.0.1");
    r.udpPort = server.port;
    model.listen(r);

    DefaultLirvanEvroPcapNetLoader* loader = netLoader(stack(server.port));
    ASSERT_TRUE(loader) << "claimed within the probe";
    claimedClip = loader->clip();
    EXPECT_EQ(loader->netSource()->sensorAddress, "127.0.0.1");
    EXPECT_EQ(model.timeline->liveSources(), 1);
    const int framesAtClaim = loader->clip()->frameCount();
    ASSERT_TRUE(spinUntil([&] { return loader->clip()->frameCount() > framesAtClaim + 3; }));

    // The peer closes: the thread ends on its own.
    ASSERT_TRUE(spinUntil([&] { return server.closed.load(); }, 30000));
    EXPECT_TRUE(everyThreadEnded()) << givenUp_.join('\n').toStdString();
    EXPECT_TRUE(loader->netSource()->stopped.load());
}

TEST_F(ListenTest, ASilentDorvoPeerNeitherHoldsTheWindowNorTheStream)
{
    // The sensor's waits outlast the test: a retrieval run inline would
    // hold the window until the case's time runs out.
    zelto::nimbulo::dorvo::Waits::setForTesting(endlessWaits());
    CoreModel& model = start();
    auto dorvo = silentSensor();
    const std::uint16_t port = freeUdpPort();
    auto sender = pacedStream(port);
    listenUdpWithDorvo(port, dorvo->port);
    DefaultLirvanEvroPcapNetLoader* loader = netLoader(stack(port));
    ASSERT_TRUE(loader);
    auto* retriever = loader->frameRenderBuffer()->correctionsRetriever();
    ASSERT_TRUE(retriever);
    ASSERT_TRUE(spinUntil([&] { return retriever->engine()->thread_running_.load(); }, 60000));
    paceBy(*sender, loader);
    EXPECT_EQ(model.timeline->liveSources(), 1);
    const int framesAtClaim = loader->clip()->frameCount();
    ASSERT_TRUE(spinUntil([&] { return loader->clip()->frameCount() > framesAtClaim + 2; }, 120000));
    EXPECT_TRUE(retriever->engine()->thread_running_.load()) << "the stream is received while the retrieval waits";
    EXPECT_EQ(retriever->dorvoConnectionError(), zelto::nimbulo::dorvo::kNoError) << "its first attempt is still waiting";
    dorvo.reset();
    sender.reset(); // it reads the loader's counts
    model_.reset();
    EXPECT_TRUE(givenUp_.isEmpty()) << givenUp_.join('\n').toStdString();
}

TEST_F(ListenTest, ClosingWhileTheSensorKeepsTheCorrectionsRequestUnansweredEndsAtOnce)
{
    // Waits that outlast the test: only the stop can end the retrieval.
    zelto::nimbulo::dorvo::Waits::setForTesting(endlessWaits());
    start();
    auto dorvo = silentSensor();
    const std::uint16_t port = freeUdpPort();
    UdpSender sender(port, *payloads);
    listenUdpWithDorvo(port, dorvo->port);
    DefaultLirvanEvroPcapNetLoader* loader = netLoader(stack(port));
    ASSERT_TRUE(loader);
    auto* retriever = loader->frameRenderBuffer()->correctionsRetriever();
    ASSERT_TRUE(retriever);
    // The request is out and the sensor sits on it.
    ASSERT_TRUE(spinUntil([&] { return retriever->engine()->thread_running_.load(); }, 60000));
    QThread::msleep(200);
    model_.reset(); // what closing the window does: it returns, and no thread is given up
    EXPECT_TRUE(givenUp_.isEmpty()) << givenUp_.join('\n').toStdString();
    dorvo.reset();
}

TEST_F(ListenTest, TcpStreamsWithoutValidDataStartNoThread)
{
    CoreModel& model = start();
    auto top = Category::Instance::category_instances().value("DefaultPcapCategory");
    InputNetToggle* toggle = nullptr;
    for (Toggle* t : top->toggles)
        if ((toggle = qobject_cast<InputNetToggle*>(t)))
            break;
    ASSERT_TRUE(toggle);
    struct Case {
        const char* name;
        bool closes;
    };
    for (const Case c : {Case{"junk", false}, Case{"closed at once", true}}) {
        TcpServer server([&](int fd, const std::atomic<bool>& stop) {
            const std::vector<std::uint8_t> bytes(300, 0x42);
            while (!c.closes && !stop) {
                sendAll(fd, bytes.data(), bytes.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ListenRequest r;
        r.toggle = toggle;
        r.transferMode = 1;
        r.host = QHostAddress("127.0.0.1");
        r.udpPort = server.port;
        // A half-second probe that ends without a stream: it returns (a
        // wait for the stream that never comes would hold it), and leaves
        // no thread behind.
        model.listen(r);
        EXPECT_FALSE(stack(server.port)) << c.name;
        EXPECT_TRUE(allThreadsEnded()) << c.name;
        EXPECT_TRUE(messages_.isEmpty()) << c.name;
    }
    // Nobody listens on a port just released.
    ListenRequest r;
    r.toggle = toggle;
    r.transferMode = 1;
    r.host = QHostAddress("127.0.0.1");
    const int fd = boundSocket(SOCK_STREAM, 0);
    r.udpPort = portOf(fd);
    ::close(fd);
    model.listen(r);
    EXPECT_TRUE(allThreadsEnded());
}

namespace {

class Pty {
public:
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
        termios raw{};
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    void write(const std::vector<std::uint8_t>& bytes) const
    {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + off, bytes.size() - off);
            if (n <= 0)
                return;
            off += std::size_t(n);
        }
    }
    int master = -1;
    int slave = -1;
    QString path;
};

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

} // namespace

TEST_F(ListenTest, SerialFramesAreProbedOnAPseudoTerminalAndResynchronisedByteByByte)
{
    CoreModel& model = start(false);
    auto* loader = new SerialLoader;
    auto* probe = new SerialProbe(loader);
    apptest::addInstance("ListenSerialCategory", &model, {probe, loader});
    Pty pty;
    ASSERT_FALSE(pty.path.isEmpty());

    ListenRequest r;
    r.toggle = probe->inputNetToggle();
    r.transferMode = 2;
    r.serialPort = pty.path.toStdString();
    r.baudRate = 115200;

    // Only inertial frames: the node is never run, the probe is refused.
    std::atomic<bool> feeding{true};
    std::thread imu([&] {
        while (feeding) {
            pty.write(serialFrame(1, 0x01));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    model.listen(r);
    feeding = false;
    imu.join();
    EXPECT_EQ(messages_, QStringList{"Unable to receive valid data in 500ms"});
    EXPECT_EQ(probe->runs, 0);
    EXPECT_TRUE(allThreadsEnded());
    ::tcflush(pty.slave, TCIOFLUSH);

    // A point frame claims the stream; the thread then takes what follows.
    messages_.clear();
    std::thread claim([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.write(serialFrame(0, 0x30));
    });
    model.listen(r);
    claim.join();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    ASSERT_TRUE(loader->source.load());
    EXPECT_EQ(loader->source.load()->parent(), loader);
    EXPECT_EQ(model.timeline->liveSources(), 1);

    // Stray bytes, a header with a bad type that hides a real frame start,
    // an inertial frame and point frames: nothing whole is lost.
    std::vector<std::uint8_t> stream = {0x00, 0x13, 0xEE};
    const std::vector<std::uint8_t> hidden = serialFrame(0, 0x41);
    append(stream, {0xEE, 0xFF, 0x00, 0x00, 0x00, 0x07});
    stream.resize(stream.size() - 2); // the bad header is cut short by the real frame
    append(stream, hidden);
    append(stream, serialFrame(1, 0x42));
    for (std::uint8_t m = 0x50; m < 0x58; ++m)
        append(stream, serialFrame(0, m));
    pty.write(stream);
    // More than the parser keeps back, so the last frame is taken too.
    pty.write(std::vector<std::uint8_t>(120, 0x00));

    std::vector<std::vector<std::uint8_t>> frames;
    ASSERT_TRUE(spinUntil([&] { return (frames = loader->taken()).size() >= 11; }, 5000)) << frames.size();
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(frames[0], serialFrame(0, 0x30));
    EXPECT_EQ(frames[1], hidden);
    EXPECT_EQ(frames[2], serialFrame(1, 0x42));
    for (std::size_t i = 3; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], serialFrame(0, std::uint8_t(0x50 + i - 3))) << i;

    // The peer goes silent; stopping ends the thread in time.
    emit model.stopAllSource();
    EXPECT_TRUE(everyThreadEnded()) << givenUp_.join('\n').toStdString();
    EXPECT_TRUE(loader->source.load()->stopped.load());
}

TEST_F(ListenTest, ASerialPortThatCannotBeOpenedIsReportedAsSuch)
{
    CoreModel& model = start(false);
    auto* loader = new SerialLoader;
    auto* probe = new SerialProbe(loader);
    apptest::addInstance("ListenSerialCategory", &model, {probe, loader});
    ListenRequest r;
    r.toggle = probe->inputNetToggle();
    r.transferMode = 2;
    r.serialPort = "/nonexistent/ttyNone";
    model.listen(r);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_.first().startsWith("Unable to open serial port: /nonexistent/ttyNone"))
        << messages_.first().toStdString();
    EXPECT_TRUE(allThreadsEnded());
}

#include "test_listen.moc"
