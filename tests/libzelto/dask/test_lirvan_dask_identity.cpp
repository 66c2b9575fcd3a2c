// The LirvanDask decoders against the ones they replaced
// (lirvan_dask_before.h): the points of generated captures and of datagrams
// of every shape, under default and hostile calibrations, firing times off
// and on in both directions and every echo filter, through the sink, in
// place and as the point rings keep them: every field bit for bit.
#include "dask_packets.h"
#include "dask_records.h"
#include "lirvan_dask_before.h"

#include <capture/capture.h>
#include <zelto/lirvan_dask.h>
#include <zelto/pcap_loader.h>
#include <zelto/simd.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace zelto;
using namespace zelto::test::dask;
namespace capture = nimbulo::capture;

namespace {

// Datagrams of every laser count the lanes split unevenly, with and
// without confidence, single and dual, returns none, near, far and across
// the wrap; those of loop 0 on the quarter turn's axis.
struct Shape {
    std::uint8_t minor, lasers, blocks, flags, returns, loop;
};
template <std::size_t N>
std::vector<std::vector<std::uint8_t>> shapedDatagrams(const Shape (&kinds)[N])
{
    std::vector<std::vector<std::uint8_t>> shapes;
    for (const Shape& s : kinds) {
        DaskPacket d = layout(s.minor, s.lasers, s.blocks, s.flags);
        d.returnCount = s.returns;
        d.loop = s.loop;
        for (unsigned b = 0; b < s.blocks; ++b)
            d.azimuths.push_back(s.loop == 0 ? 9000 : std::uint16_t((35970 + 17 * b) % 36000));
        for (unsigned u = 0; u < unsigned(s.lasers) * s.blocks; ++u)
            d.units.push_back({std::uint16_t(u % 7 == 0 ? 0 : u % 3 == 0 ? 1 + u % 30 : 300 + 97 * u),
                               std::uint8_t(u * 7), std::uint8_t(u * 3)});
        shapes.push_back(d.bytes());
    }
    return shapes;
}

// Offsets past the back of the head, beyond a turn, far past any and not a
// number, and none, so that a laser fired first lies on its block's
// azimuth; laser tables naming lasers past the ones there are; firing times
// that overflow a float's product.
void makeHostile(LirvanDaskCalibration& c)
{
    auto& k = c.corrections;
    const float kFar[] = {-1000.0f, 725.5f, -3e38f, 3e38f, std::numeric_limits<float>::quiet_NaN(), 181.0f};
    for (std::size_t l = 0; l < 128; ++l) {
        k.azimuth[l] = l % 13 == 6 ? 0.0f : float(l % 5) * 2.5f - 4.0f + (l % 13 == 0 ? kFar[(l / 13) % 6] : 0.0f);
        k.elevation[l] += float(l % 3) * 0.125f + (l % 31 == 0 ? 75.0f : 0.0f);
        if (l % 11 == 3)
            k.enabled[l] = false;
        for (std::size_t loop = 0; loop < 4; ++loop)
            c.firetimes.firetime[loop][l] = l % 37 == 5 ? 1e38f : 0.5f * float((l + 3 * loop) % 32);
    }
    for (unsigned l = 0; l < 64; ++l) {
        k.laserIndex50[l % 2][l] = std::uint8_t(l % 9 == 4 ? 200 : (l * 37 + 5) % 128);
        if (l < LirvanDask::kLasers49)
            k.laserIndex49[l % 2][l] = std::uint8_t(l % 10 == 1 ? 128 : (l * 11) % 128);
    }
    k.onLoadCorrections();
}

} // namespace

namespace {

// Loop rows firing the lasers in opposite orders, one short and naming
// lasers that are not there.
void selfDefine(LirvanDaskCalibration& c)
{
    auto& k = c.corrections;
    k.channelConfigFlag = 1;
    k.channelConfig.loops = {std::vector<float>(128), std::vector<float>(100), std::vector<float>(128)};
    for (int l = 0; l < 128; ++l) {
        k.channelConfig.loops[0][std::size_t(l)] = float(l + 1);
        if (l < 100)
            k.channelConfig.loops[1][std::size_t(l)] = l % 17 == 3 ? 0.0f : l % 23 == 4 ? 300.0f : float(128 - l);
        k.channelConfig.loops[2][std::size_t(l)] = float((l * 5) % 128 + 1);
        if (l % 3 != 1)
            k.channelMap.push_back(l + 1);
    }
}

// Holds the plain passes' AVX-512 encoding off while it lives (or, given
// false, leaves it on).
class Avx2EncodingOnly {
public:
    explicit Avx2EncodingOnly(bool held) : was_(LirvanDask::lanes::avx512HeldOff().exchange(held)) {}
    ~Avx2EncodingOnly() { LirvanDask::lanes::avx512HeldOff().store(was_); }
    Avx2EncodingOnly(const Avx2EncodingOnly&) = delete;
    Avx2EncodingOnly& operator=(const Avx2EncodingOnly&) = delete;

private:
    bool was_;
};

// Every record of every datagram, under every calibration the flags pick,
// against the replaced decoder's: through the sink, in place over garbage
// with the blocks done in order, and with the stored records beside.
template <class Before>
void expectReplacedRecords(const std::vector<std::vector<std::uint8_t>>& datagrams, bool withSelfDefine,
                           bool withOptical, Before&& before)
{
    std::vector<LirvanDaskPointInfo> records(LirvanDask::kMaxPointsPerPacket + 1);
    std::vector<LirvanDaskPointInfo> reference(LirvanDask::kMaxPointsPerPacket);
    std::vector<LirvanDaskStoredPoint> stored(LirvanDask::kMaxPointsPerPacket + 1);
    long returns = 0;
    // Every lane form the processor has: 0 the widest, 1 the AVX2
    // encoding (the corrected blocks' shared pass on four lanes), 2 SSE2.
    for (const int form : {0, 1, 2})
        for (const bool hostile : {false, true})
            for (const bool rows : {false, true})
                for (const int optical : {0, 1, 2})
                    for (const bool firing : {false, true})
                        for (const bool direction : {false, true})
                            for (const std::uint8_t echo : {0, 1, 2}) {
                                if ((rows && !withSelfDefine) || (optical && !withOptical) || (echo != 0 && !firing))
                                    continue;
                                const simd::NarrowOnly hold(form == 2);
                                const Avx2EncodingOnly holdAvx512(form == 1);
                                SCOPED_TRACE(::testing::Message()
                                             << (form == 2 ? "narrow " : form == 1 ? "avx2 " : "") << (hostile ? "hostile" : "default") << (rows ? " rows" : "")
                                             << (optical == 1 ? " optical" : optical == 2 ? " optical ahead" : "")
                                             << (firing ? " firing" : "")
                                             << (direction ? " forward" : "") << " echo " << int(echo));
                                auto c = std::make_unique<LirvanDaskCalibration>();
                                if (hostile)
                                    makeHostile(*c);
                                if (rows)
                                    selfDefine(*c);
                                c->firetimes.enabled = firing;
                                c->firetimes.direction = direction;
                                c->distanceCorrection.enabled = optical != 0;
                                // A centre ahead of the beams near the zero
                                // azimuth: the correction would turn even a
                                // return at no distance by a small turn.
                                if (optical == 2)
                                    c->distanceCorrection.opticalCenter = {0.03, 0.0, 0.01};
                                LirvanDaskStatus status;
                                status.displayedEcho = echo;
                                for (const std::vector<std::uint8_t>& p : datagrams) {
                                    std::memset(static_cast<void*>(reference.data()), 0,
                                                reference.size() * sizeof(LirvanDaskPointInfo));
                                    const unsigned n = before(*c, status, p.data(), reference.data());
                                    std::size_t seen = 0;
                                    LirvanDaskModel::decode(*c, status, p.data(), std::uint32_t(p.size()), 0,
                                                            [&](int, int slot, const LirvanDaskPointInfo& q) {
                                                                ASSERT_LT(unsigned(slot), n);
                                                                ++seen;
                                                                if (!daskSameFields(q, reference[std::size_t(slot)]))
                                                                    ADD_FAILURE()
                                                                        << "slot " << slot << ": " << daskFields(q)
                                                                        << "\n against "
                                                                        << daskFields(reference[std::size_t(slot)]);
                                                            });
                                    ASSERT_EQ(seen, n);
                                    std::memset(static_cast<void*>(records.data()), 0xA5,
                                                records.size() * sizeof(LirvanDaskPointInfo));
                                    unsigned doneUpTo = 0;
                                    ASSERT_EQ(LirvanDaskModel::decodeInPlace(*c, status, p.data(), std::uint32_t(p.size()),
                                                                             0, records.data(),
                                                                             [&](unsigned first, unsigned count) {
                                                                                 EXPECT_EQ(first, doneUpTo);
                                                                                 doneUpTo = first + count;
                                                                             }),
                                              n);
                                    EXPECT_EQ(doneUpTo, n);
                                    for (unsigned s = 0; s < n; ++s) {
                                        if (!daskSameFields(records[s], reference[s]))
                                            ADD_FAILURE() << "in place, slot " << s << ": " << daskFields(records[s])
                                                          << "\n against " << daskFields(reference[s]);
                                        returns += reference[s].distance > 0;
                                    }
                                    EXPECT_EQ(records[n].channel, 0xA5A5) << "past the packet's slots";
                                    // The records as the point rings keep them,
                                    // written by the decoder beside its points.
                                    std::memset(static_cast<void*>(records.data()), 0x5A,
                                                records.size() * sizeof(LirvanDaskPointInfo));
                                    std::memset(static_cast<void*>(stored.data()), 0xA5,
                                                stored.size() * sizeof(LirvanDaskStoredPoint));
                                    ASSERT_EQ(LirvanDaskModel::decodeStoredInPlace(*c, status, p.data(),
                                                                                   std::uint32_t(p.size()), 0,
                                                                                   records.data(), stored.data(),
                                                                                   [](unsigned, unsigned) {}),
                                              n);
                                    for (unsigned s = 0; s < n; ++s) {
                                        const LirvanDaskStoredPoint packed = LirvanDaskStoredPoint::of(reference[s]);
                                        if (!daskSameFields(records[s], reference[s]) ||
                                            std::memcmp(&packed, &stored[s], sizeof packed) != 0)
                                            ADD_FAILURE() << "stored, slot " << s << ": " << daskFields(records[s]);
                                    }
                                    EXPECT_EQ(stored[n].channel, 0xA5) << "past the packet's slots";
                                    if (::testing::Test::HasFailure())
                                        return;
                                }
                            }
    EXPECT_GT(returns, 200000);
}

} // namespace

TEST(LirvanDaskIdentity, TableGenerationsGiveTheReplacedRecords)
{
    std::vector<std::vector<std::uint8_t>> datagrams =
        capturedDatagrams({{"minor", "50"}, {"blocks", "4"}, {"dual", ""}, {"rotations", "1"}}, 7);
    const std::vector<std::vector<std::uint8_t>> more =
        capturedDatagrams({{"minor", "49"}, {"dual", ""}, {"rotations", "1"}}, 7);
    ASSERT_GT(datagrams.size(), 100u);
    ASSERT_GT(more.size(), 100u);
    datagrams.insert(datagrams.end(), more.begin(), more.end());
    const Shape kShapes[] = {
        {50, 64, 4, 0x10, 2, 0}, {50, 63, 3, 0x00, 1, 1}, {50, 5, 2, 0x30, 2, 3}, {50, 1, 1, 0x10, 1, 0},
        {49, 48, 2, 0x10, 2, 1}, {49, 47, 4, 0x00, 1, 2}, {49, 2, 3, 0x15, 2, 0}, {50, 64, 8, 0x7F, 2, 1},
    };
    const std::vector<std::vector<std::uint8_t>> shapes = shapedDatagrams(kShapes);
    datagrams.insert(datagrams.end(), shapes.begin(), shapes.end());
    expectReplacedRecords(datagrams, false, false,
                          [](LirvanDaskCalibration& c, LirvanDaskStatus& status, const std::uint8_t* data,
                             LirvanDaskPointInfo* records) {
                              return before::pointsPirraInPlace(c.corrections, c.firetimes, status, data, records,
                                                                [](unsigned, unsigned) {});
                          });
}

TEST(LirvanDaskIdentity, Generation32GivesTheReplacedRecords)
{
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (const char* flags : {"0x15", "0x30", "0x7F"}) {
        const std::vector<std::vector<std::uint8_t>> some =
            capturedDatagrams({{"minor", "2"}, {"flags", flags}, {"dual", ""}, {"rotations", "1"}}, 23);
        ASSERT_GT(some.size(), 50u);
        datagrams.insert(datagrams.end(), some.begin(), some.end());
    }
    const Shape kShapes[] = {
        {2, 128, 2, 0x10, 2, 0}, {2, 37, 3, 0x00, 1, 1}, {2, 6, 1, 0x30, 2, 3}, {2, 1, 2, 0x15, 1, 0},
        {2, 127, 4, 0x50, 2, 1}, {2, 64, 3, 0x7F, 2, 2}, {2, 5, 2, 0x40, 1, 3},
    };
    const std::vector<std::vector<std::uint8_t>> shapes = shapedDatagrams(kShapes);
    datagrams.insert(datagrams.end(), shapes.begin(), shapes.end());
    expectReplacedRecords(datagrams, true, true,
                          [](LirvanDaskCalibration& c, LirvanDaskStatus& status, const std::uint8_t* data,
                             LirvanDaskPointInfo* records) {
                              return before::pointsV4InPlace(c.corrections, c.firetimes, c.distanceCorrection, status,
                                                             data, 0, records, [](unsigned, unsigned) {});
                          });
}

TEST(LirvanDaskIdentity, Generation31GivesTheReplacedRecords)
{
    std::vector<std::vector<std::uint8_t>> datagrams =
        capturedDatagrams({{"minor", "1"}, {"dual", ""}, {"rotations", "1"}}, 11);
    ASSERT_GT(datagrams.size(), 100u);
    const Shape kShapes[] = {
        {1, 128, 2, 0x00, 2, 0}, {1, 37, 3, 0x01, 1, 1}, {1, 6, 1, 0x00, 2, 3},
        {1, 1, 2, 0x01, 1, 0},   {1, 127, 4, 0x00, 2, 1}, {1, 5, 2, 0x00, 1, 0},
    };
    const std::vector<std::vector<std::uint8_t>> shapes = shapedDatagrams(kShapes);
    datagrams.insert(datagrams.end(), shapes.begin(), shapes.end());
    expectReplacedRecords(datagrams, false, true,
                          [](LirvanDaskCalibration& c, LirvanDaskStatus& status, const std::uint8_t* data,
                             LirvanDaskPointInfo* records) {
                              return before::decodePointsDaskInPlace(c.corrections, c.firetimes, c.distanceCorrection,
                                                                     status, data, records, [](unsigned, unsigned) {});
                          });
}

// With the optical centre on the axis the correction turns nothing, so a
// return fired along the quarter turn or aimed straight up is read at the
// quarter turn's index: there the big table's cosine, not the split tables'
// rounding noise.
TEST(LirvanDaskIdentity, Generation32CorrectedOnTheQuarterTurnReadsTheBigTable)
{
    // By laser: azimuth offset and elevation.
    const struct {
        float offset, elevation;
    } kAims[] = {{0.0f, 0.0f}, {-90.0f, 90.0f}, {12.5f, 90.0f}, {0.0f, 90.0f}, {-90.0f, -3.0f}, {270.0f, 0.0f}};
    constexpr unsigned kLasers = sizeof kAims / sizeof kAims[0];
    for (const int form : {0x00, 0x15, 0x100, 0x115, 0x200, 0x215}) {
        // Bit 8 holds the wide lane form off, bit 9 the AVX-512 encoding
        // (and the shared pass's eight lanes); the low byte is the flags.
        const simd::NarrowOnly hold((form & 0x100) != 0);
        const Avx2EncodingOnly holdAvx512((form & 0x200) != 0);
        const std::uint8_t flags = std::uint8_t(form);
        SCOPED_TRACE(::testing::Message() << "form " << form);
        auto c = std::make_unique<LirvanDaskCalibration>();
        for (unsigned l = 0; l < kLasers; ++l)
            c->corrections.azimuth[l] = kAims[l].offset, c->corrections.elevation[l] = kAims[l].elevation;
        c->corrections.onLoadCorrections();
        c->distanceCorrection.enabled = true;
        c->distanceCorrection.opticalCenter = {0.0, 0.0, 0.0};
        DaskPacket d = layout(2, kLasers, 2, flags);
        d.azimuths = {9000, 18000};
        for (unsigned u = 0; u < 2 * kLasers; ++u)
            d.units.push_back({std::uint16_t(250 + 111 * u), std::uint8_t(u), std::uint8_t(u)});
        const std::vector<std::uint8_t> p = d.bytes();
        LirvanDaskStatus status;
        std::vector<LirvanDaskPointInfo> records(2 * kLasers), reference(2 * kLasers);
        ASSERT_EQ(before::pointsV4InPlace(c->corrections, c->firetimes, c->distanceCorrection, status, p.data(), 0,
                                          reference.data(), [](unsigned, unsigned) {}),
                  2 * kLasers);
        ASSERT_EQ(LirvanDaskModel::decodeInPlace(*c, status, p.data(), std::uint32_t(p.size()), 0, records.data(),
                                                 [](unsigned, unsigned) {}),
                  2 * kLasers);
        for (unsigned s = 0; s < 2 * kLasers; ++s)
            EXPECT_TRUE(daskSameFields(records[s], reference[s]))
                << "slot " << s << ": " << daskFields(records[s]) << "\n against " << daskFields(reference[s]);
        // In the first block laser 0 lies on the axis, level; laser 1 aims
        // straight up along the zero azimuth.
        const SinCos quarter = AngleTable::instance().at(AngleTable::kQuarter);
        EXPECT_EQ(records[0].azimuthCalib, 90.0f);
        EXPECT_EQ(records[0].y, quarter.cos * records[0].distance);
        EXPECT_EQ(records[1].azimuthCalib, 0.0f);
        EXPECT_EQ(records[1].elevation, 90.0f);
        EXPECT_EQ(records[1].y, float(double(records[1].distance) * quarter.cos));
    }
}
