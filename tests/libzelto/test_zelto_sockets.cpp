// Live reception on loopback: UDP (IPv4, IPv6, multicast, source-specific
// multicast) and TCP. Nothing is sent to any address but loopback.
#include <zelto/tcp_socket.h>
#include <zelto/udp_socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Generous: the bound is the socket's 100 ms, the margin is for loaded CI.
// The sockets' receive waits last 100 ms; the bound only guards against a
// wait that never ends, with room for a loaded machine.
constexpr auto kReturnBound = std::chrono::milliseconds(5000);

// A sender socket on loopback; `multicastIf` routes multicast over lo.
struct Sender {
    int fd = -1;
    int family;
    explicit Sender(int fam, bool multicast = false) : family(fam) {
        fd = ::socket(fam, SOCK_DGRAM, 0);
        if (multicast && fam == AF_INET) {
            // IPv4 selects the outgoing interface by its address. Without this the routing table
            // would choose, and the group's datagrams could leave the machine.
            in_addr lo{};
            lo.s_addr = htonl(INADDR_LOOPBACK);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
            // Looping has to be on for members on this same host to get the datagrams. The IPv4
            // option is given an unsigned char here, the IPv6 one below an int.
            const unsigned char loop = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        }
        if (multicast && fam == AF_INET6) {
            // IPv6 selects the interface by index instead of by address.
            const unsigned idx = 1;  // lo
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof idx);
            const int loop = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
        }
    }
    ~Sender() { ::close(fd); }
    // True means the system accepted the whole datagram, not that anyone received it. `addr` must
    // be numeric text of the socket's own family.
    bool send(const char* addr, uint16_t port, const std::vector<uint8_t>& data) const {
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, addr, &a.sin_addr);
            return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
                   ssize_t(data.size());
        }
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, addr, &a.sin6_addr);
        // Ties the destination to interface 1, the one the constructor chose for multicast. An
        // interface-local group such as ff01::4321 has no meaning without an interface.
        a.sin6_scope_id = 1;
        return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               ssize_t(data.size());
    }
};

// A free port on loopback, found by binding port 0.
uint16_t freePort(int type = SOCK_DGRAM) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // The system picks the port during bind, so the address can only be read back after it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Receives one datagram with the socket's receive function, retrying on
// timeouts for up to twenty seconds.
bool receiveOne(zelto::UdpSocket& s, std::vector<uint8_t>& out, std::string& sender) {
    // The buffer has the size receive() assumes when no capacity is passed.
    uint8_t buf[zelto::UdpSocket::kReceiveCapacity];
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        int len = 0;
        // A timeout and any other failure both come back as false and are retried, so a lasting
        // error shows up as false after the twenty seconds.
        if (s.receive(buf, len, sender)) {
            out.assign(buf, buf + len);
            return true;
        }
    }
    return false;
}

const std::vector<uint8_t> kDatagram = {0xEE, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

TEST(UdpSocket, UnicastOnLoopback) {
    struct Case {
        const char* name;
        int domain;
        const char* host;
        const char* to;
    };
    // An empty host binds to any address of the family, which is why the destination is listed
    // apart from the bind address.
    const Case cases[] = {
        {"IPv4 on 127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1"},
        {"IPv4 on any address", AF_INET, "", "127.0.0.1"},
        {"IPv6 on ::1", AF_INET6, "::1", "::1"},
        {"IPv6 on any address", AF_INET6, "", "::1"},
    };
    for (const Case& c : cases) {
        zelto::UdpSocket s;
        s.set_domain(c.domain);
        const uint16_t port = freePort();
        ASSERT_TRUE(s.socket_bind(c.host, port, "")) << c.name;
        Sender tx(c.domain);
        ASSERT_TRUE(tx.send(c.to, port, kDatagram)) << c.name;
        std::vector<uint8_t> got;
        std::string from;
        ASSERT_TRUE(receiveOne(s, got, from)) << c.name;
        EXPECT_EQ(got, kDatagram) << c.name;
        // The sender's socket is not bound, so the system gives it the loopback address it sends
        // to as its source. The reported sender therefore equals the destination.
        EXPECT_EQ(from, c.to) << c.name;
        // The system's recv on the descriptor, as the reception thread does.
        ASSERT_TRUE(tx.send(c.to, port, kDatagram)) << c.name;
        // The first datagram has been consumed, so the second one is what this plain recv must
        // deliver, with its full 10 bytes. A recv that times out returns -1 and is tried again.
        uint8_t buf[1500];
        ssize_t n = -1;
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (n < 0 && Clock::now() < end) n = ::recv(s.fd(), buf, sizeof buf, 0);
        EXPECT_EQ(n, ssize_t(kDatagram.size())) << c.name;
    }
}

TEST(UdpSocket, ReceivesReturnWithinTheirBoundWhenNothingArrives) {
    for (int domain : {AF_INET, AF_INET6}) {
        zelto::UdpSocket s;
        s.set_domain(domain);
        ASSERT_TRUE(s.socket_bind(domain == AF_INET ? "127.0.0.1" : "::1", freePort(), ""));
        uint8_t buf[zelto::UdpSocket::kReceiveCapacity];
        int len = 0;
        std::string from;
        auto t0 = Clock::now();
        EXPECT_FALSE(s.receive(buf, len, from));
        // A negative length marks that nothing came; 0 would look like an empty datagram.
        EXPECT_LT(len, 0);
        EXPECT_LT(Clock::now() - t0, kReturnBound);
        t0 = Clock::now();
        // The bound has to hold on the descriptor itself and not just inside receive(), because
        // callers may use recv on fd() directly.
        EXPECT_LT(::recv(s.fd(), buf, 1500, 0), 0);
        EXPECT_LT(Clock::now() - t0, kReturnBound);
    }
    // A socket that was never bound does not block either.
    zelto::UdpSocket unbound;
    uint8_t buf[16];
    int len = 0;
    std::string from;
    // The capacity is passed explicitly, since the buffer has only 16 bytes.
    EXPECT_FALSE(unbound.receive(buf, len, from, sizeof buf));
}

TEST(UdpSocket, BindFailures) {
    zelto::UdpSocket s;
    // 7 is neither AF_INET nor AF_INET6. The same socket object goes through all the failures, so
    // a refused bind must not keep it from being tried again with other settings.
    s.set_domain(7);
    EXPECT_FALSE(s.socket_bind("", freePort(), "")) << "unknown domain";
    s.set_domain(AF_INET);
    EXPECT_FALSE(s.socket_bind("not an address", freePort(), ""));
    EXPECT_FALSE(s.socket_bind("127.0.0.1", freePort(), "127.0.0.1")) << "not a multicast group";
    s.set_domain(AF_INET6);
    EXPECT_FALSE(s.socket_bind("127.0.0.1", freePort(), "")) << "IPv4 text for IPv6";
    // A datagram longer than the buffer is cut to its capacity.
    zelto::UdpSocket r;
    const uint16_t port = freePort();
    ASSERT_TRUE(r.socket_bind_ipv4("127.0.0.1", port, ""));
    Sender tx(AF_INET);
    // 3000 bytes against a buffer of 64: the call must still succeed and report the 64 bytes it
    // stored.
    ASSERT_TRUE(tx.send("127.0.0.1", port, std::vector<uint8_t>(3000, 7)));
    uint8_t small[64];
    int len = 0;
    std::string from;
    bool ok = false;
    // One call waits only briefly, so it is repeated until the datagram arrives or twenty seconds
    // are over.
    for (const auto end = Clock::now() + std::chrono::seconds(20); !ok && Clock::now() < end;)
        ok = r.recv_ipv4(small, len, from, sizeof small);
    ASSERT_TRUE(ok);
    EXPECT_EQ(len, 64);
}

// A second receiver on a unicast port would take the datagrams from the
// first without an error on either side; a group's members share its port.
TEST(UdpSocket, AUnicastPortTakesOneReceiverAndAGroupMany) {
    const uint16_t port = freePort();
    zelto::UdpSocket first;
    first.set_domain(AF_INET);
    // `first` stays open through all the attempts below; they are refused only while it holds the
    // port.
    ASSERT_TRUE(first.socket_bind("127.0.0.1", port, ""));
    zelto::UdpSocket second;
    second.set_domain(AF_INET);
    EXPECT_FALSE(second.socket_bind("127.0.0.1", port, "")) << "this library's own second socket";
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    // On Linux two UDP sockets share an address and port if both set SO_REUSEADDR. With the option
    // set here, the bind can fail only if `first` did not leave it set for its unicast port.
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "another program's shared bind";
    ::close(other);
    Sender tx(AF_INET);
    ASSERT_TRUE(tx.send("127.0.0.1", port, kDatagram));
    std::vector<uint8_t> got;
    std::string from;
    // The refused binds must not have disturbed the first receiver, which still gets its datagram.
    ASSERT_TRUE(receiveOne(first, got, from));
    EXPECT_EQ(got, kDatagram);

    const uint16_t groupPort = freePort();
    // Both members have to exist at the same time, since the point is that they share the port.
    zelto::UdpSocket member, another;
    member.set_domain(AF_INET);
    another.set_domain(AF_INET);
    // Whether a group can be joined on loopback depends on the machine. The unicast checks have
    // already run by then, so returning here loses only the group part.
    if (!member.socket_bind("127.0.0.1", groupPort, "239.255.43.22")) {
        std::printf("cannot join a group on loopback here: the group case is skipped\n");
        return;
    }
    EXPECT_TRUE(another.socket_bind("127.0.0.1", groupPort, "239.255.43.22")) << "a group's second member";
}

namespace {

struct MulticastCase {
    const char* name;
    int domain;
    const char* host;
    const char* group;
    const char* source;  // SOME/IP source-specific join when set
};

// Joins, sends one datagram to the group over loopback and receives it.
// Returns why the sandbox cannot do it, or "" when it ran.
std::string multicastRoundTrip(const MulticastCase& c) {
    zelto::UdpSocket s;
    s.set_domain(c.domain);
    const uint16_t port = freePort();
    if (c.source) {
        // The source is set before socket_bind, which then joins the group. EXPECT lets the
        // function go on, so a refusal is recorded even if a later step returns a skip reason.
        EXPECT_TRUE(s.someip_subscribe_ipv4(c.host, port, c.group, c.source)) << c.name;
    }
    if (!s.socket_bind(c.host, port, c.group)) return std::string(c.name) + ": cannot join the group on loopback here";
    Sender tx(c.domain, true);
    if (!tx.send(c.group, port, kDatagram))
        return std::string(c.name) + ": multicast cannot be sent over loopback here";
    std::vector<uint8_t> got;
    std::string from;
    // Giving up takes the full twenty seconds of receiveOne.
    if (!receiveOne(s, got, from)) return std::string(c.name) + ": loopback does not deliver multicast here";
    EXPECT_EQ(got, kDatagram) << c.name;
    return "";
}

}  // namespace

TEST(UdpSocket, Ipv4MulticastOnLoopback) {
    const MulticastCase cases[] = {
        {"IPv4 group", AF_INET, "127.0.0.1", "239.255.43.21", nullptr},
        {"IPv4 source-specific group", AF_INET, "127.0.0.1", "232.1.2.3", "127.0.0.1"},
    };
    std::string skipped;
    // Both cases run before the skip is decided, and the reasons are joined, so one unavailable
    // kind of join does not keep the other from being tested.
    for (const MulticastCase& c : cases) skipped += multicastRoundTrip(c);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(UdpSocket, Ipv6MulticastOnLoopback) {
    // Linux sends IPv6 multicast only on interfaces with the MULTICAST
    // flag, which the loopback interface of a container often lacks.
    const std::string skipped = multicastRoundTrip({"IPv6 group", AF_INET6, "::1", "ff01::4321", nullptr});
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(UdpSocket, SourceSpecificJoinIgnoresOtherSources) {
    zelto::UdpSocket s;
    s.set_domain(AF_INET);
    const uint16_t port = freePort();
    // Only 127.0.0.2 may send; our sender is 127.0.0.1.
    ASSERT_TRUE(s.someip_subscribe_ipv4("127.0.0.1", port, "232.1.2.4", "127.0.0.2"));
    // Binds and joins after the source has been set; the datagram sent below matches group and
    // port and differs only in its source.
    ASSERT_TRUE(s.socket_bind("127.0.0.1", port, "232.1.2.4"));
    Sender tx(AF_INET, true);
    if (!tx.send("232.1.2.4", port, kDatagram)) GTEST_SKIP() << "multicast cannot be sent over loopback here";
    uint8_t buf[2048];
    int len = 0;
    std::string from;
    // One receive is enough: loopback delivers at once, and the call waits out its bound before it
    // reports nothing.
    EXPECT_FALSE(s.receive(buf, len, from));
    EXPECT_FALSE(s.someip_subscribe_ipv4("127.0.0.1", port, "10.0.0.1", "127.0.0.2")) << "not a group";
}

namespace {

// A one-connection TCP server on 127.0.0.1 run by a test thread.
struct Server {
    int listener = -1;
    uint16_t port = 0;
    // Listening starts in the constructor, so a client can connect before the thread reaches
    // accept(); the system holds the connection in its queue.
    Server() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Server() { ::close(listener); }
    // The returned descriptor belongs to the caller, who closes it; the destructor closes only the
    // listener.
    int accept() const { return ::accept(listener, nullptr, nullptr); }
};

}  // namespace

TEST(TcpSocket, ConnectReceiveSendAndPeerClose) {
    Server server;
    // Written by the peer thread and read only after join(), so it needs no lock.
    std::vector<uint8_t> echoed;
    // Keeps the peer from closing until the test has seen a silent but open connection.
    std::atomic<bool> release{false};
    std::thread peer([&] {
        const int c = server.accept();
        const std::vector<uint8_t> hello(10000, 0x47);
        ::send(c, hello.data(), hello.size(), 0);
        uint8_t buf[64];
        // Blocks until the client replies, so the peer sends nothing more while the 10000 bytes
        // are being read.
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) echoed.assign(buf, buf + n);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(c);
    });
    zelto::TcpSocket s;
    ASSERT_TRUE(s.connect("127.0.0.1", server.port, 134217728)) << s.error();
    EXPECT_EQ(s.state(), zelto::TcpSocket::Connected);
    size_t total = 0;
    // TCP keeps no message boundaries: the 10000 bytes may come in several chunks, and a call that
    // times out adds 0. The limit of 50 calls ends the loop if the data stops short.
    for (int i = 0; i < 50 && total < 10000; ++i) {
        const auto chunk = s.recv();
        // The data pointer must be valid even for an empty chunk, as a null is not how silence is
        // reported.
        ASSERT_NE(chunk.data, nullptr);
        for (int k = 0; k < chunk.length; ++k) ASSERT_EQ(chunk.data[k], 0x47);
        total += size_t(chunk.length);
    }
    EXPECT_EQ(total, 10000u);
    const uint8_t reply[] = {1, 2, 3};
    EXPECT_EQ(s.send(reply, sizeof reply), 3);
    // Nothing more arrives: recv returns within its bound, still connected.
    const auto t0 = Clock::now();
    const auto empty = s.recv();
    // Length 0 alone does not mean the connection ended; state() tells silence from a close.
    EXPECT_EQ(empty.length, 0);
    EXPECT_LT(Clock::now() - t0, kReturnBound);
    EXPECT_EQ(s.state(), zelto::TcpSocket::Connected);
    release = true;
    peer.join();
    EXPECT_EQ(echoed, std::vector<uint8_t>(reply, reply + 3));
    // The peer's close may reach this side a little after join(), so the test keeps receiving
    // until the state changes or twenty seconds have passed.
    for (const auto end = Clock::now() + std::chrono::seconds(20);
         s.state() == zelto::TcpSocket::Connected && Clock::now() < end;)
        s.recv();
    EXPECT_EQ(s.state(), zelto::TcpSocket::ClosedByPeer);
    // Once the peer's close has been noticed, sending must fail with a negative value instead of
    // reporting bytes.
    EXPECT_LT(s.send(reply, sizeof reply), 0);
}

TEST(TcpSocket, ConnectFailures) {
    struct Case {
        const char* name;
        const char* host;
        uint16_t port;
    };
    // freePort closes its socket again, so nothing listens on the ports it returns. The third host
    // is a name rather than a numeric address, which connect must refuse.
    const Case cases[] = {
        {"nobody listens", "127.0.0.1", freePort(SOCK_STREAM)},
        {"nobody listens on ::1", "::1", freePort(SOCK_STREAM)},
        {"not an address", "sensor.example", 2368},
    };
    for (const Case& c : cases) {
        zelto::TcpSocket s;
        const auto t0 = Clock::now();
        EXPECT_FALSE(s.connect(c.host, c.port, 134217728)) << c.name;
        // The margin of two seconds over the connect timeout is for a loaded machine.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(zelto::TcpSocket::kConnectTimeoutMs + 2000));
        // A failed attempt must not look like ClosedByPeer, which stands for a connection that
        // once existed.
        EXPECT_EQ(s.state(), zelto::TcpSocket::NotConnected) << c.name;
        EXPECT_FALSE(s.error().empty()) << c.name;
        // Receiving on a failed socket returns at once with nothing.
        EXPECT_EQ(s.recv().length, 0);
    }
}
