// The corrections retriever over TLS against openssl s_server, and against
// a scripted TLS sensor for the payload deadline.
#include "dorvo_test_support.h"

#include <Core/source.h>
#include <default/corrections_retriever.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QAbstractSocket>
#include <QSignalSpy>
#include <QUrl>

using namespace dorvotest;
using zelto::nimbulo::CorrectionsRetriever;
using zelto::nimbulo::NetSource;
namespace dorvo = zelto::nimbulo::dorvo;
using std::chrono::milliseconds;

namespace {

// Runs a CorrectionsRetriever synchronously against a local TLS peer and checks what reaches the
// consumer and which error codes are signalled. The fixture writes the connection mode and
// certificate paths to the settings file, then builds a retriever pointed at the peer's port.
// SServer covers the certificate combinations, while FakeSensor adds connection counts and
// scripted delays. A run that fails here signals its code four times and delivers no payload.
const QByteArray kTlsPayload("xcalibration payload over tls");

// Takes the first argument of each recorded signal, in order of emission, so that a test can
// compare the whole sequence and not just the last code.
std::vector<int> tlsCodes(const QSignalSpy& spy)
{
    std::vector<int> out;
    for (const auto& args : spy)
        out.push_back(args.at(0).toInt());
    return out;
}

// Holds what a retriever points to while it runs. The consumer and the source are fixture members
// and the retriever is a local of the test body, so both outlive it.
class DorvoTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A settings file left by an earlier run would otherwise decide the mode and paths. remove
        // only returns false when there is no file, and that is ignored.
        QFile::remove(dorvo::settingsPath());
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with missing
        // certificates; TearDown still runs.
        ASSERT_TRUE(testCerts().ok) << testCerts().error.toStdString();
    }
    void TearDown() override { QFile::remove(dorvo::settingsPath()); }

    // Mode and files are set before the stream source, so that nothing
    // starts until the run.
    std::unique_ptr<CorrectionsRetriever> makeRetriever(int mode, const QString& ca, const QString& crt,
                                                        const QString& key, std::uint16_t port,
                                                        int timeoutMs = 20000)
    {
        {
            // The inner block matters: QSettings writes its pending values at the latest in its
            // destructor, so the file is complete before the retriever is constructed.
            QSettings settings(dorvo::settingsPath(), QSettings::IniFormat);
            settings.setValue("DorvoConnectionMode", mode);
            settings.setValue("CACrtPath", ca);
            settings.setValue("ClientCrtPath", crt);
            settings.setValue("PrivateKeyPath", key);
        }
        auto r = std::make_unique<CorrectionsRetriever>(consumer.callback());
        source.sensorAddress = QStringLiteral("127.0.0.1");
        source.dorvoPort = port;
        r->setNetSource(&source);
        // With asynchronous mode off, the call operator returns only when the run is over, so the
        // tests can check results on the next line without waiting.
        r->setAsynchronous(false);
        r->setGetCorrectionsTimeout(milliseconds(timeoutMs));
        return r;
    }

    ScopedWaits waits{testWaits()};
    Consumer consumer;
    NetSource source;
};

TEST_F(DorvoTls, ModeOneSucceedsWithTheServersCa)
{
    const TestCerts& c = testCerts();
    SServer server(c, false);
    ASSERT_TRUE(server.listening()) << server.output().toStdString();
    // The reply is set before the retriever runs, so it is ready when the client connects.
    server.reply(frame(0x05, kTlsPayload));
    auto r = makeRetriever(1, c.caCrt, {}, {}, server.port());
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_TRUE(r->hasSucceeded()) << ::testing::PrintToString(tlsCodes(spy));
    ASSERT_EQ(consumer.payloads().size(), 1u);
    EXPECT_EQ(consumer.payloads()[0], kTlsPayload);
}

TEST_F(DorvoTls, ModeOneFailsWithAnotherCa)
{
    const TestCerts& c = testCerts();
    SServer server(c, false);
    ASSERT_TRUE(server.listening()) << server.output().toStdString();
    server.reply(frame(0x05, kTlsPayload));
    auto r = makeRetriever(1, c.otherCaCrt, {}, {}, server.port());
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_FALSE(r->hasSucceeded());
    EXPECT_EQ(consumer.calls(), 0);
    // The parentheses matter: this is four copies of the code, whereas braces would make a list of
    // two numbers.
    EXPECT_EQ(tlsCodes(spy), std::vector<int>(4, int(QAbstractSocket::SslHandshakeFailedError)));
}

TEST_F(DorvoTls, ModeTwoSucceedsWhenTheServerDemandsAClientCertificate)
{
    const TestCerts& c = testCerts();
    // The second argument makes the server insist on a client certificate, so success here depends
    // on the certificate and key that mode 2 supplies.
    SServer server(c, true);
    ASSERT_TRUE(server.listening()) << server.output().toStdString();
    server.reply(frame(0x05, kTlsPayload));
    auto r = makeRetriever(2, c.caCrt, c.clientCrt, c.clientKey, server.port());
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_TRUE(r->hasSucceeded()) << ::testing::PrintToString(tlsCodes(spy));
    ASSERT_EQ(consumer.payloads().size(), 1u);
    EXPECT_EQ(consumer.payloads()[0], kTlsPayload);
}

TEST_F(DorvoTls, ModeOneGetsNothingWhenTheServerDemandsAClientCertificate)
{
    const TestCerts& c = testCerts();
    SServer server(c, true);
    ASSERT_TRUE(server.listening()) << server.output().toStdString();
    server.reply(frame(0x05, kTlsPayload));
    auto r = makeRetriever(1, c.caCrt, {}, {}, server.port());
    QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
    (*r)();
    EXPECT_FALSE(r->hasSucceeded());
    EXPECT_EQ(consumer.calls(), 0);
    // Only the number of signals is checked, not the codes. In TLS 1.3 a client can finish its own
    // handshake before the server rejects the missing certificate, so the failure may surface
    // later as a different socket error.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(DorvoTls, MissingFilesAreReportedBeforeAnyConnection)
{
    const TestCerts& c = testCerts();
    struct Case {
        const char* name;
        int mode;
        QString ca, crt, key;
        int code;
    };
    const QString missing = QStringLiteral("/nonexistent/file.pem");
    // Each case has exactly one missing file, so the code tells which one: 241 for the CA in
    // either mode, 242 for the client certificate, 243 for the private key.
    const std::vector<Case> cases = {
        {"ca_mode1", 1, missing, {}, {}, 241},
        {"ca_mode2", 2, missing, c.clientCrt, c.clientKey, 241},
        {"client_crt", 2, c.caCrt, missing, c.clientKey, 242},
        {"private_key", 2, c.caCrt, c.clientCrt, missing, 243},
    };
    // One sensor serves all four cases, so the single check for zero connections after the loop
    // covers every one of them.
    FakeSensor sensor({{Step::send(frame(0x05, kTlsPayload))}});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = makeRetriever(k.mode, k.ca, k.crt, k.key, sensor.port());
        QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
        (*r)();
        EXPECT_EQ(tlsCodes(spy), std::vector<int>(4, k.code));
        EXPECT_EQ(r->dorvoConnectionError(), k.code);
    }
    EXPECT_EQ(sensor.connections(), 0);
}

// A sensor slow to start its handshake: the client's waits come in short
// slices, and a slice that ends before the sensor's hello is no failure.
TEST_F(DorvoTls, ASlowHandshakeIsWaitedForAndAFailedOneIsReportedAsSuch)
{
    const TestCerts& c = testCerts();
    // The third field, 400, delays the sensor's side of the handshake; the deadline test below
    // leaves it out.
    const TlsIdentity identity{c.serverCrt, c.serverKey, 400};
    struct Case {
        const char* name;
        QString ca;
        bool succeeds;
    };
    for (const Case& k : {Case{"the sensor's CA", c.caCrt, true}, Case{"another CA", c.otherCaCrt, false}}) {
        SCOPED_TRACE(k.name);
        // The consumer is shared by both cases and keeps its payloads. The first case goes from 0
        // to 1, and the second must stay at 1.
        const std::size_t before = consumer.payloads().size();
        FakeSensor sensor({{Step::send(frame(0x05, kTlsPayload))}}, &identity);
        auto r = makeRetriever(1, k.ca, {}, {}, sensor.port());
        QSignalSpy spy(r.get(), &CorrectionsRetriever::dorvoConnectionErrorChanged);
        (*r)();
        EXPECT_EQ(r->hasSucceeded(), k.succeeds) << ::testing::PrintToString(tlsCodes(spy));
        if (k.succeeds) {
            // A single connection shows that the slow handshake was waited out and not abandoned
            // and retried.
            EXPECT_EQ(sensor.connections(), 1);
            ASSERT_EQ(consumer.payloads().size(), before + 1);
            EXPECT_EQ(consumer.payloads().back(), kTlsPayload);
        } else {
            // Three connections go with four signals, so the two counts must not be assumed equal.
            EXPECT_EQ(sensor.connections(), 3);
            EXPECT_EQ(tlsCodes(spy), std::vector<int>(4, int(QAbstractSocket::SslHandshakeFailedError)));
            EXPECT_EQ(consumer.payloads().size(), before);
        }
    }
}

// A large calibration over TLS takes longer than the minimum payload
// deadline; the stack's timeout must govern it as in plain TCP.
TEST_F(DorvoTls, TheTlsPayloadDeadlineFollowsTheConfiguredTimeout)
{
    const TestCerts& c = testCerts();
    const TlsIdentity identity{c.serverCrt, c.serverKey};
    dorvo::Waits w = dorvo::Waits(); // the protocol's own payload deadlines ...
    w.socketWaitMs = 20000;          // ... with waits that hold the gap below,
    w.headerDeadlineMs = 20000;      // and a header a loaded machine may send late
    w.pauseStepMs = 10;
    w.pauseSteps = 2;
    // Replaces the short test waits of the fixture for this test only. As a local, it is destroyed
    // before the fixture's own waits object, so the two nest properly.
    ScopedWaits scoped(w);

    const QByteArray big(3 * 1024 * 1024, 'k');
    // With its 8-byte header the reply is 3145736 bytes. The first two pieces take 1 MiB each, and
    // the last takes the remaining 1048584 because mid without a length runs to the end.
    const QByteArray reply = frame(0x05, big);
    // The sensor pauses after the first MiB and then sends the rest in pieces.
    FakeSensor sensor({{Step::send(reply.left(1024 * 1024)), Step::sleep(1500),
                        Step::send(reply.mid(1024 * 1024, 1024 * 1024)), Step::sleep(200),
                        Step::send(reply.mid(2 * 1024 * 1024))}},
                      &identity);
    // Far above the 1 s minimum that the 1.5 s gap would outlast.
    auto r = makeRetriever(1, c.caCrt, {}, {}, sensor.port(), 30000);
    (*r)();
    EXPECT_TRUE(r->hasSucceeded());
    // One connection means the payload arrived in the first attempt, through 1.7 s of scripted
    // pauses. A deadline that ignored the 30 s timeout would have cut it off and shown up as a
    // failure or a further connection.
    EXPECT_EQ(sensor.connections(), 1);
    ASSERT_EQ(consumer.payloads().size(), 1u);
    EXPECT_EQ(consumer.payloads()[0], big);
}

} // namespace
