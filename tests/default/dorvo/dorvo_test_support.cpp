/*
 * Supplies the Dorvo tests with peers to talk to and with ways to look at the outcome. A scripted
 * sensor listens on loopback: its acceptor thread hands each raw descriptor to a serving thread,
 * which reads the request, plays the script picked by connection order, and updates atomic
 * counters and a mutex-guarded request list that tests read from outside. The other peer is an
 * openssl s_server child process, using certificates generated once per process. Sets of waits are
 * installed process-wide for the length of a scope, and the remaining helpers capture the Qt log,
 * prepare a recording stream and reassemble replies from a capture.
 */
#include "dorvo_test_support.h"

#include <default/corrections_retriever.h>

#include <Core/source.h>
#include <zelto/embedded_reply.h>
#include <zelto/pcap_loader.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace dorvotest {

using zelto::nimbulo::dorvo::Waits;

Waits testWaits()
{
    Waits w;
    // A peer that answers, refuses or closes ends these at once; they are
    // long only so that a loaded machine never turns a reply into a timeout.
    w.socketWaitMs = 20000;
    w.headerDeadlineMs = 20000;
    w.plainChunkMs = 20000;
    w.tlsChunkMs = 20000;
    w.minPayloadMs = 20000;
    // Five steps of 10 ms make a pause of 50 ms between attempts, so three failing attempts spend
    // about 100 ms pausing.
    w.pauseStepMs = 10;
    w.pauseSteps = 5;
    // Longer than any test takes: a second run restarts only where a test
    // shortens it.
    w.throttleMs = 600000;
    return w;
}

Waits silentPeerWaits()
{
    // Starting from testWaits() keeps its short pauses and long throttle; the lines below replace
    // just the waits that silence runs into.
    Waits w = testWaits();
    // A silent peer runs the reply's deadlines out: short enough for three
    // attempts in seconds. The socket wait also bounds the connect and the
    // TLS handshake, which a starved machine may hold for seconds, so it
    // stays long: the deadlines, not it, must end a silent exchange.
    w.socketWaitMs = 60000;
    // With no header coming, three attempts take at least 3 * 300 = 900 ms, plus the two pauses.
    w.headerDeadlineMs = 300;
    w.plainChunkMs = 300;
    w.tlsChunkMs = 200;
    w.minPayloadMs = 300;
    return w;
}

Waits silentPayloadWaits()
{
    Waits w = silentPeerWaits();
    // Back to 20000 ms for the header, while the payload waits stay at 200 to 300 ms and the
    // socket wait at 60000 ms.
    w.headerDeadlineMs = testWaits().headerDeadlineMs;
    return w;
}

Waits waitsFor(Silence silence)
{
    switch (silence) {
    case Silence::BeforeHeader:
        return silentPeerWaits();
    case Silence::InPayload:
        return silentPayloadWaits();
    case Silence::None:
        // Leaves the switch for the plain test waits below. There is no default label, so a
        // compiler can warn when a new Silence value is not handled.
        break;
    }
    return testWaits();
}

ScopedWaits::ScopedWaits(const Waits& waits)
{
    Waits::setForTesting(waits);
}

ScopedWaits::~ScopedWaits()
{
    // Installs default-constructed waits, not the ones that were active before. When scopes are
    // nested, the end of the inner one therefore leaves the defaults in place even though the
    // outer one still lives.
    Waits::setForTesting(Waits());
}

// A negative announcedLength means the payload's real size; any other value goes into the header
// as given, so a test can announce more than it sends. For "abcd" announced as 10, the length
// bytes are 00 00 00 0A and just four payload bytes follow.
QByteArray frame(std::uint8_t command, const QByteArray& payload, std::uint8_t returnCode,
                 std::int64_t announcedLength)
{
    const auto n = std::uint32_t(announcedLength < 0 ? payload.size() : announcedLength);
    QByteArray out;
    out.append(char(0x47)).append(char(0x74)).append(char(command)).append(char(returnCode));
    // The cast to char keeps the lowest eight bits of each shift, so the top byte goes first: 16
    // MiB + 1 is 0x01000001 and is sent as 01 00 00 01.
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    out.append(payload);
    return out;
}

// ---------------------------------------------------------------------------

namespace {

// Keeps accepted connections as bare descriptors instead of letting QTcpServer build sockets. A Qt
// socket belongs to the thread that creates it, and here that has to be the serving thread, not
// the acceptor.
class DescriptorServer : public QTcpServer {
public:
    std::vector<qintptr> pending;

protected:
    void incomingConnection(qintptr descriptor) override { pending.push_back(descriptor); }
};

} // namespace

// The identity is kept as a pointer, so it must outlive the sensor; null selects plain TCP.
FakeSensor::FakeSensor(std::vector<Script> scripts, const TlsIdentity* tls)
    : scripts_(std::move(scripts)), tls_(tls)
{
    // Started in the body, when all members are constructed, because the thread uses them at once.
    // The constructor then waits for ready_, so port() already holds the real port when the caller
    // gets the object.
    acceptor_ = std::thread([this] { acceptLoop(); });
    while (!ready_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSensor::~FakeSensor()
{
    stop_.store(true);
    // The acceptor is joined before handlers_ is walked, since it is the thread that adds to that
    // list.
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : handlers_)
        t.join();
}

std::vector<QByteArray> FakeSensor::requests() const
{
    // Returns a copy made under the lock, because serving threads may still be appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool FakeSensor::waitServed(int n, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // served_ rises at the very end of serve(), so a true result also means that those connections
    // were aborted and their exchanges counted as over.
    while (served_.load() < n) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FakeSensor::acceptLoop()
{
    DescriptorServer server;
    // Port 0 lets the system choose a free port. It is stored before ready_ is set, which is what
    // releases the constructor.
    server.listen(QHostAddress::LocalHost, 0);
    port_.store(server.serverPort());
    ready_.store(true);
    while (!stop_.load()) {
        // This thread runs no event loop, so this call is what accepts connections. One call may
        // deliver several descriptors, hence the list, and its 20 ms limit is also how often stop_
        // is checked.
        server.waitForNewConnection(20);
        for (qintptr d : server.pending) {
            // Numbers connections in the order they were accepted; serve() uses the number to
            // choose the script.
            const int index = connections_.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex_);
            handlers_.emplace_back([this, d, index] { serve(d, index); });
        }
        server.pending.clear();
    }
}

void FakeSensor::serve(qintptr descriptor, int index)
{
    const int now = concurrent_.fetch_add(1) + 1;
    int seen = max_concurrent_.load();
    // Raises the maximum without a lock. With now = 2 and seen = 1 the exchange stores 2; if
    // another thread got in first, seen is reloaded and the loop ends once the stored maximum is
    // at least now.
    while (now > seen && !max_concurrent_.compare_exchange_weak(seen, now)) {
    }
    // Seen from here the client's close comes late (the loop below polls),
    // so the exchange ends where the reply starts.
    bool exchanging = true;
    // May be called repeatedly: the flag lets the first call alone lower the count, so a script
    // with several Send steps does not subtract more than once.
    const auto endExchange = [&] {
        if (exchanging)
            concurrent_.fetch_sub(1);
        exchanging = false;
    };

    std::unique_ptr<QTcpSocket> socket;
    bool ok = true;
    if (tls_) {
        const QDeadlineTimer delay(tls_->handshakeDelayMs);
        while (!delay.hasExpired() && !stop_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto ssl = std::make_unique<QSslSocket>();
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(tls_->certPath, QSsl::Pem);
        ssl->setPrivateKey(tls_->keyPath, QSsl::Rsa, QSsl::Pem);
        ssl->startServerEncryption();
        // Long for a loaded machine, in slices so that the sensor's end is
        // not held up by a client that never completes its side.
        const QDeadlineTimer handshake(30000);
        // Without an event loop the handshake advances inside waitForEncrypted. If it fails, no
        // request is recorded and no script is played, but the connection still counts as served.
        ok = ssl->isEncrypted();
        while (!ok && !stop_.load() && !handshake.hasExpired() &&
               ssl->state() == QAbstractSocket::ConnectedState)
            ok = ssl->waitForEncrypted(50) || ssl->isEncrypted();
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->setSocketDescriptor(descriptor);
    }

    if (ok) {
        QByteArray request;
        const QDeadlineTimer deadline(30000);
        // Buffered bytes are checked as well as the state, so what arrived before a client's close
        // is still read. A request cut short is recorded with the bytes it has.
        while (request.size() < 8 && !deadline.hasExpired() && !stop_.load() &&
               (socket->bytesAvailable() > 0 || socket->state() == QAbstractSocket::ConnectedState)) {
            if (socket->bytesAvailable() == 0)
                socket->waitForReadyRead(20);
            // Asks for no more than is missing: after 3 bytes it reads at most 5, so the recorded
            // request cannot exceed 8.
            request.append(socket->read(8 - request.size()));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        // The last script repeats: with two scripts, connection 5 plays min(5, 1) = 1. An empty
        // list gives an empty script, a sensor that stays silent; testing for it first also keeps
        // size() - 1 from wrapping.
        const Script& script = scripts_.empty() ? Script() : scripts_[std::min<std::size_t>(index, scripts_.size() - 1)];
        bool closed = false;
        for (const Step& step : script) {
            if (stop_.load())
                break;
            if (step.kind == Step::Send) {
                // Must come before the write. The client may read the reply and connect again
                // before this thread runs on, and the two exchanges would then seem to overlap.
                endExchange();
                socket->write(step.bytes);
                // A TLS socket keeps the encrypted bytes until it is waited on.
                auto pending = [&socket, this] {
                    return socket->bytesToWrite() +
                           (tls_ ? static_cast<QSslSocket*>(socket.get())->encryptedBytesToWrite() : 0);
                };
                // Pushes everything out before the next step, since nothing else on this thread
                // would flush it and a following Sleep would hold the bytes back. A failed wait,
                // as after a disconnect, ends the loop.
                while (pending() > 0 && socket->waitForBytesWritten(30000)) {
                }
            } else if (step.kind == Step::Sleep) {
                const QDeadlineTimer sleepEnd(step.ms);
                while (!sleepEnd.hasExpired() && !stop_.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                socket->disconnectFromHost();
                // The disconnect can complete at once, and Qt does not allow waiting for it on an
                // unconnected socket.
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(500);
                closed = true;
                break;
            }
        }
        // Hold the connection until the client leaves.
        while (!closed && !stop_.load() && socket->state() == QAbstractSocket::ConnectedState) {
            // The wait also lets the socket notice the client's close. Whatever else the client
            // sends is read and dropped.
            socket->waitForReadyRead(20);
            socket->readAll();
        }
    }
    socket->abort();
    // Covers the paths that never sent anything: a failed handshake, a silent script, or a close
    // without a reply.
    endExchange();
    served_.fetch_add(1);
}

// ---------------------------------------------------------------------------

namespace {

// Merged channels put openssl's own messages into *error, which is written on failure only. A
// program that cannot be started, runs over 60 s, crashes or exits with a non-zero code counts as
// failed.
bool runOpenssl(const QString& dir, const QStringList& args, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2").arg(args.join(' '), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

TestCerts makeCerts()
{
    // Static, so the folder and the paths handed out stay valid until the process ends, when it is
    // removed.
    static QTemporaryDir dir;
    TestCerts c;
    const QString d = dir.path();
    auto p = [&d](const char* name) { return d + '/' + QLatin1String(name); };
    c.caCrt = p("ca.crt");
    c.caKey = p("ca.key");
    c.serverCrt = p("server.crt");
    c.serverKey = p("server.key");
    c.clientCrt = p("client.crt");
    c.clientKey = p("client.key");
    c.otherCaCrt = p("otherca.crt");
    if (!dir.isValid()) {
        c.error = QStringLiteral("no temporary folder");
        return c;
    }
    writeText(p("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                               "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    writeText(p("client.ext"), "basicConstraints=CA:FALSE\n"
                               "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n");
    const QStringList caExt = {"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"};
    // Order matters: each CA precedes what it signs, and each key and request precede their
    // certificate. The bare file names resolve because runOpenssl() works inside the folder.
    const QList<QStringList> steps = {
        QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
                    "-days", "2", "-subj", "/CN=Nimbulo Test CA"} + caExt,
        QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "otherca.key", "-out",
                    "otherca.crt", "-days", "2", "-subj", "/CN=Nimbulo Other CA"} + caExt,
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
         "/CN=Nimbulo Test Sensor"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.crt", "-days", "2", "-extfile", "server.ext"},
        // The client key in the traditional RSA form, as sensors' tooling hands it out.
        {"genrsa", "-traditional", "-out", "client.key", "2048"},
        {"req", "-new", "-key", "client.key", "-out", "client.csr", "-subj", "/CN=Nimbulo Test Client"},
        {"x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "client.crt", "-days", "2", "-extfile", "client.ext"},
    };
    for (const QStringList& args : steps)
        if (!runOpenssl(d, args, &c.error))
            return c;
    // Reached only when each step succeeded; otherwise ok stays false and error holds the failing
    // command with its output.
    c.ok = true;
    return c;
}

} // namespace

const TestCerts& testCerts()
{
    // Made on first use and then shared by all callers. A failure is kept too, so openssl is not
    // tried again in the same process.
    static const TestCerts certs = makeCerts();
    return certs;
}

// Nothing holds the port after the return: a connect to it is refused as long as nobody else binds
// it, and a server has to bind it itself.
std::uint16_t freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const std::uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

namespace {
std::mutex g_log_mutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;
// The lock covers just the append, so the previous handler runs without it and the message still
// reaches the usual output.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    // Held until g_previous is set: a message from another thread that enters collect() right
    // after the installation waits here and is then forwarded. The log and the previous handler
    // are globals, so one capture may live at a time.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
    g_previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

bool LogCapture::contains(const QString& text) const
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    for (const QString& line : g_log)
        if (line.contains(text))
            return true;
    return false;
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_log;
}

SServer::SServer(const TestCerts& certs, bool requireClientCert)
{
    for (int attempt = 0; attempt < 5 && !listening_; ++attempt) {
        // A fresh port for each of up to five tries, as another process may take one before
        // s_server binds it.
        port_ = freePort();
        // Bounded twice over, should this process die before it kills the
        // server: it ends after three connections (one exchange's attempts)
        // and after five minutes at the latest.
        QStringList args = {"-s", "TERM", "300", "openssl", "s_server", "-accept",
                            QStringLiteral("127.0.0.1:%1").arg(port_), "-naccept", "3", "-cert", certs.serverCrt,
                            "-key", certs.serverKey, "-CAfile", certs.caCrt};
        if (requireClientCert)
            args << "-Verify" << "1";
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("timeout"), args);
        if (!process_.waitForStarted(10000))
            continue;
        const QDeadlineTimer deadline(10000);
        // Ends early when the process exits, for instance because the port is taken, instead of
        // using up the 10 s.
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            // Text is gathered before the search, so a marker split over two reads is still found.
            // Reading stops there, so output() holds the start-up text and nothing of later
            // connections.
            output_ += QString::fromLocal8Bit(process_.readAll());
            if (output_.contains(QLatin1String("ACCEPT"))) {
                listening_ = true;
                break;
            }
        }
        if (!listening_)
            stop();
    }
}

SServer::~SServer()
{
    stop();
}

void SServer::stop()
{
    // Makes a repeated call harmless, also after s_server has ended by itself.
    if (process_.state() == QProcess::NotRunning)
        return;
    // timeout hands the signal on to openssl; a kill would orphan it.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void SServer::reply(const QByteArray& bytes)
{
    // Goes to the standard input that openssl inherits from timeout. s_server treats some first
    // letters, such as Q, as commands; a frame begins with 0x47, the letter G, and passes through.
    process_.write(bytes);
    process_.waitForBytesWritten(5000);
}

QSharedPointer<zelto::nimbulo::NetSource> recordedSensorStream(std::uint16_t dorvoPort, const QString& recordFolder)
{
    QSharedPointer<zelto::nimbulo::NetSource> stream(new zelto::nimbulo::NetSource);
    // The stream gets a new flag here, while recording below is switched through the pointer it
    // already has, so holders of that flag see the change.
    stream->playing = zelto::nimbulo::makeSharedFlag(false);
    stream->udpPort = 2368;
    stream->sensorAddress = QStringLiteral("127.0.0.1");
    stream->dorvoPort = dorvoPort;
    stream->recordDir = recordFolder.toStdString();
    stream->recording->store(true);
    return stream;
}

bool retrieveNow(zelto::nimbulo::CorrectionsRetriever& retriever)
{
    // Has to precede the call: an asynchronous run could return before its exchange ends, and the
    // result would be read too early. The retriever stays synchronous afterwards.
    retriever.setAsynchronous(false);
    retriever();
    return retriever.hasSucceeded();
}

RecordedReply recordedReply(const QString& capture, std::uint8_t command)
{
    RecordedReply out;
    zelto::PcapLoader reader;
    if (reader.load(capture.toStdString()) != 0)
        return out;
    zelto::EmbeddedReply collected(command);
    reader.callback([](const std::uint8_t*, std::uint32_t) { return 0; });
    reader.tcp_callback([&](const std::uint8_t* data, std::uint32_t length) {
        // Adds 1 when a record starts with a header for this command. The length test comes first
        // so that a short record is not read past its end, and a header split over two records is
        // not counted.
        out.headers += length >= 8 && data[0] == 0x47 && data[1] == 0x74 && data[2] == command;
        // Every TCP record is fed, matching or not, because the later pieces of a payload carry no
        // header.
        collected.feed(data, length);
        return 2;
    });
    while (reader.next() >= 0) {
    }
    if (collected.complete())
        out.payload = QByteArray(reinterpret_cast<const char*>(collected.payload().data()),
                                 int(collected.payload().size()));
    return out;
}

} // namespace dorvotest
