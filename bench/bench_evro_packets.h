/*
 * Derives a whole datagram from its packet index alone: azimuth, ranges, clock and sequence number
 * follow from it, so an index gives the same bytes on each call. One function fills header, blocks
 * and tail, another gives the matching capture time, and a third collects consecutive packets.
 */
#pragma once
// LirvanEvro datagrams made in memory for the benchmarks: 32 lasers x 8
// blocks at 600 rpm (225 packets a rotation), ranges that vary with the
// channel and the azimuth like a room seen from its middle.
#include <zelto/endian.h>
#include <zelto/lirvan_evro.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace nimbulo::bench {

constexpr unsigned kLasers = 32;
constexpr unsigned kBlocks = 8;
constexpr int kRpm = 600;
// 360 degrees / (8 blocks x 0.2 degrees): changes with kBlocks or the azimuth step.
constexpr unsigned kPacketsPerRotation = 225;
constexpr double kStartSeconds = 1614834367.0;

inline std::vector<std::uint8_t> evroPacket(long index)
{
    const std::size_t size = 4 * kLasers * kBlocks + 2 * kBlocks + 40;
    // The zero fill gives the slots skipped below a distance of 0.
    std::vector<std::uint8_t> p(size, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
    p[6] = kLasers, p[7] = kBlocks, p[8] = 1, p[9] = 4, p[10] = 1, p[11] = 1;
    const double stepDeg = 0.2;
    for (unsigned b = 0; b < kBlocks; ++b) {
        const long n = index * kBlocks + b;
        const double azimuth = std::fmod(n * stepDeg, 360.0);
        std::uint8_t* block = p.data() + 12 + b * (2 + 4 * kLasers);
        // Hundredths of a degree; a value just under 360 can round to 36000, which the modulo
        // folds to 0.
        zelto::storeLE16(block, std::uint16_t(std::lround(azimuth * 100.0) % 36000));
        for (unsigned c = 0; c < kLasers; ++c) {
            // Every 16th slot carries no return.
            if ((c + b) % 16 == 15)
                continue;
            // The sine runs twice a turn; 3 to 31.4 m is at most 7850 steps of 4 mm, within 16
            // bits.
            const double metres = 3.0 + 0.4 * c + 8.0 * (1.0 + std::sin(azimuth * M_PI / 90.0));
            zelto::storeLE16(block + 2 + 4 * c, std::uint16_t(std::lround(metres * 1000.0 / 4.0)));
            block[4 + 4 * c] = std::uint8_t((c * 7 + b * 13) & 0xFF);
        }
    }
    const double t = kStartSeconds + index * kBlocks * (stepDeg / (kRpm * 6.0));
    const std::time_t secs = std::time_t(t);
    std::tm cal{};
    gmtime_r(&secs, &cal);
    std::uint8_t* tail = p.data() + 12 + kBlocks * (2 + 4 * kLasers);
    tail[2] = std::uint8_t(index % 8);
    zelto::storeLE16(tail + 0, std::uint16_t(3300 + index % 7));
    tail[10] = 0x37;
    // The decode benchmark aborts unless the parsed status gives this speed.
    zelto::storeLE16(tail + 11, std::uint16_t(kRpm));
    // tm_year counts from 1900 and tm_mon from 0: March 2021 is stored as 121 and 3.
    tail[13] = std::uint8_t(cal.tm_year), tail[14] = std::uint8_t(cal.tm_mon + 1);
    tail[15] = std::uint8_t(cal.tm_mday), tail[16] = std::uint8_t(cal.tm_hour);
    tail[17] = std::uint8_t(cal.tm_min), tail[18] = std::uint8_t(cal.tm_sec);
    zelto::storeLE32(tail + 19, std::uint32_t(std::lround((t - double(secs)) * 1e6)) % 1000000u);
    zelto::storeLE32(p.data() + size - 4, std::uint32_t(index));
    return p;
}

// Repeats the tail's clock formula, so a new step must change both: 1.6 degrees at 3600 degrees/s
// is 444.4 microseconds a packet.
inline std::int64_t evroPacketNs(long index)
{
    return std::int64_t((kStartSeconds + index * kBlocks * (0.2 / (kRpm * 6.0))) * 1e9);
}

inline std::vector<std::vector<std::uint8_t>> evroBatch(long first, long count)
{
    std::vector<std::vector<std::uint8_t>> batch;
    batch.reserve(std::size_t(count));
    for (long k = 0; k < count; ++k)
        batch.push_back(evroPacket(first + k));
    return batch;
}

} // namespace nimbulo::bench
