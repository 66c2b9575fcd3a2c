#include "net_test_util.h"

#include <default/default_lirvanEvro_pcap_net_loader.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace zelto::nimbulo::test;
using namespace std::chrono;

namespace {

// A LirvanEvro 6.1 datagram with the given counts and tail date.
struct EvroDatagram {
    unsigned lasers = 32, blocks = 8;
    std::uint16_t azimuth = 0;
    std::uint8_t year = 121, month = 3, day = 4, hour = 5, minute = 6, second = 7;
    std::uint32_t micros = 0;

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> p(4 * lasers * blocks + 2 * blocks + 40, 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
        p[6] = std::uint8_t(lasers), p[7] = std::uint8_t(blocks), p[9] = 4, p[10] = 1, p[11] = 1;
        for (unsigned b = 0; b < blocks; ++b)
            storeLE16(p.data() + 12 + b * (2 + 4 * lasers), std::uint16_t(azimuth + b * 20));
        std::uint8_t* t = p.data() + 12 + blocks * (2 + 4 * lasers);
        t[13] = year, t[14] = month, t[15] = day, t[16] = hour, t[17] = minute, t[18] = second;
        storeLE32(t + 19, micros);
        return p;
    }
};

} // namespace

TEST(NetEvro, TheLirvanEvroStreamTimesChecksAndRecordsItsDatagrams)
{
    clockNs().store(std::int64_t(kT0) * 1000);
    // Created by class name, as the routing does.
    std::unique_ptr<QObject> object(DefaultLirvanEvroPcapNetLoader::staticMetaObject.newInstance(
        Q_ARG(QObject*, nullptr)));
    auto* loader = qobject_cast<DefaultLirvanEvroPcapNetLoader*>(object.get());
    ASSERT_NE(loader, nullptr);
    auto* clip = loader->property("defaultLirvanEvroPcapNetBuffer").value<DefaultLirvanEvroPcapNetBuffer*>();
    ASSERT_EQ(clip, loader->clip());
    loader->setClock(&testClock);

    QTemporaryDir dir;
    Stream<DefaultLirvanEvroPcapNetLoader> stream(*loader, 2368);
    stream.source().recordDir = dir.path().toStdString();
    stream.source().recording->store(true);

    EvroDatagram epoch;
    epoch.year = 70, epoch.month = 1, epoch.day = 1, epoch.hour = epoch.minute = epoch.second = 0;
    EvroDatagram early;
    early.year = 69;
    // 36 lasers x 10 blocks with the sequence number: exactly 1,500 bytes.
    EvroDatagram large;
    large.lasers = 36, large.blocks = 10, large.micros = 250000;
    ASSERT_EQ(large.bytes().size(), 1500u);
    std::vector<std::uint8_t> oversized = large.bytes();
    oversized.resize(1600, 0xAB);
    EvroDatagram before;
    before.micros = 240000;

    const std::vector<std::vector<std::uint8_t>> sent = {epoch.bytes(), early.bytes(), oversized,
                                                         before.bytes(), large.bytes()};
    const auto held = [&] { return clip->packetCount(); };
    const Time t1 = zelto::toTime(kT0 + 250000);

    // The exact epoch means no time: dropped. A year before 1970 is kept
    // at the epoch minus 1 ms, so it opens the empty clip.
    stream.feed(sent[0]);
    stream.feed(sent[1]);
    ASSERT_TRUE(waitFor([&] { return held() == 1; }));
    EXPECT_EQ(clip->window().begin(), Time{} - milliseconds(1));
    // 1,600 bytes whose first 1,500 would pass the check: not cut to fit,
    // dropped, so the later packet 10 ms earlier is still taken.
    stream.feed(sent[2]);
    stream.feed(sent[3]);
    ASSERT_TRUE(waitFor([&] { return held() == 1 && clip->window().end() == t1 - milliseconds(10); }));
    stream.feed(sent[4]);
    ASSERT_TRUE(waitFor([&] { return held() == 2; }));
    EXPECT_EQ(clip->window().end(), t1);
    std::vector<std::uint32_t> lengths;
    clip->iterate(clip->get(), [&](Time, const std::uint8_t*, std::uint32_t n) { lengths.push_back(n); });
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{1080, 1500}));

    // The recording holds every datagram whole, with the model's prefix.
    stream.source().recording->store(false);
    stream.feed(before.bytes());
    EXPECT_EQ(readDatagrams(dir.filePath("zelto_lirvanEvro_pcap_20210304050607.pcap")), sent);
}
