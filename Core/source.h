#pragma once

#include "core_export.h"
#include "miscellany.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelto::nimbulo {

// A flag that one thread sets and others poll without a lock: the timeline's
// playing and recording flags are shared this way.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag makeSharedFlag(bool value = false)
{
    return std::make_shared<std::atomic<bool>>(value);
}

// The data of one opened file or live stream, carried from the program to
// the plug-in's loaders.
class NIMBULO_CORE_EXPORT Source : public QObject {
    Q_OBJECT

public:
    explicit Source(QObject* parent = nullptr);
    ~Source() override;

    void stop();
    void setStopped(bool value);

    std::atomic<bool> running{true};
    std::atomic<bool> stopped{false};
    SharedFlag playing;
};

class NIMBULO_CORE_EXPORT FileSource : public Source {
    Q_OBJECT

public:
    explicit FileSource(QObject* parent = nullptr);

    QString path;
    bool isDir = false;
};

class NIMBULO_CORE_EXPORT NetSource : public Source {
    Q_OBJECT

public:
    enum TransferProtocol { UDP = 0, TCP = 1 };
    Q_ENUM(TransferProtocol)

    // Every UDP datagram fits whole, whatever the model (the largest reach
    // several kilobytes); a stack drops what its records cannot carry.
    static constexpr std::size_t kPacketCapacity = 65536;

    explicit NetSource(QObject* parent = nullptr);

    // Receive fields: written and read on the stream's source thread.
    int packetLength = 0;
    std::array<std::uint8_t, kPacketCapacity> packet{};
    const std::uint8_t* tcpData = nullptr;

    // Fault-message mailbox: the fault thread writes only while faultReady is
    // false and then sets it (release); the reader acquires, handles, clears.
    std::array<std::uint8_t, kPacketCapacity> faultPacket{};
    int faultLength = 0;
    std::atomic<bool> faultReady{false};

    int transferMode = 0; // 0 UDP, 1 TCP, 2 serial port
    std::string recordDir;
    SharedFlag recording = makeSharedFlag(false);

    // Replies the TCP reception sends to the sensor after each chunk.
    int sendLength = 0;
    std::vector<std::uint8_t> sendBuffer;

    std::uint16_t udpPort = 0;
    std::uint16_t dorvoPort = 0;
    QString sensorAddress;
    std::atomic<bool> loading{true};
};

} // namespace zelto::nimbulo
