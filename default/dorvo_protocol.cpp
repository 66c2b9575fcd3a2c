#include "default/dorvo_protocol.h"

#include <Core/source.h>

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QDebug>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <memory>
#include <new>

namespace zelto::nimbulo::dorvo {

namespace {

std::mutex g_waits_mutex;
Waits g_waits;

// True while data may still arrive or is already buffered: a closed peer
// ends the read at once instead of spinning until the deadline.
bool mayDeliver(const QAbstractSocket& socket)
{
    return socket.bytesAvailable() > 0 || socket.state() == QAbstractSocket::ConnectedState;
}

qint64 readSome(QAbstractSocket& socket, char* at, qint64 max)
{
    const qint64 n = socket.read(at, max);
    return n > 0 ? n : 0;
}

} // namespace

std::array<std::uint8_t, kHeaderSize> request(std::uint8_t command)
{
    return {kMagic0, kMagic1, command, 0, 0, 0, 0, 0};
}

Waits Waits::current()
{
    std::lock_guard<std::mutex> lock(g_waits_mutex);
    return g_waits;
}

void Waits::setForTesting(const Waits& waits)
{
    std::lock_guard<std::mutex> lock(g_waits_mutex);
    g_waits = waits;
}

QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/NimbuloDataFiles/Settings.ini");
}

bool pause(const Waits& waits, const std::atomic<bool>& stop)
{
    for (int i = 0; i < waits.pauseSteps; ++i) {
        if (stop.load())
            return false;
        QThread::msleep(static_cast<unsigned long>(waits.pauseStepMs));
    }
    return !stop.load();
}

int exchange(QAbstractSocket& socket, std::uint8_t command, qint64 payloadDeadlineMs,
             qint64 chunkDeadlineMs, const Waits& waits, const char* writeErrorWords,
             const DorvoCallback& consume)
{
    const auto req = request(command);
    if (socket.write(reinterpret_cast<const char*>(req.data()), qint64(req.size())) != qint64(req.size()) ||
        !socket.waitForBytesWritten(waits.socketWaitMs)) {
        qDebug() << writeErrorWords << socket.error() << socket.errorString();
        const int code = int(socket.error());
        socket.close();
        return code;
    }

    // The header may arrive in several segments: collect all 8 bytes.
    std::uint8_t header[kHeaderSize] = {};
    qint64 got = 0;
    const QDeadlineTimer headerDeadline(waits.headerDeadlineMs);
    for (;;) {
        got += readSome(socket, reinterpret_cast<char*>(header) + got, qint64(kHeaderSize) - got);
        if (got == qint64(kHeaderSize) || headerDeadline.hasExpired() || !mayDeliver(socket))
            break;
        socket.waitForReadyRead(waits.socketWaitMs);
    }
    if (got < qint64(kHeaderSize)) {
        socket.close();
        return kNoHeader;
    }

    const std::uint64_t length = readBe32(header + 4);
    if (header[0] != kMagic0 || header[1] != kMagic1 || header[2] != command || length == 0 ||
        length > kMaxPayloadLength) {
        socket.close();
        return kBadResponse;
    }

    std::unique_ptr<char[]> payload(new (std::nothrow) char[length + 1]);
    if (!payload) {
        socket.close();
        return kBadResponse;
    }
    qint64 received = 0;
    const qint64 wanted = qint64(length);
    const QDeadlineTimer overall(payloadDeadlineMs);
    while (received < wanted && !overall.hasExpired()) {
        const QDeadlineTimer chunk(chunkDeadlineMs);
        qint64 n = readSome(socket, payload.get() + received, wanted - received);
        while (n == 0 && !chunk.hasExpired() && mayDeliver(socket)) {
            socket.waitForReadyRead(waits.socketWaitMs);
            n = readSome(socket, payload.get() + received, wanted - received);
        }
        received += n;
        if (n == 0 && !mayDeliver(socket))
            break;
    }
    socket.close();
    payload[length] = 0;

    if (received == wanted && consume && consume(payload.get(), std::size_t(length)))
        return kNoError;
    return kBadResponse;
}

// ---------------------------------------------------------------------------

PoolRetriever::PoolRetriever(std::uint8_t command, const char* countWords, const char* successWords,
                             DorvoCallback callback)
    : shared_(std::make_shared<Shared>())
{
    shared_->command = command;
    shared_->countWords = countWords;
    shared_->successWords = successWords;
    shared_->callback = std::move(callback);
}

PoolRetriever::~PoolRetriever()
{
    shared_->stop_requested.store(true);
    if (shared_->thread_running.load())
        qDebug() << "retriever destruct, thread_running_:" << shared_->thread_running.load();
    // Waits only for a callback in progress; a queued or running exchange
    // ends by itself at its next pause and can no longer reach the consumer.
    std::lock_guard<std::mutex> lock(shared_->callback_mutex);
    shared_->callback = nullptr;
}

void PoolRetriever::setCallback(DorvoCallback callback)
{
    std::lock_guard<std::mutex> lock(shared_->callback_mutex);
    shared_->callback = std::move(callback);
}

void PoolRetriever::run()
{
    const Time now = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
    if (now - last_call_ > std::chrono::milliseconds(Waits::current().throttleMs)) {
        started_ = false;
        shared_->succeeded.store(false);
    }
    last_call_ = now;
    if (started_)
        return;
    started_ = true;

    bool hasCallback = false;
    {
        std::lock_guard<std::mutex> lock(shared_->callback_mutex);
        hasCallback = bool(shared_->callback);
    }
    if (!hasCallback) {
        qDebug() << "Internal Error: callback_ invalid!";
        return;
    }
    if (!net_source_) {
        qDebug() << "Internal Error: net_source_ invalid!";
        return;
    }
    if (net_source_->dorvoPort == 0) {
        qDebug() << "dorvo Error: skip!";
        shared_->thread_running.store(false);
        return;
    }
    // The address and port are taken here, on the caller's thread: the task
    // never touches the source.
    QtConcurrent::run(&PoolRetriever::exchangeTask, shared_, net_source_->sensorAddress,
                      net_source_->dorvoPort);
}

void PoolRetriever::exchangeTask(std::shared_ptr<Shared> s, QString address, std::uint16_t port)
{
    if (s->stop_requested.load())
        return;
    std::lock_guard<std::mutex> exchangeLock(s->exchange_mutex);
    if (s->stop_requested.load())
        return;
    s->thread_running.store(true);
    qDebug() << "remote ip=" << address;
    const Waits waits = Waits::current();
    const DorvoCallback consume = [&s](char* data, std::size_t length) {
        std::lock_guard<std::mutex> lock(s->callback_mutex);
        return s->callback && s->callback(data, length);
    };

    int count = 0;
    while (!s->succeeded.load() && count <= 2) {
        qDebug() << s->countWords << count;
        QTcpSocket socket;
        socket.connectToHost(address, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        if (!socket.waitForConnected(waits.socketWaitMs)) {
            qDebug() << "DORVO connect error:" << socket.error() << socket.errorString();
            s->connection_error.store(int(socket.error()));
        } else {
            const int code = exchange(socket, s->command, waits.minPayloadMs, waits.tlsChunkMs, waits,
                                      "DORVO write error:", consume);
            if (code == kNoError) {
                qDebug() << s->successWords;
                s->succeeded.store(true);
            } else {
                s->connection_error.store(code);
            }
        }
        ++count;
        if (!s->succeeded.load() && count <= 2 && !pause(waits, s->stop_requested))
            break;
    }
    s->thread_running.store(false);
}

} // namespace zelto::nimbulo::dorvo
