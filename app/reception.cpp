// Live stream reception: the probe on the GUI thread and the source threads
// that receive for the rest of a stream's life.
#include "coremodel.h"

#include <Core/functor.h>
#include <Core/source.h>
#include <Core/toggle.h>
#include <zelto/tcp_socket.h>
#include <zelto/udp_socket.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

namespace zelto::nimbulo {

namespace {

// The UDP and TCP probes run on the GUI thread and test this limit between receives, so the window
// stands still meanwhile and one slow receive can overrun it.
constexpr int kProbeMs = 500;
constexpr int kSerialProbeMs = 1000;
// 128 MiB (128 * 1024 * 1024), handed to connect() as the buffer size.
constexpr std::uint32_t kTcpReceiveBuffer = 134217728;
// A failed receive or a full mailbox pauses this long before trying again.
constexpr long kFailPauseNs = 100000;
constexpr unsigned long kMailboxPollMs = 1;

// The sockets of one stream, shared by the probe and the source thread and
// freed with the last reference.
class QUdpSocket : public QObject {
public:
    // Held by value, so the socket lives exactly as long as its holder: the thread body captures a
    // shared pointer to the holder, and the socket outlasts the listen call only through that
    // copy.
    zelto::UdpSocket socket;
};
class QTcpSocket : public QObject {
public:
    zelto::TcpSocket socket;
};

void pause(long ns)
{
    // The whole wait goes into the nanosecond field, so `ns` must stay below 1000000000 or
    // nanosleep rejects it and no pause happens.
    timespec t{0, ns};
    // nanosleep writes the time still left back into `t`, so a signal only splits the wait.
    // Restarting with the full time could stretch it without end under frequent signals.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool takenOver(const NetSource& source, const QObject* toggle)
{
    // The parent pointer is the takeover signal: the source counts as unclaimed while its parent
    // is the toggle, and a loader claims it by becoming its parent. The probes compare again after
    // running the node because the claim happens inside that run.
    return source.parent() != toggle;
}

// A loader that took the stream over hands its earlier source back to the
// toggle still parented to the loader; the toggle owns it now, so that the
// loader's end cannot delete what the toggle still shares.
void adoptReturnedSource(QObject* toggleObject, const QSharedPointer<NetSource>& claimed)
{
    auto* toggle = qobject_cast<InputNetToggle*>(toggleObject);
    if (!toggle)
        return;
    const QSharedPointer<NetSource>& back = toggle->netSource();
    // The stream just claimed is left alone even if the toggle still refers to it: parenting it to
    // the toggle again would undo the takeover that the callers look up the loader by.
    if (back && back != claimed && back->parent() != toggle)
        back->setParent(toggle);
}

// A TCP chunk can hold several packets' worth of bytes: the loaders get it
// in pieces that fit the source's packet buffer. In the probe (`toggle`
// given) the pieces stop once a loader took the stream: the probing node
// would otherwise route the toggle's next source with them.
void feedChunk(NetSource& source, const zelto::TcpSocket::Chunk& chunk, Functor* node,
               const QObject* toggle)
{
    // For example, a chunk of 4000 bytes reaches the node as 1500, 1500 and 1000 bytes, in three
    // runs. An empty chunk runs nothing and sets the length to 0, so the size of an earlier piece
    // is not taken for new data.
    source.tcpData = chunk.data;
    if (!chunk.data || chunk.length <= 0) {
        source.packetLength = 0;
        return;
    }
    const std::size_t total = std::size_t(chunk.length);
    for (std::size_t offset = 0; offset < total;) {
        // Tested before the copy, not after it: the packet then still holds the piece the loader
        // recognised, which listenTcp runs through the loader again once the takeover is complete.
        if (toggle && takenOver(source, toggle))
            break;
        const std::size_t n = std::min(total - offset, reception::kRecordCapacity);
        std::memcpy(source.packet.data(), chunk.data + offset, n);
        source.packetLength = int(n);
        offset += n;
        if (node)
            node->run();
    }
}

// Sends what the loaders queued for the sensor; false when the send failed.
bool sendReplies(NetSource& source, zelto::TcpSocket& socket)
{
    if (source.sendLength == 0)
        return true;
    // The length is set by other code, so it is held to the range the buffer can back: a negative
    // value becomes 0 and one beyond the buffer is cut to its size.
    const std::size_t n = std::min(std::size_t(std::max(source.sendLength, 0)), source.sendBuffer.size());
    socket.send(source.sendBuffer.data(), n);
    if (socket.state() == zelto::TcpSocket::NotConnected) {
        qCritical() << "TCP write error!";
        return false;
    }
    // Reached only after a send that left the connection up. On failure the queue stays as it was
    // and the caller ends the stream.
    source.sendBuffer.clear();
    source.sendLength = 0;
    return true;
}

// One TCP pass; false when the connection ended.
bool tcpPass(NetSource& source, zelto::TcpSocket& socket, Functor* node, const QObject* toggle = nullptr)
{
    // The order is receive, feed, reply, so that an answer a loader queues while it handles this
    // chunk leaves in the same pass. A receive that brings nothing on a live connection still
    // counts as a good pass, and queued replies are sent then too.
    const zelto::TcpSocket::Chunk chunk = socket.recv();
    if (socket.state() == zelto::TcpSocket::NotConnected) {
        qCritical() << "TCP receives no data error!";
        return false;
    }
    if (socket.state() == zelto::TcpSocket::ClosedByPeer) {
        qCritical() << "TCP closed!";
        return false;
    }
    feedChunk(source, chunk, node, toggle);
    return sendReplies(source, socket);
}

// Appends what the port has buffered; false when nothing came.
bool readSerial(QSerialPort& port, std::vector<std::uint8_t>& buffer, int waitMs)
{
    // The explicit wait is needed because neither caller returns to an event loop between reads.
    // It is skipped when bytes are already buffered, so a busy port costs no delay.
    if (port.bytesAvailable() <= 0 && !port.waitForReadyRead(waitMs))
        return false;
    const qint64 available = port.bytesAvailable();
    if (available <= 0)
        return false;
    // Bounded by what one pass can sensibly take.
    const std::size_t n = std::size_t(std::min<qint64>(available, 65536));
    // New bytes go behind what is left of an unfinished frame. The buffer grows by the amount
    // announced and shrinks to the amount read: with 40 bytes held, 200 announced and 150 read it
    // goes 40, 240, 190.
    const std::size_t old = buffer.size();
    buffer.resize(old + n);
    const qint64 got = port.read(reinterpret_cast<char*>(buffer.data() + old), qint64(n));
    // read() returns -1 on an error; taking that as 0 restores the old size and keeps the bytes
    // already held.
    buffer.resize(old + std::size_t(std::max<qint64>(got, 0)));
    return got > 0;
}

} // namespace

namespace reception {

void takeRealtimePriority(const char* what)
{
    // This acts on the calling thread, so each body calls it itself after it has started. A
    // SCHED_FIFO thread is not time-sliced against normal ones, so a loop that runs under it has
    // to block or sleep when it has nothing to do.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // The pthread call returns its error code and does not set errno, hence strerror(rc). Without
    // the privilege for real-time scheduling the call fails and the thread keeps its normal
    // policy.
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (rc != 0)
        qInfo() << what << "thread: real-time priority refused (" << std::strerror(rc)
                << "); receiving at normal priority";
}

} // namespace reception

void CoreModel::listen(const ListenRequest& r)
{
    // The request holds the toggle through a QPointer, which turns null if the toggle was deleted
    // after the request was filled in.
    InputNetToggle* toggle = r.toggle.data();
    if (!toggle)
        return;
    QSharedPointer<NetSource> source = toggle->newNetSource();
    if (!source)
        return;
    // All fields are set before the probe starts, because a loader may claim this very source on
    // the first packet and read them at once.
    source->playing = timeline->playingFlag();
    source->recording = timeline->recordingFlag();
    source->recordDir = r.recordDir.toStdString();
    source->udpPort = r.udpPort;
    source->transferMode = r.transferMode;
    source->dorvoPort = r.dorvoPort;

    QSharedPointer<Functor> probe;
    QSharedPointer<Category::Instance> owner;
    // The probe is the functor of the node that owns the toggle. Running it passes the source's
    // current packet on, which gives the loaders their chance to claim the stream.
    findNode(toggle->parent(), probe, owner);
    if (!probe) {
        qWarning() << "listen: the toggle's node belongs to no instance; nothing is probed";
        return;
    }
    switch (r.transferMode) {
    case 0:
        listenUdp(r, source, probe, toggle);
        break;
    case 1:
        listenTcp(r, source, probe, toggle);
        break;
    // Each value other than 0 and 1 ends up here, not only 2.
    default:
        listenSerial(r, source, probe, toggle);
        break;
    }
}

void CoreModel::listenUdp(const ListenRequest& r, const QSharedPointer<NetSource>& source,
                          const QSharedPointer<Functor>& probe, QObject* toggle)
{
    QSharedPointer<QUdpSocket> holder(new QUdpSocket);
    holder->socket.set_domain(r.addressFamily);
    const std::string host =
        r.host == QHostAddress(QHostAddress::Any) ? std::string() : r.host.toString().toStdString();
    // A unicast port has one receiver: a stream of this program already on
    // the port (listening again) ends first, or the bind would fail on it.
    if (r.multicastAddress.empty() && !stopUdpStreamsOn(r.udpPort, r.faultPort))
        return;
    if (!r.someIpSource.empty())
        holder->socket.someip_subscribe_ipv4(host, r.udpPort, r.multicastAddress, r.someIpSource);
    qDebug() << "udp_socket bind" << host.c_str() << r.udpPort << r.multicastAddress.c_str()
             << "while host addr is" << r.host;
    if (!holder->socket.socket_bind(host, r.udpPort, r.multicastAddress)) {
        showMessageBox(QStringLiteral("Unable to bind UDP address: ") + r.host.toString() +
                       QStringLiteral(":") + QString::number(r.udpPort));
        return;
    }

    QElapsedTimer probeTime;
    probeTime.start();
    std::string sender;
    // Each datagram overwrites the packet and goes through the probing node until a loader claims
    // the source or the time is up. The loop ends right after the claiming run, so the packet
    // still holds the datagram that was recognised.
    while (probeTime.elapsed() < kProbeMs && !takenOver(*source, toggle)) {
        if (!holder->socket.receive(source->packet.data(), source->packetLength, sender,
                                    source->packet.size()))
            continue;
        qDebug() << "udp remote ip:" << sender.c_str();
        // Set before the node runs, so that a loader that claims the stream already finds the
        // sender's address.
        source->sensorAddress = QString::fromStdString(sender);
        probe->run();
    }
    if (!takenOver(*source, toggle)) {
        // A stream has no file name: say where nothing valid came from.
        showMessageBox(QStringLiteral("Unable to receive valid data in 500ms. UDP address: ") +
                       r.host.toString() + QStringLiteral(":") + QString::number(r.udpPort));
        return;
    }

    // The fault socket is optional. A failed bind leaves `fault` null, the data stream starts all
    // the same, and the user is told only after that.
    QSharedPointer<QUdpSocket> fault;
    if (r.faultPort != r.udpPort) {
        fault.reset(new QUdpSocket);
        fault->socket.set_domain(r.addressFamily);
        if (!fault->socket.socket_bind(host, r.faultPort, r.multicastAddress))
            fault.reset();
    }

    adoptReturnedSource(toggle, source);
    // Taken: what this stream replaces goes before its threads start.
    dropHeldStacks();
    QSharedPointer<Functor> loader;
    QSharedPointer<Category::Instance> stack;
    // After the takeover the source's parent is the loader, so the same lookup that found the
    // probing node now finds the node that will receive.
    findNode(source->parent(), loader, stack);
    // The loader's earlier threads must have ended before it is run below on the GUI thread, or
    // two threads would be inside the same node. If they do not stop in time the new stream is
    // given up.
    if (!stopThreadsOfNode(source->parent()))
        return;
    // The datagram the stream was recognised by is its first.
    if (loader)
        loader->run();
    // One count shared by all bodies that use this source. With a fault thread it starts at 2, so
    // the end of either thread alone does not mark the source as stopped.
    auto bodies = std::make_shared<std::atomic<int>>(fault ? 2 : 1);
    startStreamThread(
        source, loader, stack,
        [holder](NetSource& s, Functor* node) {
            reception::takeRealtimePriority("UDP data");
            const int fd = holder->socket.fd();
            // The flag is tested once per receive, so a stop takes effect only when the current
            // recv returns.
            while (s.running.load(std::memory_order_acquire)) {
                const ssize_t n = ::recv(fd, s.packet.data(), s.packet.size(), 0);
                // An error stores -1 as the length and does not run the node. An empty datagram is
                // no error: the node runs with length 0.
                s.packetLength = int(n);
                if (n < 0)
                    pause(kFailPauseNs);
                else if (node)
                    node->run();
            }
        },
        bodies, true);

    if (r.faultPort == r.udpPort)
        return;
    if (!fault) {
        showMessageBox(QStringLiteral("Unable to bind UDP address: ") + r.host.toString() +
                       QStringLiteral(":") + QString::number(r.faultPort));
        return;
    }
    // No functor and no stack are passed: this body only fills the mailbox. startStreamThread then
    // files the thread under the source's parent, so stopThreadsOfNode still finds it together
    // with the data thread.
    startStreamThread(
        source, {}, {},
        [fault](NetSource& s, Functor*) {
            reception::takeRealtimePriority("UDP fault message");
            const int fd = fault->socket.fd();
            while (s.running.load(std::memory_order_acquire)) {
                // The reader has not taken the last message yet.
                if (s.faultReady.load(std::memory_order_acquire)) {
                    // The mailbox has one slot. This thread writes it only while faultReady is
                    // false and must not touch it while it is true, so it polls here and leaves
                    // further messages in the socket.
                    QThread::msleep(kMailboxPollMs);
                    continue;
                }
                const ssize_t n = ::recv(fd, s.faultPacket.data(), s.faultPacket.size(), 0);
                s.faultLength = int(n);
                // The flag goes up last and with release order: a reader that sees it with acquire
                // order also sees the finished bytes and length. EAGAIN and EWOULDBLOCK go
                // straight back to the stop test, while other errors sleep first so that a broken
                // socket does not spin the thread.
                if (n >= 0)
                    s.faultReady.store(true, std::memory_order_release);
                else if (errno != EAGAIN && errno != EWOULDBLOCK)
                    QThread::msleep(kMailboxPollMs);
            }
        },
        bodies, true);
}

void CoreModel::listenTcp(const ListenRequest& r, const QSharedPointer<NetSource>& source,
                          const QSharedPointer<Functor>& probe, QObject* toggle)
{
    QSharedPointer<QTcpSocket> holder(new QTcpSocket);
    const QString host = r.host.toString();
    // In TCP mode the request's udpPort field carries the TCP port.
    holder->socket.connect(host.toStdString(), r.udpPort, kTcpReceiveBuffer);
    if (holder->socket.state() == zelto::TcpSocket::NotConnected) {
        qCritical() << "TCP connection error: " << holder->socket.error().c_str();
        qCritical() << (host + QStringLiteral(":") + QString::number(r.udpPort));
        return;
    }
    source->sensorAddress = host;

    QElapsedTimer probeTime;
    probeTime.start();
    while (probeTime.elapsed() < kProbeMs) {
        if (!tcpPass(*source, holder->socket, probe.data(), toggle))
            return;
        // Tested after the pass and before the clock, so a loader that claims the stream in the
        // last pass counts even when that pass ran beyond the limit.
        if (takenOver(*source, toggle))
            break;
    }
    if (!takenOver(*source, toggle)) {
        // The wording depends on the time really spent: 510 ms gives the first text, while 900 ms,
        // after a receive that blocked for long, gives the one without a time.
        qCritical() << (probeTime.elapsed() < 600 ? "No valid TCP data in 500ms!" : "No valid TCP data!");
        return;
    }

    adoptReturnedSource(toggle, source);
    // Taken: what this stream replaces goes before its threads start.
    dropHeldStacks();
    QSharedPointer<Functor> loader;
    QSharedPointer<Category::Instance> stack;
    findNode(source->parent(), loader, stack);
    if (!stopThreadsOfNode(source->parent()))
        return;
    // The piece the stream was recognised by is its first.
    if (loader)
        loader->run();
    startStreamThread(
        source, loader, stack,
        [holder](NetSource& s, Functor* node) {
            // The pass stands first in the condition, so one pass runs before the stop flag is
            // looked at. No toggle is passed: the loader is the parent by now, and with the toggle
            // given feedChunk would take each chunk as claimed and deliver nothing.
            while (tcpPass(s, holder->socket, node) && s.running.load(std::memory_order_acquire) &&
                   holder->socket.state() == zelto::TcpSocket::Connected) {
            }
        },
        std::make_shared<std::atomic<int>>(1), false);
}

void CoreModel::listenSerial(const ListenRequest& r, const QSharedPointer<NetSource>& source,
                             const QSharedPointer<Functor>& probe, QObject* toggle)
{
    QSharedPointer<QSerialPort> port(new QSerialPort);
    const QString name = QString::fromStdString(r.serialPort);
    qDebug() << "serial port" << name;
    port->setPortName(name);
    port->setBaudRate(r.baudRate, QSerialPort::AllDirections);
    if (!port->open(QIODevice::ReadWrite)) {
        showMessageBox(QStringLiteral("Unable to open serial port: ") + name + QStringLiteral(" (") +
                       port->errorString() + QStringLiteral(")"));
        return;
    }

    QElapsedTimer probeTime;
    probeTime.start();
    // Kept across the loop's rounds, because a frame may arrive split over several reads and
    // parseSerial leaves its first part in here.
    std::vector<std::uint8_t> buffer;
    while (probeTime.elapsed() < kSerialProbeMs && !takenOver(*source, toggle)) {
        if (!readSerial(*port, buffer, 1))
            continue;
        // With 0 bytes to keep, a single complete frame is enough for the probe. One call may
        // deliver several frames, and the callback stops routing them once a loader has claimed
        // the source.
        reception::parseSerial(buffer, 0, *source, [&](std::uint8_t type) {
            if (takenOver(*source, toggle))
                return;
            // Five bytes from index 1: from the second header byte 0xFF up to the type byte at
            // index 5.
            const QByteArray head(reinterpret_cast<const char*>(source->packet.data() + 1), 5);
            // IMU frames are logged but not shown to the loaders, so a serial stream is recognised
            // by a point frame alone.
            if (type == 1) {
                qDebug() << "Received data imu:" << head.toHex(' ');
                return;
            }
            qDebug() << "Received data point:" << head.toHex(' ');
            std::printf("%x %x\n", source->packet[2], source->packet[2]);
            probe->run();
        });
    }
    if (!takenOver(*source, toggle)) {
        showMessageBox(QStringLiteral("Unable to receive valid data in 500ms"));
        return;
    }

    adoptReturnedSource(toggle, source);
    // Taken: what this stream replaces goes before its threads start.
    dropHeldStacks();
    QSharedPointer<Functor> loader;
    QSharedPointer<Category::Instance> stack;
    findNode(source->parent(), loader, stack);
    if (!stopThreadsOfNode(source->parent()))
        return;
    QThread* gui = thread();
    startStreamThread(
        source, loader, stack,
        [port, gui](NetSource& s, Functor* node) {
            reception::takeRealtimePriority("serial");
            std::vector<std::uint8_t> bytes;
            bytes.reserve(8192);
            long points = 0;
            while (s.running.load(std::memory_order_acquire)) {
                if (readSerial(*port, bytes, 1)) {
                    // Here parsing stops once 100 bytes or fewer are left: 260 bytes of point
                    // frames give two frames of 80 and leave 100 for the next read. Unlike in the
                    // probe, frames of both types reach the node.
                    reception::parseSerial(bytes, 100, s, [&](std::uint8_t type) {
                        if (node)
                            node->run();
                        // The type test comes first, so IMU frames are not counted and the line
                        // appears once per 5000 point frames.
                        if (type == 0 && ++points % 5000 == 0)
                            qDebug() << "time"
                                     << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                     << ", receive packet count: " << points;
                    });
                }
                // At the default 3125000 baud and ten bits a byte about 3125 bytes arrive during
                // this sleep, far below the 65536 that one read takes.
                QThread::msleep(10);
            }
            // Closed by the thread that used the port. The move back must also be made here,
            // because Qt lets an object be moved only from the thread it currently lives in.
            port->close();
            // Back to the GUI thread, where its last reference may go.
            port->moveToThread(gui);
        },
        std::make_shared<std::atomic<int>>(1), true, port.data());
}

bool CoreModel::stopUdpStreamsOn(std::uint16_t port, std::uint16_t faultPort)
{
    QList<QThread*> onPort;
    for (const SourceThread& entry : sourceThreads_) {
        const QSharedPointer<NetSource> net = entry.source.objectCast<NetSource>();
        // Entries without a net source, in TCP or serial mode, or already finished hold no UDP
        // port that could block the bind.
        if (!net || net->transferMode != 0 || entry.thread->isFinished())
            continue;
        if (net->udpPort != port && net->udpPort != faultPort)
            continue;
        // Every matching stream is asked to stop before the single wait below, so their shutdown
        // times overlap and do not add up.
        net->stop();
        onPort.append(entry.thread);
    }
    if (onPort.isEmpty() || waitForStop(onPort, false))
        return true;
    qWarning() << "listen: the earlier stream on the port did not stop in time; the new one is not started";
    return false;
}

bool CoreModel::stopThreadsOfNode(const QObject* node)
{
    QList<QThread*> sameNode;
    for (const SourceThread& entry : sourceThreads_) {
        // entry.node is a QPointer and turns null when its node is deleted. The first test keeps
        // such an entry from matching a null `node`.
        if (entry.node && entry.node == node && !entry.thread->isFinished()) {
            if (entry.source)
                entry.source->stop();
            sameNode.append(entry.thread);
        }
    }
    if (sameNode.isEmpty() || waitForStop(sameNode, false))
        return true;
    qWarning() << "listen: the earlier stream of the loader did not stop in time; the new one is not started";
    return false;
}

void CoreModel::startStreamThread(const QSharedPointer<NetSource>& source, QSharedPointer<Functor> node,
                                  QSharedPointer<Category::Instance> stack,
                                  std::function<void(NetSource&, Functor*)> body,
                                  std::shared_ptr<std::atomic<int>> bodies, bool timeCritical,
                                  QObject* moveAlong)
{
    // Copied into the thread's closure, so the body reaches the semaphore without touching the
    // model.
    std::shared_ptr<QSemaphore> semaphore = runningSourcesShare_;
    QObject* runs = node.data();
    // The closure is mutable because it clears its own captures before it ends. It shares
    // ownership of the source, the loader and the stack, so none of them can vanish while the body
    // runs.
    QThread* thread = QThread::create([source, node, stack, body, bodies, semaphore]() mutable {
        source->setStopped(false);
        // One unit is released when a body begins and taken back after it has let go of its
        // resources, so the semaphore counts the bodies still at work.
        semaphore->release();
        body(*source, node.data());
        // What the body holds (socket, port) and the loader with its stack
        // go before the end is reported.
        body = nullptr;
        node.reset();
        stack.reset();
        semaphore->acquire();
        // fetch_sub returns the value before the subtraction: with two bodies the first to end
        // sees 2 and does nothing, the second sees 1 and marks the source stopped.
        if (bodies->fetch_sub(1) == 1)
            source->setStopped(true);
    });
    // With the model as context object, onFinish runs on the model's thread and not on the one
    // that ends.
    connect(thread, &QThread::finished, this, [this, thread] { onFinish(thread); });
    connect(this, &CoreModel::stopAllSource, source.data(), &Source::stop);
    // Without a functor the source's parent stands in as the node, so that stopThreadsOfNode can
    // match the entry either way.
    sourceThreads_.append({thread, QPointer<QObject>(runs ? runs : source->parent()), source});
    setLiving();
    if (moveAlong)
        moveAlong->moveToThread(thread);
    // The object is moved before the start, so the body finds it already living in its own thread.
    // The priority is set after the start because QThread::setPriority has no effect on a thread
    // that is not running.
    thread->start(QThread::InheritPriority);
    if (timeCritical)
        thread->setPriority(QThread::TimeCriticalPriority);
}

} // namespace zelto::nimbulo
