#pragma once

// A scripted test sensor on loopback (plain TCP or TLS in server mode),
// certificates made with openssl for the run, and an openssl s_server peer.

#include <default/dorvo_protocol.h>

#include <QByteArray>
#include <QSharedPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelto::nimbulo {
class CorrectionsRetriever;
class NetSource;
} // namespace zelto::nimbulo

namespace dorvotest {

// Waits for a test run against a peer that answers, refuses or closes:
// short pauses between attempts, socket waits long enough for a loaded
// machine, and a throttle no test outlasts.
zelto::nimbulo::dorvo::Waits testWaits();
// The same for a peer that stays silent, whose reply deadlines run out in
// seconds (the socket waits stay long).
zelto::nimbulo::dorvo::Waits silentPeerWaits();
// The same for a peer that sends the header and then stays silent: only the
// payload's deadlines are short, so a header sent late is still taken.
zelto::nimbulo::dorvo::Waits silentPayloadWaits();

// Where a scripted sensor falls silent, if it does.
enum class Silence { None, BeforeHeader, InPayload };
zelto::nimbulo::dorvo::Waits waitsFor(Silence silence);

// Restores the protocol's waits when a test ends.
class ScopedWaits {
public:
    explicit ScopedWaits(const zelto::nimbulo::dorvo::Waits& waits);
    ~ScopedWaits();
};

// A Dorvo response frame: magic, command, return code, big-endian length, payload.
QByteArray frame(std::uint8_t command, const QByteArray& payload, std::uint8_t returnCode = 0,
                 std::int64_t announcedLength = -1 /* payload.size() */);

struct Step {
    enum Kind { Send, Sleep, Close } kind;
    QByteArray bytes;
    int ms = 0;
    static Step send(QByteArray b) { return {Send, std::move(b), 0}; }
    static Step sleep(int ms) { return {Sleep, {}, ms}; }
    static Step close() { return {Close, {}, 0}; }
};
using Script = std::vector<Step>;

struct TlsIdentity {
    QString certPath;
    QString keyPath;
    int handshakeDelayMs = 0; // before the sensor starts its side, as a busy sensor does
};

// Accepts connections on 127.0.0.1; connection i plays scripts[min(i, last)]
// after it has read the 8-byte request, then holds the connection open until
// the client leaves. Each connection is served on its own thread.
class FakeSensor {
public:
    explicit FakeSensor(std::vector<Script> scripts, const TlsIdentity* tls = nullptr);
    ~FakeSensor();

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }
    // The most exchanges that overlapped: an exchange lasts from its
    // connection until the sensor starts its reply (a client that waits for
    // the reply cannot start its next exchange earlier), or until it ends.
    int maxConcurrent() const { return max_concurrent_.load(); }
    std::vector<QByteArray> requests() const;
    // Waits until `n` connections have been served to their end.
    bool waitServed(int n, int timeoutMs) const;

private:
    void acceptLoop();
    void serve(qintptr descriptor, int index);

    std::vector<Script> scripts_;
    const TlsIdentity* tls_;
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> served_{0};
    std::atomic<int> concurrent_{0};
    std::atomic<int> max_concurrent_{0};
    mutable std::mutex mutex_;
    std::vector<QByteArray> requests_;
    std::vector<std::thread> handlers_;
    std::thread acceptor_;
    std::atomic<bool> ready_{false};
};

// A CA, a server certificate for 127.0.0.1, a client certificate, and a
// second CA that signed neither, made with openssl in a temporary folder.
struct TestCerts {
    QString caCrt, caKey, serverCrt, serverKey, clientCrt, clientKey, otherCaCrt;
    bool ok = false;
    QString error;
};
const TestCerts& testCerts();

// openssl s_server on 127.0.0.1 at a free port; stopped on destruction.
class SServer {
public:
    SServer(const TestCerts& certs, bool requireClientCert);
    ~SServer();
    bool listening() const { return listening_; }
    std::uint16_t port() const { return port_; }
    QString output() const { return output_; }
    // Queues bytes that s_server sends to the client that connects.
    void reply(const QByteArray& bytes);

private:
    void stop();

    QProcess process_;
    std::uint16_t port_ = 0;
    bool listening_ = false;
    QString output_;
};

std::uint16_t freePort();

// Records every payload handed to a retriever's callback.
class Consumer {
public:
    zelto::nimbulo::DorvoCallback callback()
    {
        return [this](char* data, std::size_t length) {
            std::lock_guard<std::mutex> lock(mutex_);
            payloads_.push_back(QByteArray(data, int(length)));
            trailing_.push_back(data[length]);
            threads_.push_back(std::this_thread::get_id());
            calls_.fetch_add(1);
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return accept.load();
        };
    }
    int calls() const { return calls_.load(); }
    std::vector<QByteArray> payloads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }
    std::vector<char> trailing() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return trailing_;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

    std::atomic<bool> accept{true};
    int delayMs = 0;

private:
    mutable std::mutex mutex_;
    std::vector<QByteArray> payloads_;
    std::vector<char> trailing_;
    std::vector<std::thread::id> threads_;
    std::atomic<int> calls_{0};
};

// Collects the debug log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const QString& text) const;
    QStringList lines() const;
};

// A paused stream on port 2368 whose sensor (127.0.0.1) answers Dorvo on
// `dorvoPort`, recording into `recordFolder`.
QSharedPointer<zelto::nimbulo::NetSource> recordedSensorStream(std::uint16_t dorvoPort, const QString& recordFolder);
// One retrieval on the calling thread; whether it delivered corrections.
bool retrieveNow(zelto::nimbulo::CorrectionsRetriever& retriever);

// The Dorvo replies of `command` that a capture's TCP records carry: how
// many reply headers, and the first reply reassembled by its length (empty
// unless whole).
struct RecordedReply {
    int headers = 0;
    QByteArray payload;
};
RecordedReply recordedReply(const QString& capture, std::uint8_t command);

// Elapsed milliseconds since `start`.
inline long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace dorvotest
