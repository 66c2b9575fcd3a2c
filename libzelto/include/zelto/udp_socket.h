#pragma once
// UDP reception for live sensor streams: IPv4 or IPv6, unicast or
// multicast (any-source, or source-specific for SOME/IP). Every receive,
// including the system's recv() on fd(), returns within kReceiveTimeoutMs
// when nothing arrives, so a reception loop can notice a stop request.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto {

class UdpSocket {
public:
    static constexpr std::size_t kReceiveCapacity = 2048;
    static constexpr int kReceiveTimeoutMs = 100;

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Socket domain: 2 (AF_INET) or 10 (AF_INET6).
    void set_domain(int domain) { domain_ = domain; }
    int domain() const { return domain_; }

    // Host text empty binds every address; a non-empty group joins that
    // multicast group (on the interface of `host` when given). True when bound.
    bool socket_bind_ipv4(const std::string& host, uint16_t port, const std::string& group);
    bool socket_bind_ipv6(const std::string& host, uint16_t port, const std::string& group);
    // Binds for the socket's domain and selects the matching receive
    // function; false for any other domain.
    bool socket_bind(const std::string& host, uint16_t port, const std::string& group);

    // Source-specific join of `group` from `source`, before socket_bind_ipv4.
    bool someip_subscribe_ipv4(const std::string& host, uint16_t port, const std::string& group,
                               const std::string& source);

    // One datagram into `buffer` (at most `capacity` bytes): true when one
    // arrived, with its length and the sender's address text.
    bool recv_ipv4(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity = kReceiveCapacity);
    bool recv_ipv6(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity = kReceiveCapacity);
    // The receive function chosen by socket_bind.
    bool receive(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity = kReceiveCapacity);

    int fd() const { return fd_; }
    void close();

private:
    bool ensureSocket(int family);
    bool receiveFrom(uint8_t* buffer, int& length, std::string& sender, std::size_t capacity);

    int domain_ = 2;
    int fd_ = -1;
    int family_ = 0;
    bool ipv6_receive_ = false;
    std::string ssm_group_;
};

}  // namespace zelto
