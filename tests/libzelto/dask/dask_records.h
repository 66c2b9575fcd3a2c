#pragma once
// What the LirvanDask decoder tests compare: the accepted datagrams of a
// generated capture and the records' fields.
#include <capture/capture.h>
#include <zelto/lirvan_dask.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::test::dask {

// The datagrams of a generated capture, every `stride`-th accepted one.
inline std::vector<std::vector<std::uint8_t>> capturedDatagrams(const nimbulo::capture::CaptureOptions& options, std::size_t stride)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("dask.pcap").toStdString();
    std::string message;
    EXPECT_TRUE(nimbulo::capture::writeCapture("LirvanDask", path, options, &message)) << message;
    PcapLoader reader;
    EXPECT_EQ(reader.load(path), 0);
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::size_t seen = 0;
    reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
        if (LirvanDaskModel::check(data, n) == 0 && seen++ % stride == 0)
            datagrams.emplace_back(data, data + n);
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return datagrams;
}

// Every field of two points, bit for bit (NaN apart).
inline bool daskSameFields(const LirvanDaskPointInfo& q, const LirvanDaskPointInfo& r)
{
    constexpr std::size_t kFieldBytes = offsetof(LirvanDaskPointInfo, selected) + 1;
    return std::memcmp(&q, &r, kFieldBytes) == 0;
}

inline std::string daskFields(const LirvanDaskPointInfo& q)
{
    std::ostringstream out;
    out << "channel " << q.channel << " distance " << q.distance << " azimuth " << q.azimuth << "/"
        << q.azimuthCalib << " elevation " << q.elevation << "/" << q.elevationCalib << " x " << q.x << " y " << q.y
        << " z " << q.z << " intensity " << q.intensity << " confidence " << q.confidence << " time "
        << q.timestamp;
    return out.str();
}


} // namespace zelto::test::dask
