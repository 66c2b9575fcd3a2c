/*
 * Opens a client TCP connection to a numeric address and moves bytes over it, with a time limit on
 * the waits. connect() has to succeed before recv() or send() will touch the network, since both
 * first look at fd_ and state_. The descriptor is non-blocking, so the waiting happens in poll().
 * Errors that end an attempt or an open connection go through fail(), which keeps the text for
 * error() and drops the descriptor; a new connect() is then needed.
 */
#include <zelto/tcp_socket.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zelto {

TcpSocket::~TcpSocket() { close(); }

void TcpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = NotConnected;
}

// A non-zero err appends the system's text, so "connect" with ECONNREFUSED reads "connect:
// Connection refused"; 0 keeps the text alone. close() leaves error_ untouched, so the message
// outlives the connection.
void TcpSocket::fail(const std::string& what, int err) {
    {
        std::lock_guard<std::mutex> lock(error_mutex_);
        error_ = err ? what + ": " + std::strerror(err) : what;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = NotConnected;
}

std::string TcpSocket::error() const {
    std::lock_guard<std::mutex> lock(error_mutex_);
    return error_;
}

bool TcpSocket::connect(const std::string& host, uint16_t port, uint32_t receiveBufferHint) {
    // The kernel's receive-buffer autotuning grows past any fixed size we
    // could set here, so the hint is not applied.
    (void)receiveBufferHint;
    close();
    if (buffer_.empty()) buffer_.resize(kChunkCapacity);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric flags rule out a name lookup, which could block: "localhost" is refused here.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (gai != 0 || !res) {
        fail("invalid host address " + host + ": " + gai_strerror(gai), 0);
        return false;
    }
    fd_ = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        const int err = errno;
        freeaddrinfo(res);
        fail("socket", err);
        return false;
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(fd_, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0 && errno != EINPROGRESS) {
        fail("connect", errno);
        return false;
    }
    // EINPROGRESS means the handshake is still running. The socket turns writable when it ends,
    // well or badly, so SO_ERROR has to tell which.
    if (rc != 0) {
        pollfd p{fd_, POLLOUT, 0};
        rc = ::poll(&p, 1, kConnectTimeoutMs);
        if (rc == 0) {
            fail("connect: timed out", 0);
            return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (rc < 0 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            fail("connect", rc < 0 ? errno : err);
            return false;
        }
    }
    state_ = Connected;
    return true;
}

TcpSocket::Chunk TcpSocket::recv() {
    Chunk c;
    // The chunk points into buffer_, so its bytes last until the next recv() writes over them.
    c.data = buffer_.data();
    if (fd_ < 0 || state_ != Connected) return c;
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, kReceiveTimeoutMs);
    if (rc == 0 || (rc < 0 && errno == EINTR)) return c;
    if (rc < 0) {
        fail("poll", errno);
        return c;
    }
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n > 0) {
        c.length = int(n);
    } else if (n == 0) {
        // Zero bytes on a stream mean the peer has finished sending. The descriptor stays open
        // until close(), but the state check stops further reads.
        state_ = ClosedByPeer;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail("recv", errno);
    }
    return c;
}

int TcpSocket::send(const uint8_t* data, std::size_t count) {
    if (fd_ < 0 || state_ != Connected || count > std::size_t(INT32_MAX)) return -1;
    // One deadline covers the whole buffer: if the first waits use up part of kSendTimeoutMs,
    // later ones get what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::send(fd_, data + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail("send", errno);
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            fail("send: timed out", 0);
            return -1;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, int(left.count()));
    }
    return int(done);
}

}  // namespace zelto
