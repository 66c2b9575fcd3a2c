/*
 * Fetches calibration data from a sensor with one request and one reply per TCP connection, either
 * plain or under TLS. PoolRetriever::run() throttles the calls and starts a pool task, which
 * connects with connectWithin(), runs exchange() and hands the payload to the callback, with up to
 * three attempts. Task and owner share one reference-counted state, so the owner can go away while
 * a task is still running. Waits are cut into slices where a stop flag is given, so that a stop is
 * noticed without sitting out the full timeout.
 */
#include "default/dorvo_protocol.h"

#include <Core/source.h>

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelto::nimbulo::dorvo {

namespace {

// Guards g_waits, which is read from pool threads and can be replaced by setForTesting().
std::mutex g_waits_mutex;
Waits g_waits;

// True while data may still arrive or is already buffered: a closed peer
// ends the read at once instead of spinning until the deadline.
bool mayDeliver(const QAbstractSocket& socket)
{
    return socket.bytesAvailable() > 0 || socket.state() == QAbstractSocket::ConnectedState;
}

// Turns both an error (-1) and no data (0) into 0, so callers can add the result to a running
// total; mayDeliver() tells them whether to go on.
qint64 readSome(QAbstractSocket& socket, char* at, qint64 max)
{
    const qint64 n = socket.read(at, max);
    return n > 0 ? n : 0;
}

// A null flag means the wait can't be stopped early.
bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

// The next slice of a wait of `deadline`: all of it without a stop flag.
int slice(const QDeadlineTimer& deadline, const std::atomic<bool>* stop)
{
    const qint64 left = std::max<qint64>(0, deadline.remainingTime());
    // With 120 ms left, a stop flag shortens the wait to kStopSliceMs if that is less than 120;
    // without a flag the wait is the full 120.
    return int(stop ? std::min<qint64>(left, kStopSliceMs) : left);
}

// A timed-out slice leaves the socket as it was; anything else ends the wait.
// A TLS socket keeps a slice's timeout on its plain socket and may show no
// error of its own, so a connected socket without an error is waiting too.
bool sliceTimedOut(const QAbstractSocket& socket)
{
    const QAbstractSocket::SocketError e = socket.error();
    return (e == QAbstractSocket::SocketTimeoutError || e == QAbstractSocket::UnknownSocketError) &&
           socket.state() == QAbstractSocket::ConnectedState;
}

// Maps errno values into Qt's error codes, so that connectWithin() reports one kind of code
// whichever way it connected.
QAbstractSocket::SocketError socketErrorOf(int code)
{
    switch (code) {
    case ECONNREFUSED:
        return QAbstractSocket::ConnectionRefusedError;
    case ETIMEDOUT:
        return QAbstractSocket::SocketTimeoutError;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return QAbstractSocket::NetworkError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

// A non-blocking connect polled in slices; the descriptor (connected, or -1)
// is returned and `error` holds errno on failure (ETIMEDOUT on time or stop).
int connectDescriptor(const QHostAddress& host, std::uint16_t port, int ms, const std::atomic<bool>* stop,
                      int& error)
{
    // Zeroed first, so fields not set below, such as the IPv6 flow label, are 0.
    sockaddr_storage to{};
    socklen_t toLength = 0;
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR v6 = host.toIPv6Address();
        // The IPv6 bytes are already in network order and are copied as they stand, while the IPv4
        // address below is a host-order number and needs htonl.
        std::memcpy(&a->sin6_addr, &v6, sizeof a->sin6_addr);
        // A link-local sensor's zone: a number or an interface name.
        bool numeric = false;
        const QString zone = host.scopeId();
        // A zone of 2 is taken as index 2; eth0 fails the number test and is looked up by name; an
        // empty zone leaves the 0 that toUInt returns.
        a->sin6_scope_id = zone.toUInt(&numeric);
        if (!numeric && !zone.isEmpty())
            a->sin6_scope_id = ::if_nametoindex(zone.toLocal8Bit().constData());
        toLength = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(host.toIPv4Address());
        toLength = sizeof(sockaddr_in);
    }
    // Non-blocking, so that connect() returns at once and the wait can be sliced; close-on-exec
    // keeps the descriptor out of child processes.
    const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), toLength) == 0)
        return fd;
    // EINPROGRESS is the normal answer of a non-blocking connect; any other error is final.
    if (errno != EINPROGRESS) {
        error = errno;
        ::close(fd);
        return -1;
    }
    const QDeadlineTimer deadline(ms);
    for (;;) {
        // Tested at the top of each round, since the two continue statements below rely on it to
        // end the loop. A stop is reported as a timeout.
        if (stopped(stop) || deadline.hasExpired()) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, slice(deadline, stop));
        // A signal only interrupted the poll, so it is repeated under the same deadline.
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            continue;
        // A socket becomes writable when the connect succeeds and also when it fails; SO_ERROR
        // tells which.
        int soError = 0;
        socklen_t len = sizeof soError;
        // If poll itself failed, getsockopt is not called, so errno still holds poll's error.
        if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            soError = r < 0 ? errno : EIO;
        if (soError == 0)
            return fd;
        error = soError;
        ::close(fd);
        return -1;
    }
}

} // namespace

// Waits for new data only; bytes already buffered don't end the wait, so callers read first and
// wait after. False means stopped, timed out or disconnected, and the caller has to tell these
// apart.
bool waitReadable(QAbstractSocket& socket, int ms, const std::atomic<bool>* stop)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (stopped(stop))
            return false;
        if (socket.waitForReadyRead(slice(deadline, stop)))
            return true;
        if (!sliceTimedOut(socket) || deadline.hasExpired())
            return false;
    }
}

// Returns true once Qt's write buffer is empty, which means handed to the system, not received by
// the peer. With nothing pending it returns true at once.
bool waitWritten(QAbstractSocket& socket, int ms, const std::atomic<bool>* stop)
{
    const QDeadlineTimer deadline(ms);
    while (socket.bytesToWrite() > 0) {
        if (stopped(stop))
            return false;
        if (socket.waitForBytesWritten(slice(deadline, stop)))
            continue;
        // The buffer may have been emptied even though the wait returned false; that counts as
        // written.
        if (socket.bytesToWrite() == 0)
            break;
        if (!sliceTimedOut(socket) || deadline.hasExpired())
            return false;
    }
    return true;
}

// Connects within ms and, if encrypted is set, finishes the TLS handshake too. A numeric address
// takes the polled path, which honours stop; a host name goes through Qt's own waits, which don't
// look at the flag. error and errorText are set only when the result is false.
bool connectWithin(QAbstractSocket& socket, const QString& address, std::uint16_t port, int ms,
                   const std::atomic<bool>* stop, bool encrypted, int& error, QString& errorText)
{
    auto* ssl = encrypted ? qobject_cast<QSslSocket*>(&socket) : nullptr;
    if (encrypted && !ssl) {
        error = int(QAbstractSocket::UnsupportedSocketOperationError);
        errorText = QStringLiteral("not a TLS socket");
        return false;
    }
    // One deadline for connect and handshake together: if ms is 5000 and the connect took 2000,
    // the handshake has 3000 left.
    const QDeadlineTimer deadline(ms);
    const QHostAddress host(address);
    if (host.isNull()) {
        // A host name: resolved and connected by the socket itself.
        if (ssl) {
            ssl->connectToHostEncrypted(address, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
            if (ssl->waitForEncrypted(ms))
                return true;
        } else {
            socket.connectToHost(address, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
            if (socket.waitForConnected(ms))
                return true;
        }
        error = int(socket.error());
        errorText = socket.errorString();
        return false;
    }
    int code = 0;
    const int fd = connectDescriptor(host, port, ms, stop, code);
    if (fd < 0) {
        error = int(socketErrorOf(code));
        errorText = QString::fromLocal8Bit(std::strerror(code));
        return false;
    }
    // On success the socket owns the descriptor and closes it later; on failure it is still owned
    // here and must be closed by hand.
    if (!socket.setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        error = int(socket.error());
        errorText = socket.errorString();
        return false;
    }
    if (!ssl)
        return true;
    // The descriptor was adopted already connected, so the handshake has to be started explicitly.
    ssl->startClientEncryption();
    for (;;) {
        if (ssl->isEncrypted())
            return true;
        if (stopped(stop) || deadline.hasExpired()) {
            error = int(QAbstractSocket::SocketTimeoutError);
            errorText = QStringLiteral("Socket operation timed out");
            return false;
        }
        if (ssl->waitForEncrypted(slice(deadline, stop)))
            return true;
        // Asked again, so that a handshake completed by the end of a wait that returned false
        // still counts.
        if (ssl->isEncrypted())
            return true;
        if (!sliceTimedOut(*ssl)) {
            // Qt's "unknown" is the no-error code: a failed handshake must
            // never read as a success.
            error = ssl->error() == QAbstractSocket::UnknownSocketError
                        ? int(QAbstractSocket::SslHandshakeFailedError)
                        : int(ssl->error());
            errorText = ssl->errorString();
            return false;
        }
    }
}

// Eight bytes: two magic bytes, the command and five zeros. The last four are where exchange()
// finds the payload length in a reply; a request carries no payload.
std::array<std::uint8_t, kHeaderSize> request(std::uint8_t command)
{
    return {kMagic0, kMagic1, command, 0, 0, 0, 0, 0};
}

// Returns a copy, so a task keeps one consistent set of times even if they are replaced while it
// runs.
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
    // Only builds the path; neither the folder nor the file is created here.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/NimbuloDataFiles/Settings.ini");
}

// Sleeps in steps so that a stop is seen soon: 10 steps of 100 ms make a pause of one second that
// ends within about 100 ms of a stop. Returns true only if no stop came, including during the last
// step.
bool pause(const Waits& waits, const std::atomic<bool>& stop)
{
    for (int i = 0; i < waits.pauseSteps; ++i) {
        if (stop.load())
            return false;
        QThread::msleep(static_cast<unsigned long>(waits.pauseStepMs));
    }
    return !stop.load();
}

namespace {

// A wait for data never outlasts the deadline it serves: a silent peer is
// given the header deadline, not the socket wait.
int waitWithin(const QDeadlineTimer& deadline, int socketWaitMs)
{
    // A negative value means the deadline never expires, so the socket wait alone applies.
    // Otherwise, with a socket wait of 5000, 300 ms left gives 300 and 0 left gives 1, as the
    // result is kept at 1 or more.
    const qint64 left = deadline.remainingTime();
    if (left < 0)
        return socketWaitMs;
    return int(std::min<qint64>(std::max<qint64>(left, 1), socketWaitMs));
}

} // namespace

// Sends one command on a connected socket and reads one reply. The socket is closed on every
// return, so a connection serves one exchange. The result is kNoError, kNoHeader, kBadResponse, or
// the socket's error code if the request could not be written.
int exchange(QAbstractSocket& socket, std::uint8_t command, qint64 payloadDeadlineMs,
             qint64 chunkDeadlineMs, const Waits& waits, const char* writeErrorWords,
             const DorvoCallback& consume, const std::atomic<bool>* stop)
{
    const auto req = request(command);
    if (socket.write(reinterpret_cast<const char*>(req.data()), qint64(req.size())) != qint64(req.size()) ||
        !waitWritten(socket, waits.socketWaitMs, stop)) {
        qDebug() << writeErrorWords << socket.error() << socket.errorString();
        // Read before close(), which changes the socket's state.
        const int code = int(socket.error());
        socket.close();
        return code;
    }

    // The header may arrive in several segments: collect all 8 bytes.
    std::uint8_t header[kHeaderSize] = {};
    qint64 got = 0;
    const QDeadlineTimer headerDeadline(waits.headerDeadlineMs);
    for (;;) {
        // Asks only for the bytes still missing: after 3 bytes it asks for 5, so payload bytes
        // that came along stay in the socket for the loop further down.
        got += readSome(socket, reinterpret_cast<char*>(header) + got, qint64(kHeaderSize) - got);
        // Tested after the read, so that bytes which arrived during the last wait still count,
        // even from a peer that has since closed.
        if (got == qint64(kHeaderSize) || headerDeadline.hasExpired() || !mayDeliver(socket) || stopped(stop))
            break;
        waitReadable(socket, waitWithin(headerDeadline, waits.socketWaitMs), stop);
    }
    if (got < qint64(kHeaderSize)) {
        socket.close();
        return kNoHeader;
    }

    // Big-endian: 00 00 01 00 is 256. Kept in 64 bits so that length + 1 below can't wrap, and
    // checked against the limit before memory is allocated for it.
    const std::uint64_t length = readBe32(header + 4);
    if (header[0] != kMagic0 || header[1] != kMagic1 || header[2] != command || length == 0 ||
        length > kMaxPayloadLength) {
        socket.close();
        return kBadResponse;
    }

    // One byte more than the payload, for the zero written at the end, so that a consumer can read
    // text as a C string. A failed allocation becomes an error code instead of an exception on a
    // pool thread.
    std::unique_ptr<char[]> payload(new (std::nothrow) char[length + 1]);
    if (!payload) {
        socket.close();
        return kBadResponse;
    }
    qint64 received = 0;
    const qint64 wanted = qint64(length);
    const QDeadlineTimer overall(payloadDeadlineMs);
    while (received < wanted && !overall.hasExpired() && !stopped(stop)) {
        // Restarted for each piece. Its expiry alone doesn't end the transfer: with the peer still
        // connected, the outer loop starts another piece until the overall deadline has passed.
        const QDeadlineTimer chunk(chunkDeadlineMs);
        qint64 n = readSome(socket, payload.get() + received, wanted - received);
        while (n == 0 && !chunk.hasExpired() && mayDeliver(socket) && !stopped(stop)) {
            // The shortest of the three limits wins: 800 ms left for the piece, 300 overall and a
            // socket wait of 5000 give 300.
            waitReadable(socket, waitWithin(chunk, waitWithin(overall, waits.socketWaitMs)), stop);
            n = readSome(socket, payload.get() + received, wanted - received);
        }
        received += n;
        // The peer has closed and nothing is buffered, so no more can come; the short count then
        // fails the test below.
        if (n == 0 && !mayDeliver(socket))
            break;
    }
    // Closed before the consumer runs, so that slow parsing doesn't hold the sensor's connection
    // open.
    socket.close();
    payload[length] = 0;

    // The consumer sees complete payloads only. If it is empty or returns false, the reply counts
    // as bad, and the retriever will try again.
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
    // Set before waiting for the lock, so that a running exchange is already winding down
    // meanwhile.
    shared_->stop_requested.store(true);
    if (shared_->thread_running.load())
        qDebug() << "retriever destruct, thread_running_:" << shared_->thread_running.load();
    // Waits only for a callback in progress; a queued or running exchange
    // ends by itself at its next pause and can no longer reach the consumer.
    std::lock_guard<std::mutex> lock(shared_->callback_mutex);
    // A task that gets as far as its consumer after this finds no callback and treats the reply as
    // refused.
    shared_->callback = nullptr;
}

// Waits while a callback is running. The mutex is not recursive, so a callback must not call this
// on its own retriever.
void PoolRetriever::setCallback(DorvoCallback callback)
{
    std::lock_guard<std::mutex> lock(shared_->callback_mutex);
    shared_->callback = std::move(callback);
}

// Meant to be called again and again; a burst of calls starts at most one exchange. With a
// throttle of 1000 ms, calls at 600 and 1200 after one at 0 do nothing, since each gap is 600,
// while a call at 2500 comes after a gap of 1300 and starts afresh.
void PoolRetriever::run()
{
    const Time now = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
    if (now - last_call_ > std::chrono::milliseconds(Waits::current().throttleMs)) {
        started_ = false;
        shared_->succeeded.store(false);
    }
    // Moved on by ignored calls too, so the throttle measures the gap between calls, not the time
    // since the last exchange.
    last_call_ = now;
    if (started_)
        return;
    // Set before the checks below, so that a missing callback, source or port is logged once per
    // burst rather than on each call.
    started_ = true;

    bool hasCallback = false;
    {
        // The lock covers only the look at the callback; the task checks again at the time of use,
        // as it may have been replaced or cleared by then.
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
    // Spares a task queued before the owner went away the wait for the mutex.
    if (s->stop_requested.load())
        return;
    // Lets one exchange run at a time for this state. The stop flag is tested again afterwards,
    // since it may have been raised during the wait.
    std::lock_guard<std::mutex> exchangeLock(s->exchange_mutex);
    if (s->stop_requested.load())
        return;
    s->thread_running.store(true);
    qDebug() << "remote ip=" << address;
    const Waits waits = Waits::current();
    // Holds the callback lock for the whole call, so that the destructor can't finish while the
    // callback is still using its owner.
    const DorvoCallback consume = [&s](char* data, std::size_t length) {
        std::lock_guard<std::mutex> lock(s->callback_mutex);
        return s->callback && s->callback(data, length);
    };

    int count = 0;
    // Attempts 0, 1 and 2, so three at most. A task that waited behind a successful one finds
    // succeeded set and skips the loop, unless run() has reset it.
    while (!s->succeeded.load() && count <= 2) {
        qDebug() << s->countWords << count;
        // A new socket for each attempt, because exchange() closes the one it gets.
        QTcpSocket socket;
        int error = 0;
        QString errorText;
        if (!connectWithin(socket, address, port, waits.socketWaitMs, &s->stop_requested, false, error,
                           errorText)) {
            // A connect cut short by a stop comes back as a timeout, which must not be stored as a
            // connection error.
            if (s->stop_requested.load())
                break;
            qDebug() << "DORVO connect error:" << QAbstractSocket::SocketError(error) << errorText;
            s->connection_error.store(error);
        } else {
            const int code = exchange(socket, s->command, waits.minPayloadMs, waits.tlsChunkMs, waits,
                                      "DORVO write error:", consume, &s->stop_requested);
            // The stop is tested before the code, so an exchange ended by the owner changes
            // neither succeeded nor the error.
            if (s->stop_requested.load())
                break;
            if (code == kNoError) {
                qDebug() << s->successWords;
                s->succeeded.store(true);
            } else {
                s->connection_error.store(code);
            }
        }
        ++count;
        // Pauses only if another attempt will follow; a stop during the pause ends the loop.
        if (!s->succeeded.load() && count <= 2 && !pause(waits, s->stop_requested))
            break;
    }
    // The breaks above lead here too, so the flag is cleared after a stop as well as after the
    // last attempt.
    s->thread_running.store(false);
}

} // namespace zelto::nimbulo::dorvo
