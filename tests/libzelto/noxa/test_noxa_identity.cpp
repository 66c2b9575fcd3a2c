// The Noxa decoder against its earlier form (noxa_before.h), bit for bit:
// the generator's sample captures, copies of their datagrams with random
// angles and units, and datagrams whose group angles sweep every raw value
// of both layouts, under the default, a calibrated and a hostile set of
// corrections and each echo filter.
#include "noxa_before.h"

#include "common/shared_captures.h"
#include "../point_bits.h"

#include <zelto/noxa.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace zelto;

namespace {

::testing::AssertionResult sameBits(const NoxaPointInfo& a, const NoxaPointInfo& b)
{
    using zelto_test::bits;
    // Floats are compared through bits(), integers with ==. Under a plain ==, two equal NaNs would
    // count as different and 0.0 as equal to -0.0, and the hostile corrections can put non-finite
    // angles into a point.
    if (a.timestamp == b.timestamp && bits(a.azimuth) == bits(b.azimuth) &&
        bits(a.azimuthCalib) == bits(b.azimuthCalib) && bits(a.elevation) == bits(b.elevation) &&
        bits(a.elevationCalib) == bits(b.elevationCalib) && bits(a.distance) == bits(b.distance) &&
        bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) && a.intensity == b.intensity &&
        a.channel == b.channel && a.selected == b.selected && a.angleField == b.angleField &&
        a.confidence == b.confidence)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "channel " << a.channel << "/" << b.channel << " azimuth " << a.azimuth
                                         << "/" << b.azimuth << " x " << a.x << "/" << b.x << " y " << a.y << "/"
                                         << b.y << " z " << a.z << "/" << b.z;
}

struct Call {
    int position, channel, parity;
    NoxaPointInfo p;
};

// Runs one decoder over one datagram and records its sink calls in order. The status is built anew
// with only the echo filter set, so no state passes from one datagram or decoder to the next.
template <class Decode>
std::vector<Call> calls(Decode decode, const NoxaCorrections& k, unsigned filter, const std::vector<std::uint8_t>& d)
{
    std::vector<Call> out;
    NoxaStatus s;
    s.echoFilter = std::uint8_t(filter);
    decode(k, s, d.data(), [&](int position, int channel, int parity, const NoxaPointInfo& p) {
        out.push_back({position, channel, parity, p});
    });
    return out;
}

// Every datagram under every corrections set and echo filter; true when
// all points agree.
bool expectSame(const std::vector<std::vector<std::uint8_t>>& datagrams, const std::vector<NoxaCorrections>& sets)
{
    for (std::size_t n = 0; n < datagrams.size(); ++n) {
        const auto& d = datagrams[n];
        // Both decoders are called with a bare pointer and no length, so a datagram must pass the
        // length-aware check before either reads it.
        if (Noxa::check(d.data(), std::uint32_t(d.size())) != 0) {
            ADD_FAILURE() << "datagram " << n << " is no Noxa packet";
            return false;
        }
        for (std::size_t k = 0; k < sets.size(); ++k)
            for (unsigned filter = 0; filter <= 2; ++filter) {
                // A function template's name cannot be deduced as the Decode argument, so each
                // decoder is wrapped in a generic lambda that forwards to it.
                const auto now = calls([](auto&&... a) { NoxaParser::decode(a...); }, sets[k], filter, d);
                const auto was = calls([](auto&&... a) { zelto_before::decodeNoxa(a...); }, sets[k], filter, d);
                if (now.size() != was.size()) {
                    ADD_FAILURE() << "datagram " << n << ": " << now.size() << " points, were " << was.size();
                    return false;
                }
                for (std::size_t i = 0; i < now.size(); ++i) {
                    // Call i of one decoder is set against call i of the other, so a change in the
                    // order of calls fails as well as a change in a value.
                    const bool same = now[i].position == was[i].position && now[i].channel == was[i].channel &&
                                      now[i].parity == was[i].parity;
                    const auto bitsSame = sameBits(now[i].p, was[i].p);
                    if (!same || !bitsSame) {
                        ADD_FAILURE() << "datagram " << n << ", corrections " << k << ", filter " << filter
                                      << ", point " << i << ": " << bitsSame.message();
                        return false;
                    }
                }
            }
    }
    return true;
}

// Returns set 0 as constructed, set 1 with moderate random angles and set 2 with extreme ones.
// Callers may pick by index, as the sweep does with sets[1]; the fixed seed repeats the same
// angles on each call.
std::vector<NoxaCorrections> correctionSets()
{
    std::vector<NoxaCorrections> sets(3);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-40.0f, 40.0f);
    auto& calibrated = sets[1];
    calibrated.elevation[0] = 3.5f;
    // Entry 0 is set apart from the loop. The others get elevations within 40 and azimuths within
    // 5 (40 / 8) either side of zero, and entries 4, 13, 22 and so on are disabled.
    for (unsigned i = 1; i < NoxaCorrections::kSize; ++i)
        calibrated.elevation[i] = angle(random), calibrated.azimuth[i] = angle(random) / 8,
        calibrated.enabled[i] = i % 9 != 4;
    calibrated.onLoadCorrections();
    // Angles far outside a turn and not finite.
    auto& hostile = sets[2];
    const float odd[] = {1e30f, -720.5f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    hostile.elevation[0] = -1e20f;
    // The shifted index gives an entry two different odd values: entry 1 pairs -720.5 with
    // infinity, entry 2 infinity with NaN.
    for (unsigned i = 1; i < NoxaCorrections::kSize; ++i)
        hostile.elevation[i] = odd[i % 4], hostile.azimuth[i] = odd[(i + 1) % 4];
    hostile.onLoadCorrections();
    return sets;
}

std::vector<std::vector<std::uint8_t>> sampleDatagrams()
{
    return nimbulo::test::sampleDatagrams("Noxa", Noxa::check, 4000);
}

// The bytes of each block after its angle field, group by group: the two
// angles, then four bytes a unit.
template <class Each>
void forEachGroup(std::vector<std::uint8_t>& d, Each each)
{
    // The group count is rounded up, so a last group that is only partly filled is visited too: 5
    // channels at 2 units a group would give g = 0, 1, 2.
    const Noxa::Shape& shape = Noxa::shapeOf(d.data());
    for (unsigned b = 0; b < shape.blocks; ++b)
        for (unsigned g = 0; g * shape.unitsPerGroup < shape.channels; ++g)
            each(d.data() + Noxa::kBlocksOffset + shape.blockSize * b + 2 + shape.groupSize * g, shape);
}

} // namespace

TEST(NoxaDecodeIdentity, SampleAndRandomDatagramsMatchTheEarlierDecoder)
{
    std::vector<std::vector<std::uint8_t>> datagrams = sampleDatagrams();
    ASSERT_FALSE(datagrams.empty());
    bool both[2] = {false, false};
    for (const auto& d : datagrams)
        both[d[3] == Noxa::kMinor2] = true;
    ASSERT_TRUE(both[0] && both[1]) << "the samples hold both layouts";
    // Copies with every angle and unit byte random, and random echo flags.
    std::mt19937 random(11);
    // The count is taken before the loop because copies are appended to the same vector; otherwise
    // the loop would go on to copy its own copies.
    const std::size_t samples = datagrams.size();
    for (std::size_t n = 0; n < samples; n += 7) {
        auto d = datagrams[n];
        forEachGroup(d, [&](std::uint8_t* group, const Noxa::Shape& shape) {
            for (std::uint32_t i = 0; i < 4 + 4 * shape.unitsPerGroup; ++i)
                group[i] = std::uint8_t(random());
        });
        datagrams.push_back(std::move(d));
    }
    EXPECT_TRUE(expectSame(datagrams, correctionSets()));
}

TEST(NoxaDecodeIdentity, EveryRawGroupAngleOfBothLayoutsMatchesTheEarlierDecoder)
{
    const std::vector<std::vector<std::uint8_t>> samples = sampleDatagrams();
    for (std::uint8_t minor : {Noxa::kMinor1, Noxa::kMinor2}) {
        std::vector<std::uint8_t> base;
        for (const auto& d : samples)
            if (d[3] == minor) {
                base = d;
                break;
            }
        ASSERT_FALSE(base.empty());
        // Azimuth and elevation fields step through all 65,536 values, each
        // group's units at a nonzero distance.
        std::vector<std::vector<std::uint8_t>> sweep;
        // raw runs on across groups, blocks and datagrams, one step a group. The last datagram is
        // filled completely, so raw may pass 65535; the % 65536 below wraps it.
        unsigned raw = 0;
        while (raw < 65536) {
            auto d = base;
            forEachGroup(d, [&](std::uint8_t* group, const Noxa::Shape& shape) {
                // 40503 is odd, so the product modulo 65536 takes each value once as raw does:
                // elevation covers its full range in another order than azimuth. For example, raw
                // 0, 1, 2 gives 1, 40504, 15471.
                const unsigned az = raw % 65536, el = (raw * 40503u + 1) % 65536;
                group[0] = std::uint8_t(az), group[1] = std::uint8_t(az >> 8);
                group[2] = std::uint8_t(el), group[3] = std::uint8_t(el >> 8);
                for (unsigned u = 0; u < shape.unitsPerGroup; ++u)
                    group[4 + 4 * u] = std::uint8_t(1 + raw + u), group[5 + 4 * u] = std::uint8_t(u);
                ++raw;
            });
            sweep.push_back(std::move(d));
        }
        const std::vector<NoxaCorrections> sets = correctionSets();
        EXPECT_TRUE(expectSame(sweep, {sets[1]})) << "layout 2." << int(minor);
    }
}
