// The LirvanHulo decoder against the one it replaced (lirvan_hulo_before.h):
// every slot of generated captures of the three versions and of packets of
// random bytes, under default, loaded and hostile corrections, in both play
// modes and with each echo shown, bit for bit, through the sink and in
// place.
#include "../point_bits.h"
#include "hulo_packets.h"
#include "lirvan_hulo_before.h"

#include <zelto/lirvan_hulo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zelto;
using zelto_test::sameBits;

namespace {

constexpr std::int32_t kDeg = 25600;
constexpr std::int32_t kQuarter = AngleTable::kQuarter;

struct Calibration {
    const char* name;
    void (*fill)(LirvanHuloCorrections&, std::mt19937&);
};

// Adjust rows and a channel configuration as an import would leave them.
void loadAdjust(LirvanHuloCorrections& c, std::mt19937& rng, int spread)
{
    std::uniform_int_distribution<int> adjust(-spread, spread);
    c.correctionsLoaded = true;
    for (std::size_t i = 0; i < c.azimuth_adjust.size(); ++i) {
        c.azimuth_adjust[i] = std::int8_t(adjust(rng));
        c.elevation_adjust[i] = std::int8_t(adjust(rng));
    }
    c.channelConfigEnabled = true;
    c.channelConfig.table.assign(3, std::vector<int>(354, 0));
    for (std::size_t loop = 0; loop < 3; ++loop)
        for (std::size_t row = 0; row < 354; ++row)
            c.channelConfig.table[loop][row] = int((row * 7 + loop * 131) % 721);
}

const Calibration kCalibrations[] = {
    {"default", [](LirvanHuloCorrections&, std::mt19937&) {}},
    {"loaded adjust rows",
     [](LirvanHuloCorrections& c, std::mt19937& rng) {
         loadAdjust(c, rng, 5);
         c.adjustScale = 8;
     }},
    // Channels whose angles sit on the axes right after a channel inside
    // the axis's quadrant, interleave their signs or lie near a turn,
    // adjustments of up to 127 degrees, a minor-7 record with its sensor
    // rows.
    {"hostile",
     [](LirvanHuloCorrections& c, std::mt19937& rng) {
         loadAdjust(c, rng, 127);
         c.minorVersion = 7;
         c.headerV7[6] = 4;
         c.adjustScale = 1;
         c.adjustStep = 3;
         const std::int32_t elevations[] = {kQuarter + 7, kQuarter,   2 * kQuarter + 7, 2 * kQuarter, 3 * kQuarter + 7,
                                            3 * kQuarter, 7,          0,                -7,           -kQuarter + 7,
                                            -kQuarter,    17,         5 * kDeg,         -5 * kDeg,    360 * kDeg,
                                            -360 * kDeg,  45 * kDeg,  kQuarter - 1,     -1};
         // In pairs, a block on an axis: half a channel's offset beside it,
         // then on it.
         const std::int32_t azimuths[] = {-14, 0};
         std::uniform_int_distribution<std::int32_t> any(-360 * kDeg, 360 * kDeg);
         for (std::size_t j = 0; j < std::size_t(LirvanHuloCorrections::kChannels); ++j) {
             c.azimuth[j] = (j / 2) % 4 == 3 ? any(rng) : azimuths[j % 2];
             c.elevation[j] = elevations[j % std::size(elevations)];
             c.sensorIndex[j] = std::uint8_t(j % 5);
         }
         c.start_frame[1] = std::uint32_t(kQuarter);
         c.end_frame[1] = std::uint32_t(3 * kQuarter);
     }},
    // More channel rows than the tables hold.
    {"rows past the tables",
     [](LirvanHuloCorrections& c, std::mt19937& rng) {
         loadAdjust(c, rng, 30);
         storeLE16(c.headerV6.data() + 4, 720);
         c.adjustScale = 2;
     }},
    // A step that does not divide a turn: row starts are not multiples of
    // the columns.
    {"uneven step",
     [](LirvanHuloCorrections& c, std::mt19937& rng) {
         loadAdjust(c, rng, 60);
         storeLE16(c.headerV6.data() + 4, 720);
         c.adjustStep = 7;
         c.adjustScale = 3;
     }},
    // Minor-8 sensor rows at a step of one, indexes past the sensors.
    {"minor 8",
     [](LirvanHuloCorrections& c, std::mt19937& rng) {
         loadAdjust(c, rng, 90);
         c.minorVersion = 8;
         c.headerV8[8] = 200;
         c.adjustStep = 1;
         c.adjustScale = 5;
         for (std::size_t j = 0; j < std::size_t(LirvanHuloCorrections::kChannels); ++j)
             c.sensorIndex[j] = std::uint8_t(j * 37);
     }},
};

void decodeWith(bool before, const LirvanHuloCorrections& c, LirvanHuloStatus& status,
                const std::vector<std::uint8_t>& p, std::vector<LirvanHuloPointInfo>& out,
                std::vector<int>& written)
{
    LirvanHuloPacketUnion packet(Time{}, -1, p.data(), std::uint32_t(p.size()));
    packet.index = 7;
    const LirvanHuloFiretimes firetimes;
    written.clear();
    const auto sink = [&](int row, int slot, const LirvanHuloPointInfo& point) {
        EXPECT_EQ(row, 7);
        written.push_back(slot);
        out[std::size_t(slot)] = point;
    };
    if (before)
        zelto_before::decodePoints(c, status, packet.data, std::uint32_t(packet.index), sink);
    else
        parsePointsLirvanHuloV9(c, firetimes, status, packet, sink);
}

// The packet decoded in place into a row exactly as wide as its slots, in
// a buffer twice the widest row: false where anything past the row was
// written or the count or the block calls are not the row's.
bool decodeInPlace(LirvanHuloCalibration& calibration, LirvanHuloStatus& status, const std::vector<std::uint8_t>& p,
                   std::vector<unsigned char>& row, std::vector<LirvanHuloPointInfo>& out)
{
    constexpr unsigned char kUnwritten = 0xA5;
    std::fill(row.begin(), row.end(), kUnwritten);
    const unsigned n = LirvanHuloModel::pointsIn(p.data(), std::uint32_t(p.size()));
    unsigned doneTo = 0;
    const unsigned written = LirvanHuloModel::decodeInPlace(
        calibration, status, p.data(), std::uint32_t(p.size()), 7, reinterpret_cast<LirvanHuloPointInfo*>(row.data()),
        [&](unsigned first, unsigned count) {
            if (first == doneTo)
                doneTo = first + count;
        });
    for (unsigned slot = 0; slot < n; ++slot)
        std::memcpy(&out[slot], row.data() + std::size_t(slot) * sizeof(LirvanHuloPointInfo),
                    sizeof(LirvanHuloPointInfo));
    return written == n && doneTo == n &&
           std::all_of(row.begin() + std::ptrdiff_t(std::size_t(n) * sizeof(LirvanHuloPointInfo)), row.end(),
                       [](unsigned char b) { return b == kUnwritten; });
}

// Every mode over the packets: slots and points of both decoders, through
// the sink and in place.
long compareOver(const std::vector<std::vector<std::uint8_t>>& packets, const char* what)
{
    std::mt19937 rng(2026);
    std::vector<LirvanHuloPointInfo> was(LirvanHulo::kMaxPointsPerPacket), now(was.size());
    std::vector<int> slotsWas, slotsNow;
    std::vector<unsigned char> row(2 * sizeof(LirvanHuloPointInfo) * LirvanHulo::kMaxPointsPerPacket);
    std::vector<LirvanHuloPointInfo> inPlace(was.size());
    long compared = 0;
    for (const Calibration& cal : kCalibrations) {
        auto calibration = std::make_unique<LirvanHuloCalibration>();
        LirvanHuloCorrections* const c = &calibration->corrections;
        cal.fill(*c, rng);
        for (int mode = 0; mode < 4; ++mode) {
            LirvanHuloStatus status, statusBefore, statusInPlace;
            status.currentMode = statusBefore.currentMode = std::uint8_t(mode == 1 ? 2 : 0);
            status.displayedEcho = statusBefore.displayedEcho = std::uint8_t(mode >= 2 ? mode - 1 : 0);
            statusInPlace.currentMode = status.currentMode;
            statusInPlace.displayedEcho = status.displayedEcho;
            for (std::size_t k = 0; k < packets.size(); ++k) {
                decodeWith(true, *c, statusBefore, packets[k], was, slotsWas);
                decodeWith(false, *c, status, packets[k], now, slotsNow);
                if (::testing::Test::HasFailure())
                    return compared;
                EXPECT_EQ(slotsNow, slotsWas);
                for (int slot : slotsNow) {
                    EXPECT_TRUE(sameBits(now[std::size_t(slot)], was[std::size_t(slot)]))
                        << what << ", " << cal.name << ", mode " << mode << ", packet " << k << ", slot " << slot;
                    EXPECT_EQ(now[std::size_t(slot)].group, was[std::size_t(slot)].group);
                    ++compared;
                }
                EXPECT_TRUE(decodeInPlace(*calibration, statusInPlace, packets[k], row, inPlace))
                    << what << ", " << cal.name << ", mode " << mode << ", packet " << k
                    << ": the count, the blocks or the row's end in place";
                for (int slot : slotsWas) {
                    EXPECT_TRUE(sameBits(inPlace[std::size_t(slot)], was[std::size_t(slot)]))
                        << "in place: " << what << ", " << cal.name << ", mode " << mode << ", packet " << k
                        << ", slot " << slot;
                    EXPECT_EQ(inPlace[std::size_t(slot)].group, was[std::size_t(slot)].group);
                }
                EXPECT_EQ(slotsWas.size(), LirvanHuloModel::pointsIn(packets[k].data(), 0));
                if (::testing::Test::HasFailure())
                    return compared;
            }
        }
    }
    return compared;
}

TEST(LirvanHuloDecoderIdentity, EveryPointOfEachVersionsCaptureMatchesTheDecoderItReplaced)
{
    // Every third datagram of a turn keeps the comparison short.
    const auto packets = zelto_test::generatedDatagrams("LirvanHulo",
                                                        {{{"version", "4.9"}, {"flags", "0x10"}, {"turns", "1"}},
                                                         {{"version", "4.9"}, {"flags", "0x14"}, {"turns", "1"}, {"backward", ""}},
                                                         {{"version", "4.5"}, {"flags", "0x0F"}, {"turns", "1"}},
                                                         {{"version", "4.6"}, {"flags", "0x11"}, {"turns", "1"}}},
                                                        LirvanHulo::check, 3);
    EXPECT_GT(compareOver(packets, "capture"), 1000000);
}

// Random units, groups and header bytes at block azimuths on and beside the
// quadrants' axes, so that a block's indexes leave their quadrant, land on
// an axis or wrap past the turn.
TEST(LirvanHuloDecoderIdentity, RandomPacketsOnAndBesideTheAxesDecodeAsBefore)
{
    std::mt19937 rng(91);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::uint32_t edges[] = {0, 1, std::uint32_t(kQuarter) - 1, std::uint32_t(kQuarter),
                                   std::uint32_t(kQuarter) + 1, 2u * kQuarter, 3u * kQuarter - 1, 3u * kQuarter,
                                   std::uint32_t(LirvanHulo::kTurn) - 1, 0xFFFFFFu};
    std::vector<std::vector<std::uint8_t>> packets;
    const std::uint8_t minors[] = {5, 6, 9};
    for (int k = 0; k < 240; ++k) {
        hulo_test::HuloPacket h;
        h.minor = minors[k % 3];
        h.flags = std::uint8_t(k % 4 == 0 ? 0x10 : k % 4 == 1 ? 0x30 : 0);
        // Two blocks where a datagram and a row hold them.
        for (h.blocks = 2; h.size() > LirvanHulo::kMaxDatagram || h.blocks * h.lasers() > 512u;)
            --h.blocks;
        h.firstReturn = std::uint8_t(k % 3), h.returns = std::uint8_t(1 + k % 2);
        h.unitMm = std::uint8_t(1 + k % 5);
        h.group = std::uint8_t(k % 6);
        for (unsigned b = 0; b < h.blocks; ++b)
            h.azimuths.push_back(k % 2 ? edges[(k / 2 + b) % std::size(edges)] : std::uint32_t(byte(rng)) << 16 |
                                                                                        std::uint32_t(byte(rng)) << 8);
        for (unsigned u = 0; u < h.blocks * h.lasers(); ++u)
            h.units.push_back({std::uint16_t(byte(rng) < 30 ? 0 : byte(rng) << 8 | byte(rng)), std::uint8_t(byte(rng)),
                               std::uint8_t(byte(rng))});
        auto p = h.bytes();
        ASSERT_EQ(LirvanHulo::check(p.data(), std::uint32_t(p.size())), LirvanHulo::kData) << k;
        packets.push_back(std::move(p));
    }
    EXPECT_GT(compareOver(packets, "random"), 200000);
}

} // namespace

namespace {

// One corrections object changed in place between packets, each change a
// part of what a thread's kept channel terms are made of: every packet
// after it decodes as the replaced decoder does, through the sink and in
// place.
TEST(LirvanHuloDecoderIdentity, KeptChannelTermsFollowEachChangeOfTheCorrections)
{
    const auto packets = zelto_test::generatedDatagrams(
        "LirvanHulo", {{{"version", "4.9"}, {"flags", "0x10"}, {"turns", "1"}}}, LirvanHulo::check, 97);
    ASSERT_FALSE(packets.empty());
    std::mt19937 rng(7);
    auto calibration = std::make_unique<LirvanHuloCalibration>();
    LirvanHuloCorrections& c = calibration->corrections;
    loadAdjust(c, rng, 40);
    c.minorVersion = 7;
    c.headerV7[6] = 4;
    for (std::size_t j = 0; j < std::size_t(LirvanHuloCorrections::kChannels); ++j)
        c.sensorIndex[j] = std::uint8_t(j % 4);
    struct Change {
        const char* name;
        void (*apply)(LirvanHuloCorrections&, LirvanHuloStatus&);
    };
    const Change changes[] = {
        {"as loaded", [](LirvanHuloCorrections&, LirvanHuloStatus&) {}},
        {"one elevation", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.elevation[5] = 3 * kDeg + 11; }},
        {"last elevation", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.elevation[719] = -kQuarter - 3; }},
        {"one sensor row", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.sensorIndex[6] = 3; }},
        {"ten sensor rows",
         [](LirvanHuloCorrections& c, LirvanHuloStatus&) {
             c.headerV7[6] = 10;
             for (std::size_t j = 0; j < std::size_t(LirvanHuloCorrections::kChannels); ++j)
                 c.sensorIndex[j] = std::uint8_t(j % 10);
         }},
        // Steps of as many columns (one) and entries (18) whose rows start
        // apart from row 7 on.
        {"a step of one column", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.adjustStep = 190; }},
        {"another of one column", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.adjustStep = 195; }},
        {"sensor rows", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.headerV7[6] = 2; }},
        {"adjust step", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.adjustStep = 5; }},
        {"rows by channel", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.minorVersion = 6; }},
        {"channel rows", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { storeLE16(c.headerV6.data() + 4, 40); }},
        {"plain mode", [](LirvanHuloCorrections&, LirvanHuloStatus& s) { s.currentMode = 2; }},
        {"plain, an elevation", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.elevation[1] = 7 * kDeg; }},
        {"not loaded", [](LirvanHuloCorrections& c, LirvanHuloStatus& s) { s.currentMode = 0, c.correctionsLoaded = false; }},
        {"loaded again", [](LirvanHuloCorrections& c, LirvanHuloStatus&) { c.correctionsLoaded = true; }},
    };
    std::vector<LirvanHuloPointInfo> was(LirvanHulo::kMaxPointsPerPacket), now(was.size()), inPlace(was.size());
    std::vector<unsigned char> row(2 * sizeof(LirvanHuloPointInfo) * LirvanHulo::kMaxPointsPerPacket);
    std::vector<int> slotsWas, slotsNow;
    LirvanHuloStatus status, statusBefore, statusInPlace;
    for (const Change& change : changes) {
        change.apply(c, status);
        statusBefore.currentMode = statusInPlace.currentMode = status.currentMode;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            decodeWith(true, c, statusBefore, packets[k], was, slotsWas);
            decodeWith(false, c, status, packets[k], now, slotsNow);
            ASSERT_TRUE(decodeInPlace(*calibration, statusInPlace, packets[k], row, inPlace)) << change.name;
            ASSERT_EQ(slotsNow, slotsWas);
            for (int slot : slotsWas) {
                ASSERT_TRUE(sameBits(now[std::size_t(slot)], was[std::size_t(slot)]))
                    << change.name << ", packet " << k << ", slot " << slot;
                ASSERT_TRUE(sameBits(inPlace[std::size_t(slot)], was[std::size_t(slot)]))
                    << "in place: " << change.name << ", packet " << k << ", slot " << slot;
            }
        }
    }
}

} // namespace
