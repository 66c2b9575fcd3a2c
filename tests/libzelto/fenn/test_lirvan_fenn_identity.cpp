// The LirvanFenn decoders against the ones they replaced
// (lirvan_fenn_before.h): every slot of generated 4.1 and 4.3 captures and
// of packets of random bytes, under default, loaded and hostile
// corrections of every minor and corrections at the lanes' bounds, in both
// play modes, with each echo shown and firing times off and on, in eight
// and four lanes, through the sink and in place, bit for bit.
#include "../point_bits.h"
#include "fenn_packets.h"
#include "lirvan_fenn_before.h"

#include <zelto/lirvan_fenn.h>
#include <zelto/simd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zelto;
using zelto_test::sameBits;

namespace {

constexpr std::int32_t kQuarter = AngleTable::kQuarter;

struct Calibration {
    const char* name;
    void (*fill)(LirvanFennCalibration&, std::mt19937&);
};

void randomAdjust(LirvanFennCorrections& c, std::mt19937& rng, int spread)
{
    std::uniform_int_distribution<int> adjust(-spread, spread);
    for (std::size_t i = 0; i < c.azimuthAdjust.size(); ++i) {
        c.azimuthAdjust[i] = std::int8_t(adjust(rng));
        c.elevationAdjust[i] = std::int8_t(adjust(rng));
    }
}

// Offsets, elevations and firing times at the extremes the lanes take, a
// resolution of 2, or (past 1, 2) some above or below them that a lane's
// one wrap would get wrong, so those packets must take the one-point loop. The firing
// times are within reach at 600 rpm and beyond it at 1,200.
void atTheLanesBounds(LirvanFennCalibration& c, std::mt19937& rng, int past)
{
    auto& k = c.corrections;
    k.header.bytes[3] = 5;
    k.header.bytes[15] = 2;
    randomAdjust(k, rng, 127);
    const std::int32_t azimuths32[] = {0, -4607999, 4608000, past == 1 ? -9000000 : 3, past == 2 ? 9000000 : 1000};
    const std::int32_t elevations32[] = {-4575232, 9183231, past == 1 ? 9216000 : -1, 7, past == 2 ? -4700000 : -20000};
    const std::int16_t azimuths16[] = {0, -17871, 17872, std::int16_t(past == 2 ? 32767 : 1), std::int16_t(past == 1 ? -32768 : -300)};
    const std::int16_t elevations16[] = {-17872, 17000, std::int16_t(past == 2 ? -30000 : -1), 20, 32000};
    for (std::size_t j = 0; j < std::size_t(LirvanFennCorrections::kChannels); ++j) {
        k.azimuth32[j] = azimuths32[j % std::size(azimuths32)];
        k.elevation32[j] = elevations32[j % std::size(elevations32)];
        k.azimuth16[j] = azimuths16[j % std::size(azimuths16)];
        k.elevation16[j] = elevations16[j % std::size(elevations16)];
        c.firetimes.firetime[j] = j == 9 ? 45000.0f : float(j % 40);
    }
    // A shift that leaves an angle just below zero, where adding the turn
    // rounds to the turn itself.
    c.firetimes.firetime[10] = -1e-13f;
}

const Calibration kCalibrations[] = {
    {"default", [](LirvanFennCalibration&, std::mt19937&) {}},
    {"minor 3, shared adjust table",
     [](LirvanFennCalibration& c, std::mt19937& rng) {
         c.corrections.header.bytes[3] = 3;
         randomAdjust(c.corrections, rng, 4);
     }},
    {"minor 5, per-channel rows and firing times",
     [](LirvanFennCalibration& c, std::mt19937& rng) {
         randomAdjust(c.corrections, rng, 6);
         std::uniform_real_distribution<float> ft(0.0f, 60.0f);
         for (auto& f : c.firetimes.firetime)
             f = ft(rng);
     }},
    // Channels on the axes, with interleaved signs or near a turn, large
    // adjustments and firing times, a resolution of 3.
    {"hostile",
     [](LirvanFennCalibration& c, std::mt19937& rng) {
         auto& k = c.corrections;
         k.header.bytes[3] = 4;
         randomAdjust(k, rng, 127);
         const std::int32_t angles32[] = {0, 1, -1, kQuarter, -kQuarter, 2 * kQuarter, kQuarter - 1, 4 * kQuarter,
                                          -4 * kQuarter + 1, 17};
         const std::int16_t angles16[] = {0, 1, -1, 9000, -9000, 18000, 8999, 27000, -27001, 17, 12000, -12000};
         for (std::size_t j = 0; j < std::size_t(LirvanFennCorrections::kChannels); ++j) {
             k.azimuth32[j] = angles32[j % std::size(angles32)] / 3;
             k.elevation32[j] = j % 2 ? angles32[(j / 2) % std::size(angles32)] / 3 : (j % 4 ? 500 : -500);
             k.azimuth16[j] = std::int16_t(angles16[j % std::size(angles16)] / 3);
             k.elevation16[j] = std::int16_t(j % 2 ? angles16[(j / 2) % std::size(angles16)] / 3 : (j % 4 ? 50 : -50));
             c.firetimes.firetime[j] = j % 5 ? float(j) : -4e4f;
         }
         k.header.bytes[15] = 3;
     }},
    {"at the lanes' bounds", [](LirvanFennCalibration& c, std::mt19937& rng) { atTheLanesBounds(c, rng, 0); }},
    {"past the lanes' upper bounds", [](LirvanFennCalibration& c, std::mt19937& rng) { atTheLanesBounds(c, rng, 1); }},
    {"past the lanes' lower bounds", [](LirvanFennCalibration& c, std::mt19937& rng) { atTheLanesBounds(c, rng, 2); }},
};

void decodeWith(bool before, const LirvanFennCalibration& c, LirvanFennStatus& status,
                const std::vector<std::uint8_t>& p, int field, std::vector<LirvanFennPointInfo>& out,
                std::vector<int>& written)
{
    written.clear();
    const auto sink = [&](int row, int slot, const LirvanFennPointInfo& point) {
        EXPECT_EQ(row, 5);
        written.push_back(slot);
        out[std::size_t(slot)] = point;
    };
    const bool shared = c.corrections.minor() == 3;
    if (p[3] == LirvanFenn::kMinor43) {
        if (before)
            zelto_before::points43(c.corrections, c.firetimes, status, p.data(), 5, sink);
        else
            LirvanFenn::points43(c.corrections, c.firetimes, status, p.data(), 5, sink);
    } else if (shared) {
        if (before)
            zelto_before::points41<false>(c.corrections, status, p.data(), field, 5, sink);
        else
            LirvanFenn::points41<false>(c.corrections, status, p.data(), field, 5, sink);
    } else {
        if (before)
            zelto_before::points41<true>(c.corrections, status, p.data(), field, 5, sink);
        else
            LirvanFenn::points41<true>(c.corrections, status, p.data(), field, 5, sink);
    }
}

// The current decoders into a row of `width` slots in place, the form the
// parser runs.
void decodeInPlace(const LirvanFennCalibration& c, LirvanFennStatus& status, const std::vector<std::uint8_t>& p,
                   int field, LirvanFennPointInfo* row, unsigned width)
{
    const LirvanFenn::RecordsOf out{row, width};
    if (p[3] == LirvanFenn::kMinor43)
        LirvanFenn::points43(c.corrections, c.firetimes, status, p.data(), 5, out);
    else if (c.corrections.minor() == 3)
        LirvanFenn::points41<false>(c.corrections, status, p.data(), field, 5, out);
    else
        LirvanFenn::points41<true>(c.corrections, status, p.data(), field, 5, out);
}

// Bytes no decoder writes, to see that nothing lands past a row's slots.
constexpr unsigned char kUnwritten = 0xA7;

long compareOver(const std::vector<std::vector<std::uint8_t>>& packets, const char* what)
{
    std::mt19937 rng(2027);
    std::vector<LirvanFennPointInfo> was(LirvanFenn::kMaxPointsPerPacket), now(was.size()), inPlace(was.size());
    std::vector<int> slotsWas, slotsNow;
    long compared = 0;
    for (const bool narrow : {false, true})
    for (const Calibration& cal : kCalibrations) {
        const simd::NarrowOnly hold(narrow);
        auto c = std::make_unique<LirvanFennCalibration>();
        cal.fill(*c, rng);
        const MirrorField::Windows windows = c->corrections.windows41();
        for (int mode = 0; mode < 4; ++mode) {
            LirvanFennStatus status, statusBefore, statusInPlace;
            status.currentMode = statusBefore.currentMode = std::uint8_t(mode == 1 ? 2 : 0);
            status.displayedEcho = statusBefore.displayedEcho = std::uint8_t(mode >= 2 ? mode - 1 : 0);
            statusInPlace.currentMode = status.currentMode;
            statusInPlace.displayedEcho = status.displayedEcho;
            c->firetimes.enabled = mode % 2 == 0;
            for (std::size_t k = 0; k < packets.size(); ++k) {
                const auto& p = packets[k];
                // The recorded field, none, or one past the searched windows.
                const int field = k % 5 == 3 ? -1 : k % 5 == 4 ? 7 : windows.fieldOf(LirvanFenn::firstAzimuth(p.data()));
                decodeWith(true, *c, statusBefore, p, field, was, slotsWas);
                decodeWith(false, *c, status, p, field, now, slotsNow);
                if (::testing::Test::HasFailure())
                    return compared;
                EXPECT_EQ(slotsNow, slotsWas);
                for (int slot : slotsNow) {
                    EXPECT_TRUE(sameBits(now[std::size_t(slot)], was[std::size_t(slot)]))
                        << what << ", " << cal.name << ", mode " << mode << ", packet " << k << ", slot " << slot
                        << (narrow ? ", four lanes" : "");
                    ++compared;
                }
                // In place, into a row exactly as wide as the packet's slots.
                const unsigned width = unsigned(p[LirvanFenn::kHeaderOffset]) * p[LirvanFenn::kHeaderOffset + 1];
                std::memset(static_cast<void*>(inPlace.data()), kUnwritten, inPlace.size() * sizeof inPlace[0]);
                decodeInPlace(*c, statusInPlace, p, field, inPlace.data(), width);
                EXPECT_EQ(slotsWas.size(), std::size_t(width));
                for (int slot : slotsWas)
                    EXPECT_TRUE(sameBits(inPlace[std::size_t(slot)], was[std::size_t(slot)]))
                        << what << " in place, " << cal.name << ", mode " << mode << ", packet " << k << ", slot "
                        << slot << (narrow ? ", four lanes" : "");
                const auto* past = reinterpret_cast<const unsigned char*>(inPlace.data() + width);
                const auto* end = reinterpret_cast<const unsigned char*>(inPlace.data() + inPlace.size());
                EXPECT_TRUE(std::all_of(past, end, [](unsigned char b) { return b == kUnwritten; }))
                    << what << " in place wrote past the row, " << cal.name << ", packet " << k;
            }
        }
    }
    return compared;
}

TEST(LirvanFennDecoderIdentity, EveryPointOfBothVersionsCapturesMatchesTheDecodersTheyReplaced)
{
    const auto packets = zelto_test::generatedDatagrams(
        "LirvanFenn",
        {{{"version", "4.1"}, {"turns", "1"}, {"fault-every", "0"}},
         {{"version", "4.3"}, {"turns", "1"}, {"fault-every", "0"}},
         {{"version", "4.3"}, {"flags", "0x10"}, {"turns", "1"}, {"backward", ""}, {"fault-every", "0"}}},
        LirvanFenn::check, 3);
    EXPECT_GT(compareOver(packets, "capture"), 1000000);
}

// Random units and header bytes at block azimuths on and beside the
// quadrants' axes, so that a block's indexes leave their quadrant, land on
// an axis or wrap past the turn.
TEST(LirvanFennDecoderIdentity, RandomPacketsOnAndBesideTheAxesDecodeAsBefore)
{
    std::mt19937 rng(92);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::uint32_t edges43[] = {0, 1, std::uint32_t(kQuarter) - 1, std::uint32_t(kQuarter),
                                     std::uint32_t(kQuarter) + 1, 2u * kQuarter, 3u * kQuarter - 1, 3u * kQuarter,
                                     std::uint32_t(LirvanFenn::kTurn43) - 1};
    const std::uint32_t edges41[] = {0, 1, 8999, 9000, 9001, 18000, 26999, 27000, 35999};
    std::vector<std::vector<std::uint8_t>> packets;
    for (int k = 0; k < 400; ++k) {
        const bool v41 = k % 2 == 0;
        fenn_test::FennPacket f;
        f.minor = v41 ? 1 : 3;
        f.lasers = std::uint8_t(k % 3 == 0 ? 128 : 64 + k % 61);
        f.flags = std::uint8_t(v41 ? 0 : k % 4 == 1 ? 0x30 : 0x10);
        // As many blocks as a datagram and a row hold, at most four.
        for (f.blocks = 4; f.size() > LirvanFenn::kMaxDatagram || unsigned(f.blocks) * f.lasers > 512u;)
            --f.blocks;
        f.firstReturn = std::uint8_t(k % 3), f.returns = std::uint8_t(1 + k % 2);
        f.unitMm = std::uint8_t(1 + k % 5);
        f.speedTenths = std::int16_t(k % 7 == 0 ? -12000 : 6000);
        for (unsigned b = 0; b < f.blocks; ++b) {
            const std::uint32_t edge = v41 ? edges41[(k / 2 + b) % std::size(edges41)]
                                           : edges43[(k / 2 + b) % std::size(edges43)];
            const std::uint32_t any = v41 ? std::uint32_t(byte(rng) << 8 | byte(rng)) % 36000u
                                          : (std::uint32_t(byte(rng) << 8 | byte(rng)) % 36000u) << 8 |
                                                std::uint32_t(byte(rng));
            f.azimuths.push_back(k % 4 < 2 ? edge : any);
        }
        for (unsigned u = 0; u < unsigned(f.blocks) * f.lasers; ++u)
            f.units.push_back({std::uint16_t(byte(rng) < 30 ? 0 : byte(rng) << 8 | byte(rng)), std::uint8_t(byte(rng)),
                               std::uint8_t(byte(rng))});
        auto p = f.bytes();
        ASSERT_EQ(LirvanFenn::check(p.data(), std::uint32_t(p.size())), LirvanFenn::kData) << k;
        packets.push_back(std::move(p));
    }
    EXPECT_GT(compareOver(packets, "random"), 300000);
}

} // namespace

// The inline rounding of adjust values against the library's, narrowed as
// the decoders narrow it: every half step within the tables' reach and the
// floats either side of it, random values, and what only the library takes.
TEST(LirvanFennDecodeIdentity, AdjustValuesRoundAsTheLibraryRounds)
{
    const auto library = [](float v) { return std::int8_t(std::lround(v)); };
    std::vector<float> values;
    for (int k = -2000; k <= 2000; ++k) {
        const float h = 0.25f * float(k);
        values.insert(values.end(), {h, std::nextafter(h, -1e9f), std::nextafter(h, 1e9f)});
    }
    std::mt19937 random(41);
    std::uniform_real_distribution<float> wide(-600.0f, 600.0f);
    for (int n = 0; n < 2000000; ++n)
        values.push_back(wide(random));
    for (float v : {0.0f, -0.0f, 1e-40f, -1e-40f, 0x1p22f, -0x1p22f, std::nextafter(0x1p22f, 0.0f),
                    std::nextafter(-0x1p22f, 0.0f), 1e9f, -1e9f})
        values.push_back(v);
    for (float v : values)
        ASSERT_EQ(LirvanFennCorrections::rounded(v), library(v)) << v;
}

// A 4.3 angle a hair below zero, whose sum with the turn rounds to the turn
// itself, lies at zero, not at 360 degrees: the block's azimuth term zero
// (raw, or at a window's start with no offset or adjustment) and a firing
// shift just below zero, in both widths.
TEST(LirvanFennDecoderIdentity, AnAngleJustBelowZeroThatRoundsToATurnLiesAtZero)
{
    struct Case {
        const char* name;
        bool raw;
    };
    const Case cases[] = {{"raw", true}, {"at a window's start", false}};
    for (const bool narrow : {false, true})
    for (const Case& c : cases) {
        const simd::NarrowOnly hold(narrow);
        auto cal = std::make_unique<LirvanFennCalibration>();
        auto& k = cal->corrections;
        k.azimuth32.fill(0);
        cal->firetimes.enabled = true;
        for (std::size_t j = 0; j < cal->firetimes.firetime.size(); ++j)
            cal->firetimes.firetime[j] = j % 3 == 1 ? -1e-13f : 0.0f;
        const std::uint32_t A = c.raw ? 0u : k.start32[1] * k.header.resolution();
        ASSERT_TRUE(c.raw || k.hasWindow(k.windows43().fieldOf(A))) << c.name;
        fenn_test::FennPacket f;
        f.minor = 3, f.lasers = 16, f.blocks = 2;
        f.speedTenths = 6000;
        f.azimuths = {A, A};
        for (unsigned u = 0; u < 32; ++u)
            f.units.push_back({std::uint16_t(100 + u), std::uint8_t(u), 0});
        const auto p = f.bytes();
        ASSERT_EQ(LirvanFenn::check(p.data(), std::uint32_t(p.size())), LirvanFenn::kData);
        LirvanFennStatus status, statusBefore;
        status.currentMode = statusBefore.currentMode = std::uint8_t(c.raw ? 2 : 0);
        std::vector<LirvanFennPointInfo> was(LirvanFenn::kMaxPointsPerPacket), now(was.size());
        std::vector<int> slotsWas, slotsNow;
        decodeWith(true, *cal, statusBefore, p, -1, was, slotsWas);
        decodeWith(false, *cal, status, p, -1, now, slotsNow);
        ASSERT_EQ(slotsNow, slotsWas);
        for (int slot : slotsNow) {
            EXPECT_TRUE(sameBits(now[std::size_t(slot)], was[std::size_t(slot)]))
                << c.name << ", slot " << slot << (narrow ? ", four lanes" : "");
            EXPECT_EQ(now[std::size_t(slot)].azimuthCalib, 0.0f) << c.name << ", slot " << slot;
        }
    }
}

// The 4.3 terms a decode keeps for the next packet are made again when
// anything they are made of changes: each change below, made after a
// decode, then the same packet against the replaced decoder, in both widths.
TEST(LirvanFennDecoderIdentity, Kept43TermsFollowEachChangeOfWhatTheyAreMadeOf)
{
    using Change = void (*)(LirvanFennCalibration&, LirvanFennStatus&, fenn_test::FennPacket&);
    const struct {
        const char* name;
        Change apply;
    } changes[] = {
        {"an elevation", [](LirvanFennCalibration& c, LirvanFennStatus&, fenn_test::FennPacket&) { c.corrections.elevation32[5] += 700; }},
        {"an offset", [](LirvanFennCalibration& c, LirvanFennStatus&, fenn_test::FennPacket&) { c.corrections.azimuth32[6] += 9000; }},
        {"the resolution", [](LirvanFennCalibration& c, LirvanFennStatus&, fenn_test::FennPacket&) { c.corrections.header.bytes[15] = 2; }},
        {"a firing time", [](LirvanFennCalibration& c, LirvanFennStatus&, fenn_test::FennPacket&) { c.firetimes.firetime[7] += 30.0f; }},
        {"the motor speed", [](LirvanFennCalibration&, LirvanFennStatus&, fenn_test::FennPacket& f) { f.speedTenths = -9000; }},
        {"firing times off", [](LirvanFennCalibration& c, LirvanFennStatus&, fenn_test::FennPacket&) { c.firetimes.enabled = false; }},
        {"the motor speed, firing times off", [](LirvanFennCalibration&, LirvanFennStatus&, fenn_test::FennPacket& f) { f.speedTenths = 3000; }},
        {"firing times on", [](LirvanFennCalibration& c, LirvanFennStatus&, fenn_test::FennPacket&) { c.firetimes.enabled = true; }},
        {"play mode 2", [](LirvanFennCalibration&, LirvanFennStatus& s, fenn_test::FennPacket&) { s.currentMode = 2; }},
        {"play mode 0", [](LirvanFennCalibration&, LirvanFennStatus& s, fenn_test::FennPacket&) { s.currentMode = 0; }},
    };
    for (const bool narrow : {false, true}) {
        const simd::NarrowOnly hold(narrow);
        auto c = std::make_unique<LirvanFennCalibration>();
        std::mt19937 rng(5);
        randomAdjust(c->corrections, rng, 20);
        c->firetimes.enabled = true;
        for (std::size_t j = 0; j < c->firetimes.firetime.size(); ++j)
            c->firetimes.firetime[j] = 0.75f * float(j % 40);
        fenn_test::FennPacket f;
        f.minor = 3, f.lasers = 40, f.blocks = 3, f.flags = 0x10, f.speedTenths = 6000;
        const std::uint32_t A = c->corrections.start32[1] + 5000u;
        f.azimuths = {A, A + 3, 100};
        for (unsigned u = 0; u < 120; ++u)
            f.units.push_back({std::uint16_t(300 + u), std::uint8_t(u), std::uint8_t(u / 2)});
        LirvanFennStatus status, statusBefore;
        const auto decodeBoth = [&](const char* after) {
            const auto p = f.bytes();
            ASSERT_EQ(LirvanFenn::check(p.data(), std::uint32_t(p.size())), LirvanFenn::kData) << after;
            statusBefore.currentMode = status.currentMode;
            std::vector<LirvanFennPointInfo> was(LirvanFenn::kMaxPointsPerPacket), now(was.size());
            std::vector<int> slotsWas, slotsNow;
            decodeWith(true, *c, statusBefore, p, -1, was, slotsWas);
            decodeWith(false, *c, status, p, -1, now, slotsNow);
            ASSERT_EQ(slotsNow, slotsWas) << after;
            for (int slot : slotsNow)
                ASSERT_TRUE(sameBits(now[std::size_t(slot)], was[std::size_t(slot)]))
                    << "after " << after << ", slot " << slot << (narrow ? ", four lanes" : "");
        };
        decodeBoth("nothing");
        for (const auto& change : changes) {
            change.apply(*c, status, f);
            decodeBoth(change.name);
        }
    }
}
