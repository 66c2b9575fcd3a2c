/*
 * Test helpers that reset the plug-in registries and data folder, read captures, compare drawn
 * points, cross-check files with tshark and pcl_pcd2ply, and replay datagrams over UDP. Drawn
 * points are compared as byte records: one function sorts them into a canonical order, and another
 * walks two such sorted sets side by side. Most failures of a reader or an external tool are
 * recorded in the running test and also show as an empty or negative result. The UDP sender opens
 * its socket before it starts its thread, and that thread alone sends until the destructor stops
 * and joins it.
 */
#include "conformance_support.h"

#include "common/test_env.h"

#include <default/data_paths.h>
#include <default/default_registration.h>

#include <Core/category.h>
#include <Core/registration.h>
#include <zelto/pcap_loader.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace conformance {

using namespace zelto;
using namespace zelto::nimbulo;

// Clears both registries first, so a repeated call starts afresh. The ASSERT leaves the function
// when the JSON cannot be opened; the classes are then registered but no category is.
void registerDefaultPlugin()
{
    Registration::classes.clear();
    Registration::categories.clear();
    regist_classes();
    QFile f(::nimbulo::test::sourceDir() + "/json/default.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(json["shared-binary"].toString(), "./lib/libNimbulo-default.so");
    // Taken out so that only the remaining entries reach loadCategories.
    json.remove("shared-binary");
    const auto categories = Category::loadCategories(json);
    for (auto it = categories.begin(); it != categories.end(); ++it)
        Registration::regist(it.key(), it.value());
}

void clearDataFolder()
{
    QDir(dataFolder()).removeRecursively();
}

// The callback copies each datagram, so the result stays valid once the reader is gone. A capture
// that cannot be opened fails the test and gives an empty vector.
std::vector<Datagram> readDatagrams(const QString& path)
{
    std::vector<Datagram> out;
    PcapLoader reader;
    if (reader.load(path.toStdString()) != 0) {
        ADD_FAILURE() << "our reader cannot open " << path.toStdString();
        return out;
    }
    reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
        out.emplace_back(d, d + n);
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return out;
}

// Unlike readDatagrams, a capture that cannot be opened gives -1 and does not fail the test.
long countDatagrams(const QString& path)
{
    PcapLoader reader;
    if (reader.load(path.toStdString()) != 0)
        return -1;
    long n = 0;
    reader.callback([&](const std::uint8_t*, std::uint32_t) {
        ++n;
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return n;
}

std::vector<std::int64_t> recordTimesNs(const QString& path)
{
    std::vector<std::int64_t> out;
    PcapLoader reader;
    if (reader.load(path.toStdString()) != 0) {
        ADD_FAILURE() << "our reader cannot open " << path.toStdString();
        return out;
    }
    reader.callback([&](const std::uint8_t*, std::uint32_t) {
        // The reader's timestamp is taken inside the callback, while the record it belongs to is
        // the current one.
        out.push_back(reader.timestamp_ns());
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return out;
}

// A file that cannot be opened and an empty one both give zero bytes, so check for existence
// separately where it matters.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

namespace {

// Calls f(v) for each drawn vertex, in storage order.
template <class F>
void forEachDrawnVertex(const QByteArray& vertex, F&& f)
{
    // Integer division: trailing bytes that do not fill a whole vertex are ignored.
    const int n = vertex.size() / int(sizeof(PointXYZIJ));
    for (int i = 0; i < n; ++i) {
        PointXYZIJ v;
        // Copied out because the byte array promises no alignment for a PointXYZIJ.
        std::memcpy(&v, vertex.constData() + std::size_t(i) * sizeof v, sizeof v);
        // A negative i marks a slot that is not drawn; 0 counts as drawn.
        if (v.i >= 0)
            f(v);
    }
}

} // namespace

// Declared in conformance.h, for the suite's cases.
long drawnCount(const QByteArray& vertex)
{
    long n = 0;
    forEachDrawnVertex(vertex, [&](const PointXYZIJ&) { ++n; });
    return n;
}

std::vector<PointXYZIJ> drawnVertices(const QByteArray& vertex)
{
    std::vector<PointXYZIJ> out;
    // A frame holds some 10^5 points: grown once, not by doubling.
    out.reserve(std::size_t(drawnCount(vertex)));
    forEachDrawnVertex(vertex, [&](const PointXYZIJ& v) { out.push_back(v); });
    return out;
}

// The drawn points in memcmp order, so two buffers holding the same points in different slots give
// equal arrays. Duplicates are kept. The order is bytewise, not numeric, and splitDrawnSet relies
// on the same one.
QByteArray drawnSet(const QByteArray& vertex)
{
    // Sorted as records of bytes, in place: a frame holds some 10^5 points.
    using Record = std::array<char, sizeof(PointXYZIJ)>;
    std::vector<Record> drawn;
    drawn.reserve(std::size_t(drawnCount(vertex)));
    forEachDrawnVertex(vertex, [&](const PointXYZIJ& v) {
        Record r;
        std::memcpy(r.data(), &v, sizeof v);
        drawn.push_back(r);
    });
    std::sort(drawn.begin(), drawn.end(),
              [](const Record& a, const Record& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; });
    QByteArray out;
    out.resize(int(drawn.size() * sizeof(Record)));
    if (!drawn.empty())
        std::memcpy(out.data(), drawn.data(), drawn.size() * sizeof(Record));
    return out;
}

// Takes `part` out of `set` in one merge walk and returns whether all of it was found, plus what
// remains. Both must be sorted as drawnSet sorts them. Duplicates count singly: set A B B C with
// part B C gives true and the rest A B. On false the rest may be incomplete.
std::pair<bool, QByteArray> splitDrawnSet(const QByteArray& set, const QByteArray& part)
{
    constexpr int kSize = int(sizeof(PointXYZIJ));
    const auto less = [&](const char* a, const char* b) { return std::memcmp(a, b, kSize) < 0; };
    QByteArray rest;
    int i = 0;
    int j = 0;
    for (; i + kSize <= set.size(); i += kSize) {
        const char* a = set.constData() + i;
        if (j + kSize <= part.size() && std::memcmp(a, part.constData() + j, kSize) == 0) {
            j += kSize;
            continue;
        }
        if (j + kSize <= part.size() && less(part.constData() + j, a))
            return {false, rest}; // a point of `part` the set lacks
        rest.append(a, kSize);
    }
    // Points of `part` that sort after the whole set are never reached in the loop; they leave j
    // short of the end and give false here.
    return {j == part.size(), rest};
}

namespace {

// tshark's lines of -T fields -e udp.dstport for the capture bytes on its
// standard input, one a frame (empty for a frame that is no UDP packet).
bool tsharkPortLines(const QString& path, const QByteArray& input, QList<QByteArray>& lines)
{
    // A null `input` makes tshark read the file at `path`; otherwise `path` only names the capture
    // in the failure message.
    QProcess t;
    t.start("tshark", {"-r", input.isNull() ? path : QStringLiteral("-"), "-T", "fields", "-e", "udp.dstport"});
    if (!input.isNull()) {
        t.write(input);
        // Closing the channel gives tshark its end of file; without it, tshark would keep waiting
        // for more input until the timeout.
        t.closeWriteChannel();
    }
    if (!t.waitForFinished(60000) || t.exitStatus() != QProcess::NormalExit || t.exitCode() != 0) {
        ADD_FAILURE() << "tshark: " << path.toStdString() << ": " << t.readAllStandardError().toStdString();
        return false;
    }
    // The final newline yields one extra empty element, and just that one is dropped, since other
    // empty lines stand for frames without UDP. "2368\n\n" splits into three elements and leaves
    // two, one for each frame.
    lines = t.readAllStandardOutput().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return true;
}

// Frames without a UDP port are dropped here, so an index into the result is not a frame number.
QStringList udpPorts(const QList<QByteArray>& lines)
{
    QStringList ports;
    for (const QByteArray& line : lines)
        if (!line.trimmed().isEmpty())
            ports.append(QString::fromLatin1(line.trimmed()));
    return ports;
}

constexpr int kPcapHeader = 24;
constexpr int kRecordHeader = 16;

// The records of a classic capture, walked by their headers; -1 for
// anything else (pcapng, a cut record, trailing bytes).
long classicRecords(const QByteArray& file)
{
    if (file.size() < kPcapHeader)
        return -1;
    std::uint32_t magic = 0;
    std::memcpy(&magic, file.constData(), 4);
    bool swapped = false;
    // The magic reads reversed when the file was written in the other byte order; the record
    // lengths then need swapping too.
    if (magic == 0xd4c3b2a1u || magic == 0x4d3cb2a1u)
        swapped = true;
    else if (magic != 0xa1b2c3d4u && magic != 0xa1b23c4du)
        return -1;
    long records = 0;
    for (qint64 at = kPcapHeader; at < file.size(); ++records) {
        if (file.size() - at < kRecordHeader)
            return -1;
        std::uint32_t length = 0;
        // The captured length is the third 32-bit field of the record header, at offset 8.
        std::memcpy(&length, file.constData() + at + 8, 4);
        if (swapped)
            length = __builtin_bswap32(length);
        // Checked before advancing, so `at` never passes the end. A file of 140 bytes with one
        // record of 100: at 24, 140 - 24 - 16 = 100 bytes remain, the length fits, and `at`
        // becomes 140.
        if (length > std::uint32_t(file.size() - at - kRecordHeader))
            return -1;
        at += kRecordHeader + qint64(length);
    }
    return records;
}

} // namespace

QStringList tsharkUdpPorts(const QString& path)
{
    QList<QByteArray> lines;
    return tsharkPortLines(path, QByteArray(), lines) ? udpPorts(lines) : QStringList();
}

// Joins the captures into one so that tshark starts once, then deals its lines back out by each
// file's record count. If any file is not a plain classic capture, or the headers differ, each
// file is read by its own run.
std::vector<QStringList> tsharkUdpPortsOfEach(const QStringList& paths)
{
    std::vector<QByteArray> files;
    std::vector<long> records;
    bool together = true;
    for (const QString& p : paths) {
        files.push_back(readFile(p));
        records.push_back(classicRecords(files.back()));
        // Records can follow one another under a single file header only if the headers are
        // identical, as that header sets the byte order and link type for all of them.
        together = together && records.back() >= 0 &&
                   files.back().left(kPcapHeader) == files.front().left(kPcapHeader);
    }
    std::vector<QStringList> out;
    if (!together || paths.size() < 2) {
        for (const QString& p : paths)
            out.push_back(tsharkUdpPorts(p));
        return out;
    }
    QByteArray input = files.front();
    for (std::size_t k = 1; k < files.size(); ++k)
        input += files[k].mid(kPcapHeader);
    QList<QByteArray> lines;
    // Sized before the run, so a failure still returns one (empty) list per path.
    out.resize(files.size());
    if (!tsharkPortLines(paths.join(QStringLiteral(" + ")), input, lines))
        return out;
    long total = 0;
    for (const long n : records)
        total += n;
    // The slicing below relies on one line per record; with any other count, ports would be
    // credited to the wrong file.
    if (lines.size() != total) {
        ADD_FAILURE() << "tshark read " << lines.size() << " frames of " << total << " records in "
                      << paths.join(' ').toStdString();
        return out;
    }
    int from = 0;
    for (std::size_t k = 0; k < files.size(); ++k) {
        out[k] = udpPorts(lines.mid(from, int(records[k])));
        from += int(records[k]);
    }
    return out;
}

// Converts the PCD and reads the count from the PLY's text header. A failed conversion fails the
// test; a header without the vertex line only gives -1.
long pclVertexCount(const QString& pcd, const QString& ply)
{
    QProcess p;
    p.start("pcl_pcd2ply", {pcd, ply});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "pcl_pcd2ply: " << p.readAllStandardError().toStdString();
        return -1;
    }
    const QRegularExpressionMatch m =
        QRegularExpression("^element vertex (\\d+)$", QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(readFile(ply)));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// Binds on IPv4 loopback; port 0 lets the kernel choose one, which portOf then reads. The caller
// owns the returned descriptor and must close it; -1 means the bind failed.
int boundSocket(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t portOf(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Falls back to a port of the kernel's choice when `preferred` is 0 or taken. The socket is closed
// before returning so that the caller can bind the port; nothing reserves it meanwhile.
std::uint16_t freeUdpPort(std::uint16_t preferred)
{
    int fd = preferred ? boundSocket(SOCK_DGRAM, preferred) : -1;
    if (fd < 0)
        fd = boundSocket(SOCK_DGRAM, 0);
    const std::uint16_t port = portOf(fd);
    ::close(fd);
    return port;
}

bool udpPortBound(std::uint16_t port)
{
    // Read from the kernel's table rather than by binding the port: a test
    // socket holding it even briefly would make the listener's bind fail.
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 2)
                continue;
            const int colon = fields[1].lastIndexOf(':');
            bool ok = false;
            // The local address ends in the port in hex: 0100007F:0940 is port 2368. toUInt gives
            // 0 for text it cannot parse, so `ok` keeps that from matching port 0.
            if (colon >= 0 && fields[1].mid(colon + 1).toUInt(&ok, 16) == port && ok)
                return true;
        }
    }
    return false;
}

UdpSender::UdpSender(std::uint16_t port, std::vector<Datagram> datagrams, int gapUs)
    : UdpSender("127.0.0.1", port, std::move(datagrams), gapUs)
{
}

UdpSender::UdpSender(const char* address, std::uint16_t port, std::vector<Datagram> datagrams, int gapUs)
{
    open(address, port);
    start(std::move(datagrams), gapUs, {}, 0);
}

UdpSender::UdpSender(std::uint16_t port, std::vector<Datagram> datagrams, Offsets offsets, bool paced)
    : paced_(paced)
{
    open("127.0.0.1", port);
    // One offset per datagram, the last one repeated: {0, 500} for three datagrams becomes {0,
    // 500, 500}. This has to come before the datagrams are moved from.
    offsets.resize(datagrams.size(), offsets.empty() ? std::chrono::microseconds(0) : offsets.back());
    start(std::move(datagrams), 0, std::move(offsets), port);
}

void UdpSender::open(const char* address, std::uint16_t port)
{
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to_);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to_);
    // IPv6 is tried first, and any other text is taken as IPv4. Both pointers view the same
    // storage, whose family then selects the socket type.
    if (::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        toLength_ = sizeof *v6;
    } else {
        ::inet_pton(AF_INET, address, &v4->sin_addr);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        toLength_ = sizeof *v4;
    }
    fd_ = ::socket(to_.ss_family, SOCK_DGRAM, 0);
    // IPv4 multicast is sent out through the loopback interface and looped back, so listeners on
    // this host receive it.
    if (to_.ss_family == AF_INET && IN_MULTICAST(ntohl(v4->sin_addr.s_addr))) {
        in_addr lo{};
        lo.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        const unsigned char one = 1;
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one);
    }
}

void UdpSender::start(std::vector<Datagram> datagrams, int gapUs, Offsets offsets, std::uint16_t awaitPort)
{
    thread_ = std::thread([this, d = std::move(datagrams), gapUs, o = std::move(offsets), awaitPort] {
        if (awaitPort) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!udpPortBound(awaitPort) && !stop_.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Asked again because the loop also ends on the time limit or a stop. If the port is
            // still unbound, the send loop below does not run at all.
            listenerSeen_ = udpPortBound(awaitPort);
        }
        // Taken after the wait, so offsets count from when the listener appeared. They are
        // absolute deadlines: one late send does not push back those after it.
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < d.size() && listenerSeen_.load(); ++k) {
            if (!o.empty())
                std::this_thread::sleep_until(begin + o[k]);
            if (stop_.load())
                break;
            waitForReceiver(k);
            send(d[k]);
            sent_.fetch_add(1);
            if (o.empty())
                std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
        }
        // Also set when the sender was stopped or saw no listener, so it does not mean that
        // everything was sent.
        done_ = true;
    });
}

// May be called while the thread is sending, hence the lock. `received` is later called with that
// lock held, so it must not call paceBy itself.
void UdpSender::paceBy(std::function<std::size_t()> received, std::size_t window)
{
    std::lock_guard<std::mutex> lock(paceMutex_);
    received_ = std::move(received);
    window_ = window;
}

// Holds datagram k until k < received + window. With a window of 64 and 100 received, k = 163 goes
// and k = 164 waits. A paced sender without a counter yet counts 0 received, so it stops after the
// first window until paceBy is called.
void UdpSender::waitForReceiver(std::size_t k)
{
    std::unique_lock<std::mutex> lock(paceMutex_);
    if (!paced_ && !received_)
        return;
    const auto count = [this] { return received_ ? received_() : std::size_t(0); };
    std::size_t last = count();
    auto progress = std::chrono::steady_clock::now();
    while (k >= last + window_ && !stop_.load()) {
        // Released while sleeping so that paceBy can get in.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        lock.lock();
        const std::size_t now = count();
        if (now != last) {
            last = now;
            progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(15)) {
            // After 15 seconds without a change in the count, the datagram goes out anyway, so
            // lost datagrams cannot hang the sender.
            return;
        }
    }
}

UdpSender::~UdpSender()
{
    // Stop, join, then close: the thread uses the socket until it ends. A sleep in progress is not
    // cut short, so the join can last until the next offset is due.
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void UdpSender::send(const Datagram& datagram) const
{
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_), toLength_);
}

} // namespace conformance
