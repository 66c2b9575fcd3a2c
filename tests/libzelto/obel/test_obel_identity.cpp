// The Obel decoder against its earlier form (obel_before.h), bit for bit:
// the generator's sample captures and copies of their datagrams with random
// azimuths, groups and returns, under the default, a calibrated and a
// hostile set of corrections and each return filter.
#include "obel_before.h"

#include "common/shared_captures.h"
#include "../point_bits.h"

#include <zelto/obel.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using namespace zelto;

namespace {

::testing::AssertionResult sameObelBits(const ObelPointInfo& a, const ObelPointInfo& b)
{
    using zelto_test::bits;
    // The hostile corrections can put NaN into the results, and == would report two such points as
    // different even when both decoders agree, so each float is compared through its bit pattern.
    // The integer fields and flags can use == directly.
    if (a.timestamp == b.timestamp && bits(a.azimuth) == bits(b.azimuth) &&
        bits(a.azimuthCalib) == bits(b.azimuthCalib) && bits(a.elevation) == bits(b.elevation) &&
        bits(a.elevationCalib) == bits(b.elevationCalib) && bits(a.distance) == bits(b.distance) &&
        bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) && a.intensity == b.intensity &&
        a.channel == b.channel && a.group == b.group && a.selected == b.selected && a.reserved == b.reserved)
        return ::testing::AssertionSuccess();
    // The message names only the fields that help locate a mismatch. A failure with equal values
    // printed here lies in another compared field, or in float digits that the default stream
    // precision rounds away.
    return ::testing::AssertionFailure() << "channel " << a.channel << "/" << b.channel << " azimuthCalib "
                                         << a.azimuthCalib << "/" << b.azimuthCalib << " x " << a.x << "/" << b.x
                                         << " y " << a.y << "/" << b.y << " z " << a.z << "/" << b.z;
}

// Set 0 keeps its default-constructed values, set 1 holds finite random angles, and set 2 cycles
// through extreme ones. The fixed seed gives the same angles on each run, so a failure reported
// for corrections 1 can be repeated.
std::vector<ObelCorrections> obelCorrectionSets()
{
    std::vector<ObelCorrections> sets(3);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> angle(-30.0f, 30.0f);
    // Elevations fall within 30 degrees either side of zero and offsets within 7.5. Channels 6,
    // 19, 32 and so on are marked as not displayed.
    for (unsigned c = 0; c < ObelCorrections::kChannels; ++c)
        sets[1].elevation[c] = angle(random), sets[1].azimuthOffset[c] = angle(random) / 4,
        sets[1].displayed[c] = c % 13 != 6;
    sets[1].onLoadCorrections();
    const float odd[] = {1e30f, -720.5f, 359.999f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    // Shifting the elevation index by two pairs different odd values in one channel: channel 0
    // gets elevation 359.999 with offset 1e30, channel 3 gets 1e30 with infinity. The pattern
    // repeats after five channels.
    for (unsigned c = 0; c < ObelCorrections::kChannels; ++c)
        sets[2].elevation[c] = odd[(c + 2) % 5], sets[2].azimuthOffset[c] = odd[c % 5];
    sets[2].onLoadCorrections();
    return sets;
}

} // namespace

TEST(ObelDecodeIdentity, SampleAndRandomDatagramsMatchTheEarlierDecoder)
{
    std::vector<std::vector<std::uint8_t>> datagrams = nimbulo::test::sampleDatagrams("Obel", Obel::check, 3000);
    ASSERT_FALSE(datagrams.empty());
    // Copies with a random azimuth, group (kept within the channel tables)
    // and return bytes, a third of the returns empty.
    std::mt19937 random(3);
    // The count is taken before the loop because the copies are appended to the same vector;
    // without it the loop would also mutate its own output.
    const std::size_t samples = datagrams.size();
    for (std::size_t n = 0; n < samples; n += 5) {
        // This must be a copy, not a reference: the sample itself stays in the test, and push_back
        // below may move the vector's elements.
        auto d = datagrams[n];
        const unsigned lasers = Obel::Header(d.data()).LaserNum();
        d[13] = std::uint8_t(random()), d[14] = std::uint8_t(random());
        // The remainder is at most kChannels / lasers - 1, so (group + 1) * lasers never exceeds
        // kChannels. A datagram with no lasers takes group 0, which avoids dividing by zero.
        d[12] = lasers ? std::uint8_t(random() % (Obel::kChannels / lasers)) : 0;
        for (unsigned i = 0; i < Obel::kRecordSize * lasers; ++i)
            d[Obel::kRecordsOffset + i] = std::uint8_t(random());
        // A return takes three bytes, and clearing the first two makes it empty while the third
        // stays random. For laser 2, return 1, the cleared bytes start at kRecordsOffset + 2 *
        // kRecordSize + 3.
        for (unsigned i = 0; i < lasers; ++i)
            for (unsigned j = 0; j < Obel::kReturns; ++j)
                if (random() % 3 == 0)
                    d[Obel::kRecordsOffset + Obel::kRecordSize * i + 3 * j] = 0,
                    d[Obel::kRecordsOffset + Obel::kRecordSize * i + 3 * j + 1] = 0;
        datagrams.push_back(std::move(d));
    }
    const std::vector<ObelCorrections> sets = obelCorrectionSets();
    for (std::size_t n = 0; n < datagrams.size(); ++n) {
        const auto& d = datagrams[n];
        // The mutated copies have to pass the check as well, so the comparison below covers only
        // datagrams that are accepted.
        ASSERT_EQ(Obel::check(d.data(), std::uint32_t(d.size())), 0) << "datagram " << n;
        for (std::size_t k = 0; k < sets.size(); ++k)
            for (unsigned filter = 0; filter <= 3; ++filter) {
                ObelStatus s;
                s.echoFilter = std::uint8_t(filter);
                std::vector<ObelPointInfo> now, was;
                std::vector<int> nowSlots, wasSlots;
                parsePoints(sets[k], s, d.data(), std::uint32_t(d.size()), 7, [&](int, int slot, const ObelPointInfo& p) {
                    now.push_back(p), nowSlots.push_back(slot);
                });
                zelto_before::decodeObel(sets[k], s, d.data(), std::uint32_t(d.size()), 7,
                                         [&](int, int slot, const ObelPointInfo& p) {
                                             was.push_back(p), wasSlots.push_back(slot);
                                         });
                // Each callback appends to both of its vectors, so equal slot lists also prove
                // equal point counts. That keeps was[i] within bounds in the loop below.
                ASSERT_EQ(nowSlots, wasSlots) << "datagram " << n;
                for (std::size_t i = 0; i < now.size(); ++i)
                    ASSERT_TRUE(sameObelBits(now[i], was[i]))
                        << "datagram " << n << ", corrections " << k << ", filter " << filter << ", point " << i;
            }
    }
}
