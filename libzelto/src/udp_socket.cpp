/*
 * Receives UDP datagrams over IPv4 or IPv6, unicast or from a multicast group, through one
 * descriptor. A bind call parses its addresses, gets a socket from ensureSocket(), binds it and
 * joins the group if one is given; receive() then follows the family bound last. For a
 * source-specific IPv4 group, someip_subscribe_ipv4() comes first and the bind reuses its socket,
 * with ssm_group_ recording the join already made.
 */
#include <zelto/udp_socket.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelto {

namespace {

// Large enough for bursts of a high-rate sensor; the kernel caps it.
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

bool parse4(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }
bool parse6(const std::string& text, in6_addr& out) { return inet_pton(AF_INET6, text.c_str(), &out) == 1; }

// Interface index that carries an IPv6 address, 0 when none does.
unsigned interfaceOf(const in6_addr& addr) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    unsigned index = 0;
    for (ifaddrs* i = list; i && !index; i = i->ifa_next) {
        // Interfaces without an address are listed with a null ifa_addr, so the pointer is tested
        // before the family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        sockaddr_in6 a;
        std::memcpy(&a, i->ifa_addr, sizeof a);
        if (std::memcmp(&a.sin6_addr, &addr, sizeof addr) == 0) index = if_nametoindex(i->ifa_name);
    }
    freeifaddrs(list);
    return index;
}

// Members of a group share its port, each getting every datagram. A unicast
// port is not shared: a second socket on it would silently take the
// datagrams from the first, so its bind fails instead.
void sharePort(int fd) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

}  // namespace

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    family_ = 0;
    // Memberships end with the descriptor, so a remembered group would make the next bind skip a
    // join it needs.
    ssm_group_.clear();
}

// Keeps an open socket of the same family, because a source membership made before the bind
// belongs to that descriptor. Another family closes it and starts afresh.
bool UdpSocket::ensureSocket(int family) {
    if (fd_ >= 0 && family_ == family) return true;
    close();
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    family_ = family;
    const int size = kReceiveBuffer;
    // The result is not checked: a smaller buffer still receives, while a missing timeout below is
    // treated as failure.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{};
    // Splits milliseconds into seconds and microseconds; 1,500 ms would become 1 s and 500,000 µs.
    tv.tv_sec = kReceiveTimeoutMs / 1000;
    tv.tv_usec = (kReceiveTimeoutMs % 1000) * 1000;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        close();  // an unbounded receive would keep a reception thread from stopping
        return false;
    }
    return true;
}

// Joins the group for datagrams from one source address. host names the interface by its IPv4
// address, and an empty host leaves the choice to the kernel. Call it before socket_bind_ipv4() on
// the same object and with the same group text, since that text is what the bind compares.
bool UdpSocket::someip_subscribe_ipv4(const std::string& host, uint16_t port, const std::string& group,
                                      const std::string& source) {
    (void)port;  // the port is bound by socket_bind_ipv4
    ip_mreq_source m{};
    if (!parse4(group, m.imr_multiaddr) || !IN_MULTICAST(ntohl(m.imr_multiaddr.s_addr))) return false;
    if (!parse4(source, m.imr_sourceaddr)) return false;
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!host.empty() && !parse4(host, m.imr_interface)) return false;
    if (!ensureSocket(AF_INET)) return false;
    if (setsockopt(fd_, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &m, sizeof m) != 0) return false;
    ssm_group_ = group;
    return true;
}

// An empty group means unicast on host, and an empty host means any local address. The addresses
// are checked before ensureSocket(), so bad text returns false and leaves an existing socket as it
// was.
bool UdpSocket::socket_bind_ipv4(const std::string& host, uint16_t port, const std::string& group) {
    in_addr hostAddr{};
    hostAddr.s_addr = htonl(INADDR_ANY);
    if (!host.empty() && !parse4(host, hostAddr)) return false;
    in_addr groupAddr{};
    const bool multicast = !group.empty();
    if (multicast && (!parse4(group, groupAddr) || !IN_MULTICAST(ntohl(groupAddr.s_addr)))) return false;
    if (!ensureSocket(AF_INET)) return false;

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // A multicast receiver binds the group, so that other traffic to the
    // port does not arrive; the host names the interface to join on.
    a.sin_addr = multicast ? groupAddr : hostAddr;
    if (multicast) sharePort(fd_);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    // Skipped when someip_subscribe_ipv4() already joined this group, since an ordinary join is
    // not limited to the chosen source.
    if (multicast && ssm_group_ != group) {
        ip_mreq m{};
        m.imr_multiaddr = groupAddr;
        m.imr_interface = hostAddr;
        if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
            close();
            return false;
        }
    }
    ipv6_receive_ = false;
    return true;
}

// Follows the IPv4 bind, but IPv6 joins take an interface index where IPv4 takes an address, so
// host is first translated by interfaceOf(). An index of 0 leaves the interface to the kernel.
bool UdpSocket::socket_bind_ipv6(const std::string& host, uint16_t port, const std::string& group) {
    in6_addr hostAddr = in6addr_any;
    if (!host.empty() && !parse6(host, hostAddr)) return false;
    in6_addr groupAddr{};
    const bool multicast = !group.empty();
    if (multicast && (!parse6(group, groupAddr) || !IN6_IS_ADDR_MULTICAST(&groupAddr))) return false;
    if (!ensureSocket(AF_INET6)) return false;

    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = multicast ? groupAddr : hostAddr;
    unsigned ifindex = 0;
    if (multicast && !host.empty()) ifindex = interfaceOf(hostAddr);
    // A link-local or node-local group such as ff02::1 exists separately on every interface, so
    // the address needs a scope id to be definite. Wider groups such as ff05::2 keep 0.
    if (multicast && (IN6_IS_ADDR_MC_LINKLOCAL(&groupAddr) || IN6_IS_ADDR_MC_NODELOCAL(&groupAddr)))
        a.sin6_scope_id = ifindex;
    if (multicast) sharePort(fd_);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    if (multicast) {
        ipv6_mreq m{};
        m.ipv6mr_multiaddr = groupAddr;
        m.ipv6mr_interface = ifindex;
        if (setsockopt(fd_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) != 0) {
            close();
            return false;
        }
    }
    ipv6_receive_ = true;
    return true;
}

bool UdpSocket::socket_bind(const std::string& host, uint16_t port, const std::string& group) {
    if (domain_ == AF_INET) return socket_bind_ipv4(host, port, group);
    if (domain_ == AF_INET6) return socket_bind_ipv6(host, port, group);
    return false;
}

// Returns true for any datagram, including an empty one with length 0. A timeout and an error both
// give false with length -1, and sender is then unchanged. A datagram longer than capacity is cut
// to fit.
bool UdpSocket::receiveFrom(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity) {
    if (fd_ < 0 || !buffer) {
        length = -1;
        return false;
    }
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
        length = -1;
        return false;
    }
    length = int(n);
    // INET6_ADDRSTRLEN is the longer of the two text sizes, so the array holds either family.
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, &from, sizeof a);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    } else if (from.ss_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, &from, sizeof a);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    }
    sender = text;
    return true;
}

bool UdpSocket::recv_ipv4(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity) {
    return receiveFrom(buffer, length, sender, capacity);
}

bool UdpSocket::recv_ipv6(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity) {
    return receiveFrom(buffer, length, sender, capacity);
}

bool UdpSocket::receive(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity) {
    return ipv6_receive_ ? recv_ipv6(buffer, length, sender, capacity) : recv_ipv4(buffer, length, sender, capacity);
}

}  // namespace zelto
