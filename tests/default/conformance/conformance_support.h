#pragma once
// What the stack tests share whatever the model: the plug-in registered as
// the program registers it, captures read back by our reader, tshark and
// PCL, the drawn vertices of a render buffer, and UDP peers on loopback.

#include <common/test_env.h>
#include <default/point_array.h>

#include <Core/miscellany.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace conformance {

using Datagram = std::vector<std::uint8_t>;

// 2021-03-04 05:06:07 UTC: a whole second, so rotations of whole
// milliseconds start on whole milliseconds (cuts by time are given in ms).
constexpr double kStartSeconds = 1614834367.0;

// What a model's capture writer is asked for: `rotations` full rotations
// of the sensor at its usual rate, every frame starting on a whole
// millisecond, sent to `port`, the first packet at `startSeconds`.
struct CaptureOptions {
    int rotations = 4;
    std::uint16_t port = 2368;
    double startSeconds = kStartSeconds;
};

// One calibration import of a model's render buffer, and files to try it on.
struct CalibrationImport {
    // The render buffer's invokable `bool name(QString path)`.
    const char* invokable = "";
    // A file it takes, with values that move the drawn points.
    QByteArray good;
    // Files it refuses: what is wrong with each, and its text. A refused
    // file that starts with good lines tells a rollback from a partial commit.
    std::vector<std::pair<const char*, QByteArray>> bad;
    // The default file a taken import rewrites; empty when it keeps none.
    QString defaultFile;
    // Makes the calibration apply to the drawn points (switches it on).
    std::function<void(QObject* renderBuffer)> prepare;
};

// Registers the plug-in's classes and the categories of json/default.json
// as loading the plug-in does (the library itself is linked, not loaded).
void registerDefaultPlugin();

// The data folder of the private HOME, emptied: imports write their
// default calibration files there.
void clearDataFolder();

// A stack test's fixture: the real plug-in registered, a folder of its
// own, and the data folder empty before and after each test.
class PluginStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        clearDataFolder();
        registerDefaultPlugin();
    }
    void TearDown() override { clearDataFolder(); }

    QTemporaryDir dir;
};

// The UDP payloads of a capture, in order (our own reader).
std::vector<Datagram> readDatagrams(const QString& path);
// The capture time of each UDP record, in the order of readDatagrams.
std::vector<std::int64_t> recordTimesNs(const QString& path);
// The UDP records of a capture, or -1 while our reader cannot open it (a
// recording being written has its header still in the writer's buffer).
long countDatagrams(const QString& path);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

// The vertices of a render buffer's vertex bytes that are drawn (those with
// a colour), in storage order.
std::vector<zelto::nimbulo::PointXYZIJ> drawnVertices(const QByteArray& vertex);
// The drawn vertices' bytes in sorted order: the same points drawn at other
// rows of the rings (the rows move on with every run) compare equal.
QByteArray drawnSet(const QByteArray& vertex);
// Whether the drawn set `set` holds every point of `part` (as often), and
// what it holds besides them.
std::pair<bool, QByteArray> splitDrawnSet(const QByteArray& set, const QByteArray& part);

// The UDP destination port of every packet of a capture, as tshark reads
// them; empty (with a failure noted) when tshark cannot read the file.
QStringList tsharkUdpPorts(const QString& path);
// The same for several captures, in order, read by one tshark run where
// they are classic captures with the same file header (tshark's start is
// most of its time): it reads the first whole and then the records of the
// others, which that header describes as their own does.
std::vector<QStringList> tsharkUdpPortsOfEach(const QStringList& paths);

// Converts a PCD file with pcl_pcd2ply; the vertex count of the PLY file
// PCL wrote, -1 when it refused the file.
long pclVertexCount(const QString& pcd, const QString& ply);

using ::nimbulo::test::spinUntil;

// A socket of `type` bound to 127.0.0.1:port (0: any free port); -1 when
// the port is taken.
int boundSocket(int type, std::uint16_t port);
std::uint16_t portOf(int fd);
// A UDP port on loopback that nothing uses now: the preferred one when free.
std::uint16_t freeUdpPort(std::uint16_t preferred = 0);
// Whether a socket is bound to the UDP port (IPv4 or IPv6).
bool udpPortBound(std::uint16_t port);

// Sends datagrams from a thread of its own until stopped or the list is
// through; afterwards the peer is silent.
class UdpSender {
public:
    using Offsets = std::vector<std::chrono::microseconds>;

    // To 127.0.0.1:port, `gapUs` apart.
    UdpSender(std::uint16_t port, std::vector<Datagram> datagrams, int gapUs = 200);
    // To an IPv6 or IPv4 address (a multicast group goes out on the
    // loopback interface), `gapUs` apart.
    UdpSender(const char* address, std::uint16_t port, std::vector<Datagram> datagrams, int gapUs = 200);
    // To 127.0.0.1:port, each at its offset from the moment a socket has
    // bound the port, so that nothing is sent into the void. A `paced`
    // sender stops `window` datagrams in until paceBy() names its receiver.
    UdpSender(std::uint16_t port, std::vector<Datagram> datagrams, Offsets offsets, bool paced = false);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // From now on the sender keeps at most `window` datagrams ahead of
    // what `received()` counts: on a loaded machine a receiver that gets no
    // core for a while would otherwise lose what the socket buffer cannot
    // hold, which is the machine's fault, not the stack's. The sender waits
    // up to 15 s for a receiver that takes nothing (a stack made on a starved
    // GUI thread under the sanitizers took more than 5).
    void paceBy(std::function<std::size_t()> received, std::size_t window = 64);

    void send(const Datagram& datagram) const;
    int sent() const { return sent_.load(); }
    bool done() const { return done_.load(); }
    // False when no socket bound the port in time: nothing was sent.
    bool listenerSeen() const { return listenerSeen_.load(); }

private:
    void open(const char* address, std::uint16_t port);
    void start(std::vector<Datagram> datagrams, int gapUs, Offsets offsets, std::uint16_t awaitPort);
    void waitForReceiver(std::size_t k);

    int fd_ = -1;
    sockaddr_storage to_{};
    socklen_t toLength_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> listenerSeen_{true};
    std::atomic<int> sent_{0};
    std::mutex paceMutex_;
    std::function<std::size_t()> received_;
    std::size_t window_ = 64;
    bool paced_ = false;
    std::thread thread_;
};

} // namespace conformance
