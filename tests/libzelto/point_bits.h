#pragma once
// For the decoder identity tests: point records compared bit for bit, and
// the accepted datagrams of a capture read back.
#include <capture/capture.h>
#include <zelto/lirvan_evro.h>
#include <zelto/lirvan_fenn.h>
#include <zelto/pcap_loader.h>

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace zelto_test {

template <class T>
std::uint32_t bits(T v)
{
    static_assert(sizeof(T) == 4);
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// Field by field: the record has padding, and float fields are compared as
// bits (a NaN equals itself, -0 differs from +0).
inline ::testing::AssertionResult sameBits(const zelto::LirvanEvroPointInfo& a, const zelto::LirvanEvroPointInfo& b)
{
    const bool same = a.timestamp == b.timestamp && bits(a.azimuth) == bits(b.azimuth) &&
                      bits(a.azimuthCalib) == bits(b.azimuthCalib) && bits(a.elevation) == bits(b.elevation) &&
                      bits(a.elevationCalib) == bits(b.elevationCalib) && bits(a.distance) == bits(b.distance) &&
                      bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) &&
                      a.intensity == b.intensity && a.channel == b.channel && a.selected == b.selected &&
                      a.reserved == b.reserved;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "channel " << a.channel << "/" << b.channel << " azimuthCalib " << a.azimuthCalib << "/"
           << b.azimuthCalib << " elevation " << a.elevation << "/" << b.elevation << " distance " << a.distance
           << "/" << b.distance << " x " << a.x << "/" << b.x << " y " << a.y << "/" << b.y << " z " << a.z << "/"
           << b.z;
}

// The mirror line's point (LirvanFenn's and the heads that extend it).
inline ::testing::AssertionResult sameBits(const zelto::LirvanFennPointInfo& a, const zelto::LirvanFennPointInfo& b)
{
    const bool same = a.timestamp == b.timestamp && bits(a.azimuth) == bits(b.azimuth) &&
                      bits(a.azimuthCalib) == bits(b.azimuthCalib) && bits(a.elevation) == bits(b.elevation) &&
                      bits(a.elevationCalib) == bits(b.elevationCalib) && bits(a.distance) == bits(b.distance) &&
                      bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) &&
                      a.intensity == b.intensity && a.confidence == b.confidence && a.channel == b.channel &&
                      a.field == b.field && a.selected == b.selected;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "channel " << a.channel << "/" << b.channel << " azimuthCalib " << a.azimuthCalib << "/"
           << b.azimuthCalib << " elevation " << a.elevation << "/" << b.elevation << " x " << a.x << "/" << b.x
           << " y " << a.y << "/" << b.y << " z " << a.z << "/" << b.z;
}

// The datagrams of a capture that `check` accepts (returns 0 for).
template <class Check>
std::vector<std::vector<std::uint8_t>> acceptedDatagrams(const std::string& path, Check check)
{
    std::vector<std::vector<std::uint8_t>> packets;
    zelto::PcapLoader reader;
    if (reader.load(path) != 0)
        return packets;
    reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
        if (check(d, n) == 0)
            packets.emplace_back(d, d + n);
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return packets;
}

// Every `every`th datagram that `check` accepts of the captures the
// generator writes of `model` under each of `options`, in a folder of their
// own.
template <class Check>
std::vector<std::vector<std::uint8_t>> generatedDatagrams(const std::string& model,
                                                          const std::vector<nimbulo::capture::CaptureOptions>& options,
                                                          Check check, std::size_t every = 1)
{
    std::vector<std::vector<std::uint8_t>> packets;
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    for (std::size_t n = 0; n < options.size(); ++n) {
        const std::string path = dir.filePath(QString("capture%1.pcap").arg(n)).toStdString();
        std::string message;
        EXPECT_TRUE(nimbulo::capture::writeCapture(model, path, options[n], &message)) << message;
        auto accepted = acceptedDatagrams(path, check);
        EXPECT_FALSE(accepted.empty()) << model << ", capture " << n;
        for (std::size_t k = 0; k < accepted.size(); k += every)
            packets.push_back(std::move(accepted[k]));
    }
    return packets;
}

} // namespace zelto_test
