#pragma once
// A capture that carries a sensor's reply: the datagrams of `plain` at
// their times, after other traffic and the reply (8-byte header, then
// `payload`) in TCP segments of `segment` bytes.

#include "conformance_support.h"

#include <zelto/capture_writer.h>
#include <zelto/endian.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace conformance {

inline bool writeWithReply(const QString& plain, const QString& out, std::uint8_t command, const QByteArray& payload,
                           std::uint32_t segment = 700)
{
    const std::vector<Datagram> datagrams = readDatagrams(plain);
    const std::vector<std::int64_t> times = recordTimesNs(plain);
    if (datagrams.empty() || times.size() != datagrams.size())
        return false;
    zelto::CaptureWriter w;
    if (w.open(out.toStdString()) < 0)
        return false;
    std::vector<std::uint8_t> reply = {0x47, 0x74, command, 0x00};
    std::uint8_t n[4];
    zelto::storeBE32(n, std::uint32_t(payload.size()));
    reply.insert(reply.end(), n, n + 4);
    reply.insert(reply.end(), payload.begin(), payload.end());
    const std::uint8_t noise[] = {'G', 't', 0x07, 0, 0, 0, 0, 4, 1, 2, 3, 4};
    w.tcp(times.front() - 2000000, 9347, noise, sizeof noise);
    w.tcp(times.front() - 1000000, 9347, reply.data(), std::uint32_t(reply.size()), segment);
    for (std::size_t k = 0; k < datagrams.size(); ++k)
        w.udp(times[k], 2368, datagrams[k]);
    w.close();
    return true;
}

} // namespace conformance
