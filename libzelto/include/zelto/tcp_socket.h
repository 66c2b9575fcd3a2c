#pragma once
// TCP reception from a live sensor. connect and send are bounded in time;
// recv returns within kReceiveTimeoutMs when nothing arrives.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zelto {

class TcpSocket {
public:
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kSendTimeoutMs = 3000;
    static constexpr int kReceiveTimeoutMs = 100;
    static constexpr std::size_t kChunkCapacity = 65536;

    enum State { NotConnected = 0, Connected = 1, ClosedByPeer = 2 };

    // Bytes of the last recv(); valid until the next recv() or close().
    struct Chunk {
        const uint8_t* data = nullptr;
        int length = 0;
    };

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // `receiveBufferHint` is the size the caller would like the kernel to
    // buffer; nothing of that size is allocated here.
    bool connect(const std::string& host, uint16_t port, uint32_t receiveBufferHint);
    int state() const { return state_.load(); }
    Chunk recv();
    // Sends all bytes; the count sent, or -1 (state becomes NotConnected).
    int send(const uint8_t* data, std::size_t count);
    std::string error() const;
    void close();

private:
    void fail(const std::string& what, int err);

    int fd_ = -1;
    std::atomic<int> state_{NotConnected};
    std::vector<uint8_t> buffer_;
    mutable std::mutex error_mutex_;
    std::string error_;
};

}  // namespace zelto
