#pragma once

#include <Core/source.h>

#include <QHostAddress>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zelto::nimbulo {

class InputNetToggle;

// Everything a stream reception needs, as the Listen for Data dialog left it.
struct ListenRequest {
    QPointer<InputNetToggle> toggle;
    QString extension;
    QString recordDir;
    int transferMode = 0; // 0 UDP, 1 TCP, 2 serial port
    QHostAddress host{QHostAddress::Any};
    std::uint16_t udpPort = 0;
    std::uint16_t dorvoPort = 0;
    std::uint16_t faultPort = 0;
    int baudRate = 3125000;
    std::string multicastAddress;
    std::string someIpSource;
    std::string serialPort;
    int addressFamily = 2;
};

namespace reception {

// The largest piece of a TCP or serial stream handed to a loader at once
// (datagrams are handed whole).
constexpr std::size_t kRecordCapacity = 1500;
constexpr int kImuFrame = 34;
constexpr int kPointFrame = 80;

// Takes whole serial frames (0xEE 0xFF, type 1: 34 bytes, type 0: 80 bytes)
// from the front of `buffer` while it holds more than `keep` bytes. A byte
// that starts no valid frame is dropped alone, so a frame starting inside a
// bad header is still found. `frame(type)` is called with the frame copied
// into the source's packet. A frame not yet complete stays buffered.
template <class OnFrame>
void parseSerial(std::vector<std::uint8_t>& buffer, std::size_t keep, NetSource& source, OnFrame frame)
{
    std::size_t pos = 0;
    while (buffer.size() - pos > keep && buffer.size() - pos >= 6) {
        const std::uint8_t* b = buffer.data() + pos;
        const std::size_t left = buffer.size() - pos;
        int length = 0;
        if (b[0] == 0xEE && b[1] == 0xFF)
            length = b[5] == 1 ? kImuFrame : b[5] == 0 ? kPointFrame : 0;
        if (length == 0) {
            ++pos;
            continue;
        }
        if (left < std::size_t(length))
            break;
        std::memcpy(source.packet.data(), b, std::size_t(length));
        source.packetLength = length;
        pos += std::size_t(length);
        frame(b[5]);
    }
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(pos));
}

// Real-time priority for the calling thread only; a refusal is logged once
// per thread and reception goes on.
void takeRealtimePriority(const char* what);

} // namespace reception
} // namespace zelto::nimbulo
