// The LirvanLunt decoder against its earlier form (lunt_before.h), bit for
// bit: the generator's sample captures and copies of their datagrams with
// random azimuths and units, under each corrections version (resolutions
// that divide evenly and not, offsets that reach past a turn), firing times
// on and off and each displayed echo.
#include "lunt_before.h"

#include "common/shared_captures.h"
#include "../point_bits.h"

#include <zelto/lirvan_lunt.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace zelto;

namespace {

struct LuntCase {
    std::unique_ptr<LirvanLuntCorrections> corrections = std::make_unique<LirvanLuntCorrections>();
    LirvanLuntFiretimes firetimes;
};

std::vector<LuntCase> luntCases()
{
    std::mt19937 random(9);
    std::uniform_int_distribution<int> offset(-600, 600), section(-200, 200);
    std::vector<LuntCase> cases;
    // Version, resolution, offsets' spread (0: the defaults).
    const struct {
        std::uint8_t version;
        std::uint16_t resolution;
        bool extreme;
    } shapes[] = {{1, 512, false}, {2, 512, false}, {3, 512, false}, {3, 128, false},
                  {2, 200, false}, {3, 7, false}, {3, 1, true}};
    for (const auto& shape : shapes)
        for (bool firing : {false, true}) {
            LuntCase c;
            auto& k = *c.corrections;
            k.header.bytes[3] = shape.version;
            storeLE16(k.header.bytes + 7, shape.resolution);
            for (int i = 0; i < LirvanLuntCorrections::kChannels; ++i) {
                const auto pick = [&] { return std::int16_t(shape.extreme ? (i % 2 ? 360 : -360) : offset(random)); };
                k.azimuth[std::size_t(i)] = pick(), k.azimuth_even[std::size_t(i)] = pick();
                k.azimuth_odd[std::size_t(i)] = pick(), k.elevation[std::size_t(i)] = pick();
                c.firetimes.firetime_even[std::size_t(i)] = 0.37f * float(i % 50);
                c.firetimes.firetime_odd[std::size_t(i)] = 0.21f * float(i % 61);
            }
            for (int n = 0; n < LirvanLuntCorrections::kSections; ++n)
                k.azimuth_section[std::size_t(n)] = std::int16_t(shape.extreme ? 360 : section(random));
            c.firetimes.firetime_correction = firing;
            cases.push_back(std::move(c));
        }
    return cases;
}

struct Slot {
    int row, slot;
    LirvanLuntPointInfo p;
};

} // namespace

TEST(LirvanLuntDecodeIdentity, SampleAndRandomDatagramsMatchTheEarlierDecoder)
{
    std::vector<std::vector<std::uint8_t>> datagrams =
        nimbulo::test::sampleDatagrams("LirvanLunt", LirvanLunt::check, 600);
    ASSERT_FALSE(datagrams.empty());
    // Copies with random block azimuths, unit bytes, motor speed and side.
    std::mt19937 random(4);
    const std::size_t samples = datagrams.size();
    for (std::size_t n = 0; n < samples; n += 3) {
        auto d = datagrams[n];
        const LirvanLunt::HeaderV3 h(d.data());
        for (unsigned b = 0; b < h.BlockNum(); ++b)
            for (std::uint32_t i = 0; i < h.blockSize(); ++i)
                d[LirvanLunt::kBlocksOffset + b * h.blockSize() + i] = std::uint8_t(random());
        std::uint8_t* tail = d.data() + h.tailOffset();
        tail[10] = std::uint8_t(random() & 1);
        storeLE16(tail + 18, std::uint16_t(random()));
        datagrams.push_back(std::move(d));
    }
    const std::vector<LuntCase> cases = luntCases();
    // Both lane widths, where the processor has the wider.
    for (bool narrow : {false, true})
    for (std::size_t n = 0; n < datagrams.size(); ++n) {
        const simd::NarrowOnly hold(narrow);
        const auto& d = datagrams[n];
        ASSERT_EQ(LirvanLunt::check(d.data(), std::uint32_t(d.size())), 0) << "datagram " << n;
        const double side = LirvanLunt::sideValue(LirvanLunt::side(d.data()));
        for (std::size_t c = 0; c < cases.size(); ++c)
            for (std::uint8_t echo : {0, 1, 2}) {
                std::vector<Slot> now, was;
                LirvanLuntStatus s;
                s.displayedEcho = echo;
                LirvanLunt::decodePoints(*cases[c].corrections, cases[c].firetimes, s, d.data(), side, 5,
                                         [&](int row, int slot, const LirvanLuntPointInfo& p) {
                                             now.push_back({row, slot, p});
                                         });
                LirvanLuntStatus t;
                t.displayedEcho = echo;
                zelto_before::decodeLunt(*cases[c].corrections, cases[c].firetimes, t, d.data(), side, 5,
                                         [&](int row, int slot, const LirvanLuntPointInfo& p) {
                                             was.push_back({row, slot, p});
                                         });
                ASSERT_EQ(now.size(), was.size()) << "datagram " << n;
                for (std::size_t i = 0; i < now.size(); ++i) {
                    ASSERT_TRUE(now[i].row == was[i].row && now[i].slot == was[i].slot) << "datagram " << n;
                    ASSERT_TRUE(zelto_test::sameBits(now[i].p, was[i].p))
                        << "datagram " << n << ", case " << c << ", echo " << int(echo) << ", point " << i
                        << (narrow ? ", four lanes" : "");
                    ASSERT_EQ(now[i].p.filterMark, was[i].p.filterMark);
                }
            }
    }
}

// The offsets in ticks by a double division are the integer division's, for
// every table value, at every resolution up to 300 and the large ones.
TEST(LirvanLuntDecodeIdentity, TicksByDoubleDivisionAreTheIntegerQuotient)
{
    std::vector<int> resolutions;
    for (int r = 1; r <= 300; ++r)
        resolutions.push_back(r);
    for (int r : {511, 512, 1000, 4095, 4096, 9999, 25599, 25600, 25601, 32767, 32768, 65534, 65535})
        resolutions.push_back(r);
    for (int r : resolutions)
        for (int v = -32768; v <= 32767; ++v)
            ASSERT_EQ(LirvanLunt::ticksOf(std::int16_t(v), double(r)), std::int64_t(v) * 25600 / r)
                << "value " << v << ", resolution " << r;
}
