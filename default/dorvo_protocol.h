#pragma once

// The Dorvo command protocol: an 8-byte header (0x47 0x74, command, return
// code, big-endian u32 payload length) followed by the payload. Requests are
// the header alone with a zero length.

#include "default/default_export.h"

#include <Core/miscellany.h>

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QAbstractSocket;

namespace zelto::nimbulo {

class NetSource;

// Consumer of a payload: (data, length) -> accepted. The data is valid only
// during the call; data[length] is a 0 byte.
using DorvoCallback = std::function<bool(char*, std::size_t)>;

namespace dorvo {

constexpr std::uint8_t kMagic0 = 0x47;
constexpr std::uint8_t kMagic1 = 0x74;
constexpr std::uint8_t kGetCorrections = 0x05;
constexpr std::uint8_t kGetChannelConfig = 0xA8;
constexpr std::uint8_t kGetFireTimes = 0xA9;
constexpr std::size_t kHeaderSize = 8;

// The sensor announces the payload length; nothing a sensor holds comes near
// this, so a larger value is a broken or hostile peer and is never allocated.
constexpr std::uint64_t kMaxPayloadLength = 16u * 1024u * 1024u;

// Error codes published through the retrievers' dorvoConnectionError.
constexpr int kNoError = -1;
constexpr int kNoHeader = 30;
constexpr int kBadResponse = 100;
constexpr int kCaMissing = 241;
constexpr int kClientCrtMissing = 242;
constexpr int kPrivateKeyMissing = 243;

std::array<std::uint8_t, kHeaderSize> NIMBULO_DEFAULT_EXPORT request(std::uint8_t command);

inline std::uint32_t readBe32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void writeBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// The waits of an exchange. The defaults are the protocol's; tests shorten
// them through setForTesting so that retries and pauses run in seconds.
struct NIMBULO_DEFAULT_EXPORT Waits {
    int socketWaitMs = 30000;     // connect, TLS handshake, write, each wait for data
    int headerDeadlineMs = 1000;  // the response header must start within this
    int plainChunkMs = 2000;      // per-read deadline of a plain payload read
    int tlsChunkMs = 500;         // per-read deadline of a TLS (and pool) payload read
    int minPayloadMs = 1000;      // lower bound of the TLS payload deadline; the pool retrievers' deadline
    int pauseStepMs = 300;        // pause between attempts: pauseSteps x pauseStepMs,
    int pauseSteps = 20;          //   interrupted by a stop request at every step
    int throttleMs = 3000;        // runs closer than this start no new exchange

    static Waits current();
    // Test hook: replaces the waits of every exchange started afterwards.
    static void setForTesting(const Waits& waits);
};

// One request/response on a connected socket: sends the request for
// `command`, reads the header and the payload and hands the payload to
// `consume`. Returns kNoError when the payload was accepted, the socket's
// error code when the write failed (logged after `writeErrorWords`),
// kNoHeader or kBadResponse. The socket is closed on return. A set `stop`
// ends any of its waits within kStopSliceMs (the exchange then fails).
int NIMBULO_DEFAULT_EXPORT exchange(QAbstractSocket& socket, std::uint8_t command, qint64 payloadDeadlineMs,
                                    qint64 chunkDeadlineMs, const Waits& waits, const char* writeErrorWords,
                                    const DorvoCallback& consume, const std::atomic<bool>* stop = nullptr);

// The socket waits of the retrievers, taken in slices of at most this so
// that a stop request (the retriever going, the program closing) ends them.
constexpr int kStopSliceMs = 50;

// waitForReadyRead / waitForBytesWritten for up to `ms`, ended early by
// `stop`. False on timeout, error or stop.
bool NIMBULO_DEFAULT_EXPORT waitReadable(QAbstractSocket& socket, int ms, const std::atomic<bool>* stop);
bool NIMBULO_DEFAULT_EXPORT waitWritten(QAbstractSocket& socket, int ms, const std::atomic<bool>* stop);

// Connects `socket` (a QTcpSocket or, with `encrypted`, a configured
// QSslSocket whose handshake it also completes) to address:port within `ms`,
// ended early by `stop`. On failure `error` receives the socket error code
// and `errorText` its text.
bool NIMBULO_DEFAULT_EXPORT connectWithin(QAbstractSocket& socket, const QString& address, std::uint16_t port,
                                          int ms, const std::atomic<bool>* stop, bool encrypted, int& error,
                                          QString& errorText);

// Sleeps pauseSteps x pauseStepMs; returns false as soon as `stop` is set.
bool NIMBULO_DEFAULT_EXPORT pause(const Waits& waits, const std::atomic<bool>& stop);

// The settings file shared by the retrievers.
QString NIMBULO_DEFAULT_EXPORT settingsPath();

// The plain-TCP retriever that runs its exchange on the global thread pool
// (channel configuration, firing times). The exchange holds only the shared
// state below, so a retriever may be destroyed while its exchange is queued
// or running: the destructor stops the exchange at its next pause and
// detaches the callback, so the consumer is never called afterwards.
class NIMBULO_DEFAULT_EXPORT PoolRetriever {
public:
    PoolRetriever(std::uint8_t command, const char* countWords, const char* successWords,
                  DorvoCallback callback);
    ~PoolRetriever();
    PoolRetriever(const PoolRetriever&) = delete;
    PoolRetriever& operator=(const PoolRetriever&) = delete;

    void run();
    void setNetSource(NetSource* source) { net_source_ = source; }
    void setCallback(DorvoCallback callback);
    bool hasSucceeded() const { return shared_->succeeded.load(); }
    bool isRunning() const { return shared_->thread_running.load(); }
    int connectionError() const { return shared_->connection_error.load(); }
    void setConnectionError(int code) { shared_->connection_error.store(code); }

private:
    struct Shared {
        std::uint8_t command = 0;
        const char* countWords = "";
        const char* successWords = "";
        std::atomic<bool> succeeded{false};
        std::atomic<bool> thread_running{false};
        std::atomic<bool> stop_requested{false};
        std::atomic<int> connection_error{kNoError};
        std::mutex callback_mutex; // guards callback and every call of it
        DorvoCallback callback;
        std::mutex exchange_mutex; // one exchange at a time
    };
    static void exchangeTask(std::shared_ptr<Shared> shared, QString address, std::uint16_t port);

    std::shared_ptr<Shared> shared_;
    NetSource* net_source_ = nullptr;
    bool started_ = false;
    Time last_call_{};
};

} // namespace dorvo
} // namespace zelto::nimbulo
