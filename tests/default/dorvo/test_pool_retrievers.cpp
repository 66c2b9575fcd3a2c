// The channel-configuration and firing-time retrievers: plain TCP on the
// global thread pool, codes kept without a signal.
#include "dorvo_test_support.h"

#include <Core/source.h>
#include <default/channel_config_retriever.h>
#include <default/firetimes_retriever.h>

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <thread>

using namespace dorvotest;
using zelto::nimbulo::ChannelConfigRetriever;
using zelto::nimbulo::FireTimesRetriever;
using zelto::nimbulo::NetSource;
namespace dorvo = zelto::nimbulo::dorvo;
using std::chrono::milliseconds;

namespace {

// Runs both retriever types through the same typed tests against a scripted FakeSensor on the
// loopback address. A test points a NetSource at the sensor's port, hands it over with
// setNetSource and calls the retriever, which leaves its exchange to the global thread pool. The
// outcome is read from the sensor's connections and requests, the retriever's state and the
// Consumer's recorded callbacks. That pool is shared by the whole process, so the tests drain it
// before they judge what an exchange did or did not do.
template <class R>
struct Traits;
template <>
struct Traits<ChannelConfigRetriever> {
    static constexpr std::uint8_t command = 0xA8;
    // The command of the other retriever: a reply that is well formed but answers a different
    // question.
    static constexpr std::uint8_t twin = 0xA9;
};
template <>
struct Traits<FireTimesRetriever> {
    static constexpr std::uint8_t command = 0xA9;
    static constexpr std::uint8_t twin = 0xA8;
};

template <class R>
class PoolRetrieverTest : public ::testing::Test {
protected:
    // The retriever is given a pointer to the fixture's source, so it must not outlive the
    // fixture. Each call overwrites the address and port in that one source.
    std::unique_ptr<R> makeRetriever(std::uint16_t port)
    {
        auto r = std::make_unique<R>(consumer.callback());
        source.sensorAddress = QStringLiteral("127.0.0.1");
        source.dorvoPort = port;
        r->setNetSource(&source);
        return r;
    }
    // The exchange has run to its end.
    static bool finished(const FakeSensor& sensor, const R& r, int connections)
    {
        if (!sensor.waitServed(connections, 60000))
            return false;
        // Polls for at most 6000 x 5 ms = 30 s, so a stuck exchange fails the test instead of
        // hanging it.
        for (int i = 0; i < 6000 && r.isRunning(); ++i)
            std::this_thread::sleep_for(milliseconds(5));
        // isRunning() is the retriever's own view; draining the pool also makes sure the task
        // itself has returned.
        QThreadPool::globalInstance()->waitForDone(30000);
        return !r.isRunning();
    }

    // Declared first and so destroyed last: the short waits stay in place until the consumer and
    // the source have gone.
    ScopedWaits waits{testWaits()};
    Consumer consumer;
    NetSource source;
};

using Retrievers = ::testing::Types<ChannelConfigRetriever, FireTimesRetriever>;
TYPED_TEST_SUITE(PoolRetrieverTest, Retrievers);

TYPED_TEST(PoolRetrieverTest, RepliesTable)
{
    constexpr std::uint8_t cmd = Traits<TypeParam>::command;
    // The length is explicit because of the embedded zero: 7 + 1 + 5 = 13 bytes. Without it the
    // text would end at \0 and only "channel" would be compared.
    const QByteArray payload("channel\0table", 13);
    struct Case {
        const char* name;
        Script script;
        bool accept;
        bool succeeds;
        // The code expected once the last attempt has ended; -1 stands for no error.
        int code;
        Silence silent = Silence::None; // the sensor then says nothing more: the waits run out
    };
    // The header_split row sends two bytes, waits 80 ms and sends the rest, so a header must be
    // gathered over several reads. The short_payload row announces 9 bytes but carries 2. The
    // length_above_cap row announces 0x01000001 bytes, one more than 16 MiB.
    const std::vector<Case> cases = {
        {"good", {Step::send(frame(cmd, payload, 0x7f))}, true, true, -1},
        {"header_split", {Step::send(frame(cmd, payload).left(2)), Step::sleep(80), Step::send(frame(cmd, payload).mid(2))}, true, true, -1},
        {"twin_command", {Step::send(frame(Traits<TypeParam>::twin, payload))}, true, false, 100},
        {"corrections_command", {Step::send(frame(0x05, payload))}, true, false, 100},
        {"zero_length", {Step::send(frame(cmd, {}))}, true, false, 100},
        {"short_payload", {Step::send(frame(cmd, "ab", 0, 9))}, true, false, 100, Silence::InPayload},
        {"length_above_cap", {Step::send(frame(cmd, "ab", 0, 0x01000001u))}, true, false, 100},
        {"refused", {Step::send(frame(cmd, payload))}, false, false, 100},
        {"silence", Script{}, true, false, 30, Silence::BeforeHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWaits caseWaits(waitsFor(c.silent));
        FakeSensor sensor({c.script});
        // A fresh consumer for each row, so index 0 below is this row's own delivery. It is
        // declared before the retriever and therefore outlives it.
        Consumer local;
        local.accept = c.accept;
        TypeParam r(local.callback());
        this->source.sensorAddress = QStringLiteral("127.0.0.1");
        this->source.dorvoPort = sensor.port();
        r.setNetSource(&this->source);
        QSignalSpy spy(&r, &TypeParam::dorvoConnectionErrorChanged);

        r();
        // The pool runs it: a silent sensor holds each attempt for seconds,
        // and the first has not ended when the call returns.
        if (c.silent != Silence::None) {
            EXPECT_EQ(r.dorvoConnectionError(), -1);
        }

        // A success ends the exchange at its first connection; a failure is tried three times,
        // even when it was the callback that refused a good payload. The sensor's single script
        // serves all three attempts.
        const int attempts = c.succeeds ? 1 : 3;
        ASSERT_TRUE(this->finished(sensor, r, attempts));
        EXPECT_EQ(sensor.connections(), attempts);
        EXPECT_EQ(r.hasSucceeded(), c.succeeds);
        EXPECT_EQ(r.dorvoConnectionError(), c.code);
        EXPECT_TRUE(spy.isEmpty());
        // Eight bytes on every attempt: 0x47 0x74, the command, then five zeros.
        for (const QByteArray& req : sensor.requests())
            EXPECT_EQ(req, QByteArray("\x47\x74", 2) + char(cmd) + QByteArray(5, '\0'));
        if (c.succeeds) {
            ASSERT_EQ(local.payloads().size(), 1u);
            EXPECT_EQ(local.payloads()[0], payload);
            EXPECT_EQ(local.trailing()[0], 0);
            // The callback runs on a pool thread, so a consumer must expect calls from outside the
            // thread that started the run.
            EXPECT_NE(local.threads()[0], std::this_thread::get_id());
        }
    }
}

TYPED_TEST(PoolRetrieverTest, RunsCloserThanTheThrottleNeverStartASecondExchangeEvenAfterAFailure)
{
    // The sensor hangs up without a reply, which ends in code 30, the same as silence.
    FakeSensor sensor({{Step::close()}});
    auto r = this->makeRetriever(sensor.port());
    for (int i = 0; i < 20; ++i) {
        (*r)();
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(this->finished(sensor, *r, 3));
    // These calls come after the failure but still inside the throttle, so the count must stay at
    // the first exchange's three attempts.
    for (int i = 0; i < 5; ++i)
        (*r)();
    QThreadPool::globalInstance()->waitForDone(30000);
    EXPECT_EQ(sensor.connections(), 3);
    EXPECT_EQ(r->dorvoConnectionError(), 30);

    // After a pause longer than a short throttle the next run starts again.
    dorvo::Waits w = testWaits();
    w.throttleMs = 100;
    // The retriever already exists here, so it has to look the throttle up at each run rather than
    // at construction.
    ScopedWaits scoped(w);
    std::this_thread::sleep_for(milliseconds(200));
    (*r)();
    // The sensor's count is cumulative: three attempts from the first exchange and three from this
    // one.
    ASSERT_TRUE(this->finished(sensor, *r, 6));
    EXPECT_EQ(sensor.connections(), 6);
}

TYPED_TEST(PoolRetrieverTest, AZeroPortOrAMissingCallbackStartsNothing)
{
    LogCapture log;
    auto r = this->makeRetriever(0);
    (*r)();
    EXPECT_TRUE(log.contains(QStringLiteral("dorvo Error: skip!")));

    // This sensor would answer properly, so zero connections at the end means that none was tried.
    FakeSensor sensor({{Step::send(frame(Traits<TypeParam>::command, "x"))}});
    TypeParam bare;
    this->source.dorvoPort = sensor.port();
    bare.setNetSource(&this->source);
    bare();
    EXPECT_TRUE(log.contains(QStringLiteral("Internal Error: callback_ invalid!")));
    QThreadPool::globalInstance()->waitForDone(10000);
    EXPECT_EQ(sensor.connections(), 0);
}

// A retriever destroyed while its exchange still waits in the pool's queue:
// the exchange must neither connect nor reach the destroyed consumer.
TYPED_TEST(PoolRetrieverTest, AQueuedExchangeOfADestroyedRetrieverDoesNothing)
{
    FakeSensor sensor({{Step::send(frame(Traits<TypeParam>::command, "payload"))}});
    QThreadPool* pool = QThreadPool::globalInstance();
    // One blocker for each thread the pool may use; with a thread left free, the exchange would
    // start at once instead of queueing.
    const int workers = pool->maxThreadCount();
    QSemaphore started, release;
    std::vector<QFuture<void>> blockers;
    for (int i = 0; i < workers; ++i)
        blockers.push_back(QtConcurrent::run([&] {
            started.release();
            release.acquire();
        }));
    // Takes one permit per blocker, so it succeeds only when every blocker is really holding a
    // thread.
    ASSERT_TRUE(started.tryAcquire(workers, 10000));

    auto consumer = std::make_unique<Consumer>();
    auto r = std::make_unique<TypeParam>(consumer->callback());
    this->source.sensorAddress = QStringLiteral("127.0.0.1");
    this->source.dorvoPort = sensor.port();
    r->setNetSource(&this->source);
    (*r)(); // queued behind the blockers
    r.reset();
    // Read between the two resets: the retriever can no longer call, and the consumer still
    // exists.
    const int calls = consumer->calls();
    consumer.reset();

    release.release(workers);
    // The queued exchange gets its turn here, so the zero connections below come from an exchange
    // that was let through and gave up.
    pool->waitForDone(10000);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sensor.connections(), 0);
}

TYPED_TEST(PoolRetrieverTest, DestroyingTheRetrieverDuringAPauseEndsTheExchangeWithinAStep)
{
    dorvo::Waits w = testWaits();
    w.pauseStepMs = 1000;
    w.pauseSteps = 600;
    ScopedWaits scoped(w);
    // The first connection is closed to send the exchange into its pause. The second script would
    // deliver "late" if another attempt were made.
    FakeSensor sensor({{Step::close()}, {Step::send(frame(Traits<TypeParam>::command, "late"))}});
    auto consumer = std::make_unique<Consumer>();
    auto r = std::make_unique<TypeParam>(consumer->callback());
    this->source.sensorAddress = QStringLiteral("127.0.0.1");
    this->source.dorvoPort = sensor.port();
    r->setNetSource(&this->source);
    (*r)();
    ASSERT_TRUE(sensor.waitServed(1, 30000));
    // Gives the exchange time to notice the closed connection and enter its pause.
    std::this_thread::sleep_for(milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    r.reset();
    // Guards against the 10 min pause only: a loaded machine may take long.
    EXPECT_LT(msSince(start), 60000); // it waits for no socket and no pause
    const auto drain = std::chrono::steady_clock::now();
    QThreadPool::globalInstance()->waitForDone(90000);
    EXPECT_LT(msSince(drain), 90000); // the exchange leaves its pause at its next step
    EXPECT_EQ(sensor.connections(), 1);
    // The consumer is kept alive past the drain so that a late call would be counted.
    EXPECT_EQ(consumer->calls(), 0);
}

} // namespace

TYPED_TEST(PoolRetrieverTest, ARetrieverDestroyedWhileItsSensorIsSilentFreesThePoolAtOnce)
{
    dorvo::Waits w = testWaits();
    // Both limits are half an hour, so neither can end the exchange within the 60 s allowed below;
    // only the destruction can.
    w.socketWaitMs = 30 * 60 * 1000;
    w.headerDeadlineMs = 30 * 60 * 1000;
    ScopedWaits scoped(w);
    // The reply comes after the retriever has gone, however slowly the steps
    // up to its end run.
    FakeSensor sensor({{Step::sleep(3000), Step::send(frame(Traits<TypeParam>::command, "late"))}});
    auto r = this->makeRetriever(sensor.port());
    (*r)();
    // A recorded request shows that the exchange has connected and is now waiting for its header.
    for (int i = 0; i < 6000 && sensor.requests().empty(); ++i)
        std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(sensor.requests().size(), 1u) << "the sensor holds its reply back";
    std::this_thread::sleep_for(milliseconds(150));
    r.reset();
    // What the program's exit waits for.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000)) << "against a half-hour socket wait";
    // Past the sensor's reply.
    std::this_thread::sleep_for(milliseconds(3500));
    // By now the sensor's 3 s delay is over, so a late reply has had its chance to reach the
    // consumer.
    EXPECT_EQ(this->consumer.calls(), 0);
    EXPECT_EQ(sensor.connections(), 1);
}
