// The corrections retriever against a scripted sensor on loopback.
#include "dorvo_test_support.h"

#include <Core/source.h>
#include <default/corrections_retriever.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QAbstractSocket>
#include <QSignalSpy>
#include <QUrl>

#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dorvotest;
using zelto::nimbulo::CorrectionsRetriever;
using zelto::nimbulo::NetSource;
namespace dorvo = zelto::nimbulo::dorvo;
using std::chrono::milliseconds;

namespace {

const QByteArray kPayload = QByteArray("corr\0ections\xff" "data", 17);

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

void writeSettings(const QList<QPair<QString, QVariant>>& values)
{
    QSettings settings(dorvo::settingsPath(), QSettings::IniFormat);
    for (const auto& kv : values)
        settings.setValue(kv.first, kv.second);
    settings.sync();
}

QStringList settingKeys()
{
    QSettings settings(dorvo::settingsPath(), QSettings::IniFormat);
    return settings.allKeys();
}

// Processes queued events until `done` holds or the time runs out.
template <class Pred>
bool waitUntil(Pred done, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (msSince(start) > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

std::vector<int> codes(const QSignalSpy& spy)
{
    std::vector<int> out;
    for (const auto& args : spy)
        out.push_back(args.at(0).toInt());
    return out;
}

class CorrectionsTest : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(dorvo::settingsPath()); }
    void TearDown() override { QFile::remove(dorvo::settingsPath()); }

    // A retriever wired as a stack's frame render buffer wires it.
    std::unique_ptr<CorrectionsRetriever> makeRetriever(std::uint16_t port, bool asynchronous,
                                                        int timeoutMs = 20000)
    {
        auto r = std::make_unique<CorrectionsRetriever>(consumer.callback());
        source.sensorAddress = QStringLiteral("127.0.0.1");
        source.dorvoPort = port;
        r->setNetSource(&source);
        r->setAsynchronous(asynchronous);
        r->setGetCorrectionsTimeout(milliseconds(timeoutMs));
        return r;
    }

    ScopedWaits waits{testWaits()};
    Consumer consumer;
    NetSource source;
};

// ---------------------------------------------------------------------------
// One table of sensor replies, over plain TCP and over TLS.

struct ReplyCase {
    const char* name;
    Script script;
    bool succeeds;
    int code; // reported on each of the three attempts and once more at the end
    Silence silent = Silence::None; // the sensor then says nothing more: the waits run out
};

std::vector<ReplyCase> replyCases()
{
    const QByteArray good = frame(0x05, kPayload, 0x11); // the return code is not examined
    QByteArray wrongMagic = good;
    wrongMagic[1] = char(0x75);
    return {
        {"good", {Step::send(good)}, true, -1},
        {"header_split_over_two_segments",
         {Step::send(good.left(3)), Step::sleep(100), Step::send(good.mid(3))}, true, -1},
        {"payload_in_pieces",
         {Step::send(good.left(10)), Step::sleep(50), Step::send(good.mid(10, 4)), Step::sleep(50),
          Step::send(good.mid(14))},
         true, -1},
        {"wrong_magic", {Step::send(wrongMagic)}, false, 100},
        {"wrong_command", {Step::send(frame(0xA8, kPayload))}, false, 100},
        {"zero_length", {Step::send(frame(0x05, {}))}, false, 100},
        {"short_payload", {Step::send(frame(0x05, "abcd", 0, 10))}, false, 100, Silence::InPayload},
        {"short_payload_then_close", {Step::send(frame(0x05, "abcd", 0, 10)), Step::close()}, false, 100},
        {"length_above_cap", {Step::send(frame(0x05, "abcd", 0, 16u * 1024 * 1024 + 1))}, false, 100},
        {"length_all_ones", {Step::send(frame(0x05, "abcd", 0, 0xFFFFFFFFu))}, false, 100},
        {"short_header", {Step::send(good.left(5))}, false, 30, Silence::BeforeHeader},
        {"silence", {}, false, 30, Silence::BeforeHeader},
        {"closed_without_reply", {Step::close()}, false, 30},
    };
}

class CorrectionsReplyTable : public CorrectionsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CorrectionsReplyTable, CodesRetriesAndPayload)
{
    const bool tls = GetParam();
    if (tls) {
        ASSERT_TRUE(testCerts().ok) << testCerts().error.toStdString();
    }
    const TlsIdentity identity{testCerts().serverCrt, testCerts().serverKey};

    for (const ReplyCase& c : replyCases()) {
        SCOPED_TRACE(c.name);
        QFile::remove(dorvo::settingsPath());
        ScopedWaits caseWaits(waitsFor(c.silent));
        FakeSensor sensor({c.script}, tls ? &identity : nullptr);
        Consumer local;
        auto r = std::make_unique<CorrectionsRetriever>(local.callback());
        if (tls) {
            r->setCACrtPath(url(testCerts().caCrt));
            r->setDorvoConnectionMode(1); // no stream source yet: nothing starts
        }
        source.sensorAddress = QStringLiteral("127.0.0.1");
        source.dorvoPort = sensor.port();
        r->setNetSource(&source);
        r->setAsynchronous(false);
        r->setGetCorrectionsTimeout(milliseconds(c.silent != Silence::None ? 300 : 20000));
        QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);

        (*r)();

        const int attempts = c.succeeds ? 1 : 3;
        EXPECT_TRUE(sensor.waitServed(attempts, 30000));
        EXPECT_EQ(sensor.connections(), attempts);
        EXPECT_EQ(r->hasSucceeded(), c.succeeds);
        for (const QByteArray& req : sensor.requests())
            EXPECT_EQ(req, QByteArray("\x47\x74\x05\x00\x00\x00\x00\x00", 8));
        if (c.succeeds) {
            EXPECT_TRUE(spy.isEmpty());
            EXPECT_EQ(r->dorvoConnectionError(), -1);
            ASSERT_EQ(local.payloads().size(), 1u);
            EXPECT_EQ(local.payloads()[0], kPayload);
            EXPECT_EQ(local.trailing()[0], 0);
        } else {
            EXPECT_EQ(codes(spy), std::vector<int>(4, c.code));
            EXPECT_EQ(r->dorvoConnectionError(), c.code);
            EXPECT_EQ(local.calls(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, CorrectionsReplyTable, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "plain"; });

TEST_F(CorrectionsTest, ARefusedPayloadIsFetchedAgainAndReportedAs100)
{
    FakeSensor sensor({{Step::send(frame(0x05, kPayload))}});
    auto r = makeRetriever(sensor.port(), false);
    consumer.accept = false;
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_EQ(consumer.calls(), 3);
    EXPECT_EQ(codes(spy), std::vector<int>(4, 100));
    EXPECT_FALSE(r->hasSucceeded());
}

TEST_F(CorrectionsTest, AnUnreachableSensorReportsTheSocketError)
{
    const std::uint16_t port = freePort(); // nobody listens there
    auto r = makeRetriever(port, false);
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_EQ(codes(spy), std::vector<int>(4, int(QAbstractSocket::ConnectionRefusedError)));
}

TEST_F(CorrectionsTest, AZeroDorvoPortSkipsWithoutAReport)
{
    LogCapture log;
    auto r = makeRetriever(0, false);
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_TRUE(log.contains(QStringLiteral("dorvo Error: skip!")));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_FALSE(r->engine()->thread_running_.load());
}

// ---------------------------------------------------------------------------
// Throttle and the blocking bounds.

TEST_F(CorrectionsTest, RunsCloserThanTheThrottleStartOnceAndALaterRunStartsAgain)
{
    // The fixture's throttle outlasts the test: the runs below are closer
    // than it however slowly they come.
    FakeSensor sensor({{Step::send(frame(0x05, kPayload))}});
    auto r = makeRetriever(sensor.port(), false);
    (*r)();
    EXPECT_TRUE(r->hasSucceeded());
    for (int i = 0; i < 5; ++i) {
        (*r)();
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(sensor.connections(), 1);
    EXPECT_TRUE(r->hasSucceeded());

    // A sleep longer than a short throttle: the next run starts again.
    dorvo::Waits w = testWaits();
    w.throttleMs = 100;
    ScopedWaits scoped(w);
    std::this_thread::sleep_for(milliseconds(200));
    (*r)();
    EXPECT_EQ(sensor.connections(), 2);
    EXPECT_EQ(consumer.calls(), 2);
    EXPECT_TRUE(r->hasSucceeded());
}

TEST_F(CorrectionsTest, ASilentSensorBlocksASynchronousRunOnlyForTheWaitsAndAnAsynchronousOneNotAtAll)
{
    const dorvo::Waits w = silentPeerWaits();
    ScopedWaits scoped(w);
    // A guard only: connect, write and the header deadline per attempt, and the pauses.
    const long long bound = 3LL * (2 * w.socketWaitMs + w.headerDeadlineMs) + 2LL * w.pauseSteps * w.pauseStepMs;
    {
        FakeSensor sensor({Script{}});
        auto r = makeRetriever(sensor.port(), false);
        const auto start = std::chrono::steady_clock::now();
        (*r)();
        const long long elapsed = msSince(start);
        EXPECT_LE(elapsed, bound);
        EXPECT_GE(elapsed, 3LL * w.headerDeadlineMs);
        EXPECT_EQ(sensor.connections(), 3);
    }
    {
        FakeSensor sensor({Script{}});
        auto r = makeRetriever(sensor.port(), true);
        QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
        const auto start = std::chrono::steady_clock::now();
        (*r)();
        // Far below one attempt's header wait, let alone three attempts.
        EXPECT_LT(msSince(start), w.socketWaitMs);
        // The reports arrive queued on this thread.
        EXPECT_TRUE(waitUntil([&] { return spy.count() == 4; }, int(bound) + 30000));
        EXPECT_EQ(codes(spy), std::vector<int>(4, 30));
        EXPECT_EQ(consumer.calls(), 0);
    }
}

TEST_F(CorrectionsTest, ASilentSensorIsGivenTheReplyDeadlinesNotTheSocketWait)
{
    struct Case {
        const char* name;
        Script script;
        Silence silence;
        int code;
    };
    const std::vector<Case> cases = {
        {"silence", Script{}, Silence::BeforeHeader, 30},
        {"header_only", {Step::send(frame(0x05, "abcd", 0, 10).left(8))}, Silence::InPayload, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A socket wait no run could outlast: only the header deadline, and
        // for a reply that stops after its header the payload deadline, may
        // end these attempts.
        dorvo::Waits w = waitsFor(c.silence);
        w.socketWaitMs = 30 * 60 * 1000;
        ScopedWaits scoped(w);
        FakeSensor sensor({c.script});
        auto r = makeRetriever(sensor.port(), true, 300);
        QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
        (*r)();
        // A guard against a hang only: a wait for data of the socket wait
        // would hold the first attempt for half an hour.
        EXPECT_TRUE(waitUntil([&] { return spy.count() == 4; }, 120000));
        EXPECT_EQ(codes(spy), std::vector<int>(4, c.code));
        EXPECT_EQ(sensor.connections(), 3);
        EXPECT_EQ(consumer.calls(), 0);
    }
}

TEST_F(CorrectionsTest, AnAsynchronousExchangeConsumesOnTheEngineThread)
{
    FakeSensor sensor({{Step::sleep(100), Step::send(frame(0x05, kPayload))}});
    auto r = makeRetriever(sensor.port(), true);
    (*r)();
    ASSERT_TRUE(waitUntil([&] { return r->hasSucceeded(); }, 30000));
    ASSERT_EQ(consumer.threads().size(), 1u);
    EXPECT_NE(consumer.threads()[0], std::this_thread::get_id());
    // The engine thread stays idle: a start does nothing until a restart.
    (*r)();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(sensor.connections(), 1);
}

TEST_F(CorrectionsTest, DestroyingTheRetrieverDuringAPauseEndsWithinAStep)
{
    dorvo::Waits w = testWaits();
    w.pauseStepMs = 1000;
    w.pauseSteps = 600;
    ScopedWaits scoped(w);
    FakeSensor sensor({{Step::close()}});
    auto r = makeRetriever(sensor.port(), true);
    (*r)();
    ASSERT_TRUE(sensor.waitServed(1, 30000));
    std::this_thread::sleep_for(milliseconds(100)); // inside the 10 min pause now
    const auto start = std::chrono::steady_clock::now();
    r.reset();
    // A guard against the whole pause only: a loaded machine may take long.
    EXPECT_LT(msSince(start), 90000);
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(sensor.connections(), 1);
}

// A listening socket whose accept queue is full: a further connect stays
// in its handshake (the SYN is dropped), as with a sensor that is not there.
class FullListener {
public:
    FullListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        for (int k = 0; k < 8; ++k) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            clients_.push_back(c);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) {
                full_ = true;
                return;
            }
        }
    }
    ~FullListener()
    {
        for (int c : clients_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool full() const { return full_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> clients_;
};

TEST_F(CorrectionsTest, DestroyingTheRetrieverEndsItsSocketWaitsAtOnceAndNoPayloadArrivesAfterwards)
{
    // Waits as long as the protocol's: only the stop can end them in time.
    dorvo::Waits w = testWaits();
    w.socketWaitMs = 30 * 60 * 1000;
    w.headerDeadlineMs = 30 * 60 * 1000;
    ScopedWaits scoped(w);
    for (const bool connecting : {false, true}) {
        SCOPED_TRACE(connecting ? "waiting for the connection" : "waiting for the reply");
        // The reply comes after the retriever has gone, however slowly the
        // steps up to its end run.
        FakeSensor sensor({{Step::sleep(3000), Step::send(frame(0x05, kPayload))}});
        FullListener nobody;
        if (connecting && !nobody.full())
            GTEST_SKIP() << "this system completes every loopback connection";
        auto r = makeRetriever(connecting ? nobody.port() : sensor.port(), true, 30000);
        (*r)();
        // The sensor has the request (or the connect is pending) and holds
        // its reply back.
        ASSERT_TRUE(waitUntil([&] { return r->engine()->thread_running_.load() &&
                                           (connecting || sensor.requests().size() == 1); }, 30000));
        std::this_thread::sleep_for(milliseconds(150));
        const auto start = std::chrono::steady_clock::now();
        r.reset();
        EXPECT_LT(msSince(start), 60000) << "against a half-hour socket wait";
        // Past the sensor's reply.
        std::this_thread::sleep_for(milliseconds(3500));
        EXPECT_EQ(consumer.calls(), 0);
        EXPECT_EQ(sensor.connections(), connecting ? 0 : 1) << "no further attempt";
    }
}

TEST_F(CorrectionsTest, TwoExchangesOnOneEngineAreSerialised)
{
    FakeSensor sensor({{Step::sleep(100), Step::send(frame(0x05, kPayload))}});
    consumer.accept = false; // every attempt fails, so both exchanges make three
    auto r = makeRetriever(sensor.port(), true);
    (*r)(); // on the engine thread
    ASSERT_TRUE(waitUntil([&] { return sensor.connections() >= 1; }, 30000));
    r->setAsynchronous(false);
    r->engine()->start(); // inline on this thread while the other one runs
    EXPECT_TRUE(sensor.waitServed(6, 60000));
    EXPECT_EQ(sensor.connections(), 6);
    EXPECT_EQ(sensor.maxConcurrent(), 1);
}

// ---------------------------------------------------------------------------
// Connection mode, paths, settings.

TEST_F(CorrectionsTest, SettingsAreReadAtConstructionWithoutAFileCheck)
{
    writeSettings({{"DorvoConnectionMode", 2},
                   {"PrivateKeyPath", "/nonexistent/key.pem"},
                   {"ClientCrtPath", "/nonexistent/client.pem"},
                   {"CACrtPath", "/nonexistent/ca.pem"}});
    CorrectionsRetriever r(consumer.callback());
    EXPECT_EQ(r.dorvoConnectionMode(), 2);
    EXPECT_EQ(r.property("dorvoConnectionMode").toInt(), 2);
    EXPECT_EQ(r.engine()->privateKeyPath(), QStringLiteral("/nonexistent/key.pem"));
    EXPECT_EQ(r.engine()->clientCrtPath(), QStringLiteral("/nonexistent/client.pem"));
    EXPECT_EQ(r.engine()->caCrtPath(), QStringLiteral("/nonexistent/ca.pem"));

    CorrectionsRetriever bare;
    EXPECT_EQ(bare.dorvoConnectionMode(), 0);
    EXPECT_TRUE(bare.engine()->caCrtPath().isEmpty());
}

TEST_F(CorrectionsTest, ModeChangesAreStoredOnceAndSignalled)
{
    auto r = makeRetriever(0, false); // port 0: restarts only log
    QSignalSpy modeSpy(r.get(), &CorrectionsRetriever::dorvoConnectionModeChanged);
    r->setProperty("dorvoConnectionMode", 3);
    EXPECT_EQ(modeSpy.count(), 1);
    EXPECT_EQ(QSettings(dorvo::settingsPath(), QSettings::IniFormat).value("DorvoConnectionMode").toInt(), 3);
    QFile::remove(dorvo::settingsPath());
    r->setDorvoConnectionMode(3);
    EXPECT_EQ(modeSpy.count(), 1);
    EXPECT_TRUE(settingKeys().isEmpty());
}

TEST_F(CorrectionsTest, AnUnknownModeMakesAttemptsThatDoNothing)
{
    writeSettings({{"DorvoConnectionMode", 7}});
    FakeSensor sensor({{Step::send(frame(0x05, kPayload))}});
    auto r = makeRetriever(sensor.port(), false);
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_EQ(sensor.connections(), 0);
    EXPECT_FALSE(r->hasSucceeded());
    // The final report repeats the stored code, which is "no error" and not signalled.
    EXPECT_TRUE(spy.isEmpty());
}

TEST_F(CorrectionsTest, PathSettersIgnoreMissingFilesAndRestartOnceTheModesFilesAreSet)
{
    ASSERT_TRUE(testCerts().ok) << testCerts().error.toStdString();
    const TlsIdentity identity{testCerts().serverCrt, testCerts().serverKey};
    FakeSensor sensor({{Step::send(frame(0x05, kPayload))}}, &identity);
    auto r = makeRetriever(sensor.port(), false);

    r->setCACrtPath(url(QStringLiteral("/nonexistent/ca.pem")));
    EXPECT_TRUE(r->engine()->caCrtPath().isEmpty());
    EXPECT_TRUE(settingKeys().isEmpty());

    // Mode 2 with the CA alone: no restart, neither from the mode nor from the CA.
    r->setCACrtPath(url(testCerts().caCrt));
    EXPECT_EQ(settingKeys(), QStringList{"CACrtPath"});
    r->setDorvoConnectionMode(2);
    r->setRSAKeyPath(url(testCerts().clientKey));
    EXPECT_EQ(sensor.connections(), 0);
    // The last missing file completes mode 2: the restart fetches at once.
    r->setClientCrtPath(url(testCerts().clientCrt));
    EXPECT_EQ(sensor.connections(), 1);
    EXPECT_TRUE(r->hasSucceeded());
    EXPECT_EQ(QSettings(dorvo::settingsPath(), QSettings::IniFormat).value("ClientCrtPath").toString(),
              testCerts().clientCrt);
}

TEST_F(CorrectionsTest, InModeOneEveryPathSetterRestarts)
{
    ASSERT_TRUE(testCerts().ok) << testCerts().error.toStdString();
    const TlsIdentity identity{testCerts().serverCrt, testCerts().serverKey};
    FakeSensor sensor({{Step::send(frame(0x05, kPayload))}}, &identity);
    consumer.accept = false; // a success would make later restarts do nothing
    auto r = makeRetriever(sensor.port(), false);
    r->setCACrtPath(url(testCerts().caCrt));
    EXPECT_EQ(sensor.connections(), 0); // mode 0: a path changes nothing
    r->setDorvoConnectionMode(1);
    EXPECT_EQ(sensor.connections(), 3);
    r->setRSAKeyPath(url(testCerts().clientKey));
    EXPECT_EQ(sensor.connections(), 6);
    r->setClientCrtPath(url(testCerts().clientCrt));
    EXPECT_EQ(sensor.connections(), 9);
    EXPECT_EQ(consumer.calls(), 9);
}

TEST_F(CorrectionsTest, ClearSignalsTheModeRestartsNothingAndRemovesTheFourKeys)
{
    ASSERT_TRUE(testCerts().ok);
    auto r = makeRetriever(0, false);
    r->setCACrtPath(url(testCerts().caCrt));
    r->setRSAKeyPath(url(testCerts().clientKey));
    r->setClientCrtPath(url(testCerts().clientCrt));
    r->setDorvoConnectionMode(2);
    writeSettings({{"Unrelated", 5}});
    EXPECT_EQ(settingKeys().size(), 5);

    FakeSensor sensor({{Step::send(frame(0x05, kPayload))}});
    source.dorvoPort = sensor.port();
    QSignalSpy modeSpy(r.get(), &CorrectionsRetriever::dorvoConnectionModeChanged);
    r->clear();
    EXPECT_EQ(modeSpy.count(), 1);
    EXPECT_EQ(r->dorvoConnectionMode(), 0);
    EXPECT_TRUE(r->engine()->caCrtPath().isEmpty());
    EXPECT_TRUE(r->engine()->clientCrtPath().isEmpty());
    EXPECT_TRUE(r->engine()->privateKeyPath().isEmpty());
    EXPECT_EQ(settingKeys(), QStringList{"Unrelated"});
    EXPECT_EQ(sensor.connections(), 0);
}

TEST_F(CorrectionsTest, ErrorsBelowZeroAreStoredButNotSignalled)
{
    CorrectionsRetriever r(consumer.callback());
    QSignalSpy spy(&r, &CorrectionsRetriever::dorvoConnectionErrorChanged);
    r.setProperty("dorvoConnectionError", 100);
    r.setDorvoConnectionError(-1);
    EXPECT_EQ(r.dorvoConnectionError(), -1);
    EXPECT_EQ(codes(spy), std::vector<int>{100});
}

// A receive path resets the mode with every packet; the first reset after a
// non-zero mode restarts the engine, but the exchange must neither block the
// receiving thread nor run on it.
TEST_F(CorrectionsTest, AModeResetFromAReceiveThreadQueuesTheRestartToTheEngineThread)
{
    writeSettings({{"DorvoConnectionMode", 1}});
    // The sensor's delay outlasts the receive loop below on a loaded machine.
    FakeSensor sensor({{Step::sleep(5000), Step::send(frame(0x05, kPayload))}});
    auto r = makeRetriever(sensor.port(), false); // synchronous, as the inline stacks run it
    ASSERT_EQ(r->dorvoConnectionMode(), 1);

    std::thread::id receiver;
    long long longestCall = 0;
    std::thread receive([&] {
        receiver = std::this_thread::get_id();
        for (int i = 0; i < 200; ++i) {
            const auto start = std::chrono::steady_clock::now();
            r->setDorvoConnectionMode(0);
            longestCall = std::max(longestCall, msSince(start));
        }
    });
    receive.join();
    EXPECT_LT(longestCall, 2500); // an inline exchange would take the sensor's 5000 ms
    EXPECT_EQ(consumer.calls(), 0); // the exchange is still waiting for the sensor

    ASSERT_TRUE(waitUntil([&] { return r->hasSucceeded(); }, 30000));
    EXPECT_EQ(sensor.connections(), 1);
    ASSERT_EQ(consumer.threads().size(), 1u);
    EXPECT_NE(consumer.threads()[0], receiver);
    EXPECT_NE(consumer.threads()[0], std::this_thread::get_id());
    EXPECT_EQ(QSettings(dorvo::settingsPath(), QSettings::IniFormat).value("DorvoConnectionMode").toInt(), 0);
}

} // namespace
