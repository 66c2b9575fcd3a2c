// The LirvanLunt decoder against its earlier form (lunt_before.h), bit for
// bit: the generator's sample captures and copies of their datagrams with
// random azimuths and units, under each corrections version (resolutions
// that divide evenly and not, offsets that reach past a turn), firing times
// on and off and each displayed echo, through the sink and in place.
#include "lunt_before.h"
#include "lunt_packets.h"

#include "common/shared_captures.h"
#include "../point_bits.h"

#include <zelto/lirvan_lunt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace zelto;

namespace {

// One set of tables to decode with. The corrections sit behind a pointer, so moving a case into
// the vector moves the pointer and leaves the tables where they are.
struct LuntCase {
    std::unique_ptr<LirvanLuntCorrections> corrections = std::make_unique<LirvanLuntCorrections>();
    LirvanLuntFiretimes firetimes;
};

// Builds 14 cases: the seven shapes below, each with firing times off and then on. The generator
// has a fixed seed, so a failing case number names the same tables when the test is run again.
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
                // Ordinary shapes draw each offset at random; the extreme one alternates -360 and
                // 360 by channel. At its resolution of 1, an offset of 360 is 360 x 25600 =
                // 9216000 ticks, the largest the cases give a channel.
                const auto pick = [&] { return std::int16_t(shape.extreme ? (i % 2 ? 360 : -360) : offset(random)); };
                k.azimuth[std::size_t(i)] = pick(), k.azimuth_even[std::size_t(i)] = pick();
                k.azimuth_odd[std::size_t(i)] = pick(), k.elevation[std::size_t(i)] = pick();
                // The two tables repeat after 50 and 61 channels, so they differ and a decoder
                // that reads the wrong side's table shows up: channel 50 has 0 in the even table
                // and 10.5 in the odd one.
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

// Bytes no decoder writes, to see that nothing lands past a row's slots.
constexpr unsigned char kUnwritten = 0xA7;

// A delivered point with the place it was delivered to. The point is held by value so that it can
// be compared after the decode has returned.
struct Slot {
    int row, slot;
    LirvanLuntPointInfo p;
};

} // namespace

// Each datagram is decoded three times for every combination of lane width, case and echo: by the
// current decoder through a callback, by the earlier one through a callback, and by the current
// one straight into a row. The earlier decoder's list is the reference for both others.
TEST(LirvanLuntDecodeIdentity, SampleAndRandomDatagramsMatchTheEarlierDecoder)
{
    std::vector<std::vector<std::uint8_t>> datagrams =
        nimbulo::test::sampleDatagrams("LirvanLunt", LirvanLunt::check, 600);
    ASSERT_FALSE(datagrams.empty());
    // Copies with random block azimuths, unit bytes, motor speed and side.
    std::mt19937 random(4);
    // The count is taken before the loop because the loop appends to the same vector; testing
    // against its growing size would make copies of copies.
    const std::size_t samples = datagrams.size();
    for (std::size_t n = 0; n < samples; n += 3) {
        // A copy, not a reference: the push_back below may move the vector's elements.
        auto d = datagrams[n];
        const LirvanLunt::HeaderV3 h(d.data());
        // Only the blocks' bytes are overwritten, from kBlocksOffset on. The block count and size
        // that the check and the decoders go by stay as the generator wrote them, so the datagram
        // is still accepted.
        for (unsigned b = 0; b < h.BlockNum(); ++b)
            for (std::uint32_t i = 0; i < h.blockSize(); ++i)
                d[LirvanLunt::kBlocksOffset + b * h.blockSize() + i] = std::uint8_t(random());
        std::uint8_t* tail = d.data() + h.tailOffset();
        tail[10] = std::uint8_t(random() & 1);
        storeLE16(tail + 18, std::uint16_t(random()));
        datagrams.push_back(std::move(d));
    }
    // Channel counts off the lanes' width, up to four blocks of them, so the
    // lanes' last block ends inside a row or at its end.
    for (const auto& shape : {std::pair<int, int>{61, 4}, {100, 3}, {3, 2}, {127, 2}}) {
        lunt_test::LuntPacket f;
        f.lasers = std::uint8_t(shape.first), f.blocks = std::uint8_t(shape.second);
        f.flags = 0x10, f.returns = 2, f.firstReturn = 1, f.speed = 4800, f.sideByte = std::uint8_t(shape.first & 1);
        for (int b = 0; b < shape.second; ++b) {
            f.coarse.push_back(std::uint16_t(random() % 36000));
            f.fine.push_back(std::uint8_t(random()));
        }
        // One unit for each laser of each block, so the shape 61 by 4 gets 244 units. Distances,
        // like the other unit bytes, take any value, including 0.
        for (int u = 0; u < shape.first * shape.second; ++u)
            f.units.push_back({std::uint16_t(random()), std::uint8_t(random()), std::uint8_t(random())});
        datagrams.push_back(f.bytes());
    }
    const std::vector<LuntCase> cases = luntCases();
    // Sized for the largest packet and used again for every decode, so there is normally room
    // behind a packet's own slots in which a stray write can be seen.
    std::vector<LirvanLuntPointInfo> row(LirvanLunt::kMaxPointsPerPacket);
    // Both lane widths, where the processor has the wider.
    for (bool narrow : {false, true})
    for (std::size_t n = 0; n < datagrams.size(); ++n) {
        // Has to be a named object: its effect is tied to its lifetime, and it must last through
        // all decodes of this datagram.
        const simd::NarrowOnly hold(narrow);
        const auto& d = datagrams[n];
        // The decoders get a pointer and no length, so a datagram must pass the check before they
        // may read it.
        ASSERT_EQ(LirvanLunt::check(d.data(), std::uint32_t(d.size())), 0) << "datagram " << n;
        const double side = LirvanLunt::sideValue(LirvanLunt::side(d.data()));
        for (std::size_t c = 0; c < cases.size(); ++c)
            for (std::uint8_t echo : {0, 1, 2}) {
                std::vector<Slot> now, was;
                // Each of the three decodes gets its own new status, so nothing one decode leaves
                // in it can reach another.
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
                    // Points are compared in order of delivery, so the same points delivered in a
                    // different order fail too.
                    ASSERT_TRUE(now[i].row == was[i].row && now[i].slot == was[i].slot) << "datagram " << n;
                    ASSERT_TRUE(zelto_test::sameBits(now[i].p, was[i].p))
                        << "datagram " << n << ", case " << c << ", echo " << int(echo) << ", point " << i
                        << (narrow ? ", four lanes" : "");
                    ASSERT_EQ(now[i].p.filterMark, was[i].p.filterMark);
                }
                // In place, into a row exactly as wide as the packet's slots.
                const unsigned width = unsigned(d[LirvanLunt::kHeaderOffset]) * d[LirvanLunt::kHeaderOffset + 1];
                ASSERT_EQ(was.size(), std::size_t(width));
                // Filled again before each decode, or a slot the decoder skipped could pass on the
                // record left there by the decode before.
                std::memset(static_cast<void*>(row.data()), kUnwritten, row.size() * sizeof row[0]);
                LirvanLuntStatus u;
                u.displayedEcho = echo;
                LirvanLunt::decodePoints(*cases[c].corrections, cases[c].firetimes, u, d.data(), side, 5,
                                         LirvanLunt::RecordsOf{row.data(), width});
                // The row is ordered by slot and the list by delivery, so each expected point is
                // looked up through its own slot number.
                for (std::size_t i = 0; i < was.size(); ++i)
                    ASSERT_TRUE(zelto_test::sameBits(row[std::size_t(was[i].slot)], was[i].p) &&
                                row[std::size_t(was[i].slot)].filterMark == was[i].p.filterMark)
                        << "in place, datagram " << n << ", case " << c << ", echo " << int(echo) << ", point " << i
                        << (narrow ? ", four lanes" : "");
                // From the first byte behind the packet's last slot to the end of the row, each
                // byte must still hold the fill value.
                const auto* past = reinterpret_cast<const unsigned char*>(row.data() + width);
                const auto* end = reinterpret_cast<const unsigned char*>(row.data() + row.size());
                ASSERT_TRUE(std::all_of(past, end, [](unsigned char b) { return b == kUnwritten; }))
                    << "in place wrote past the row, datagram " << n;
            }
    }
}

// The offsets in ticks by a double division are the integer division's, for
// every table value, at every resolution up to 300 and the large ones.
TEST(LirvanLuntDecodeIdentity, TicksByDoubleDivisionAreTheIntegerQuotient)
{
    // With the 13 large ones below there are 313 resolutions, each tried with all 65536 table
    // values, about 20.5 million divisions.
    std::vector<int> resolutions;
    for (int r = 1; r <= 300; ++r)
        resolutions.push_back(r);
    // Around 25600 the quotient of small values changes: the value 1 gives 1 at 25599 and 25600
    // but 0 at 25601.
    for (int r : {511, 512, 1000, 4095, 4096, 9999, 25599, 25600, 25601, 32767, 32768, 65534, 65535})
        resolutions.push_back(r);
    // The loop counts in int because a 16-bit counter could never pass 32767. Integer division
    // cuts towards zero, and the double form has to do the same: -1 at resolution 7 is -3657.14
    // and must give -3657, not -3658.
    for (int r : resolutions)
        for (int v = -32768; v <= 32767; ++v)
            ASSERT_EQ(LirvanLunt::ticksOf(std::int16_t(v), double(r)), std::int64_t(v) * 25600 / r)
                << "value " << v << ", resolution " << r;
}

// The terms a decode keeps for the next packet are made again when anything
// they are made of changes: each change below, made after a decode, then
// the same datagram against the earlier decoder, in both widths.
TEST(LirvanLuntDecodeIdentity, KeptTermsFollowEachChangeOfWhatTheyAreMadeOf)
{
    const std::vector<std::vector<std::uint8_t>> samples =
        nimbulo::test::sampleDatagrams("LirvanLunt", LirvanLunt::check, 1);
    ASSERT_FALSE(samples.empty());
    using Change = void (*)(LirvanLuntCorrections&, LirvanLuntFiretimes&, std::uint8_t* tail);
    // Applied from top to bottom and never undone, so each entry builds on those before it. The
    // order matters: version 1 is set before its own offset table is changed, and the second flip
    // of the side returns to the first.
    const struct {
        const char* name;
        Change apply;
    } changes[] = {
        {"an elevation", [](LirvanLuntCorrections& k, LirvanLuntFiretimes&, std::uint8_t*) { k.elevation[5] += 7; }},
        {"an offset of both sides",
         [](LirvanLuntCorrections& k, LirvanLuntFiretimes&, std::uint8_t*) {
             // Both sides' tables change by the same amount, so the change counts whichever side
             // the sample datagram is on.
             k.azimuth_even[6] += 300;
             k.azimuth_odd[6] += 300;
         }},
        {"the sections",
         [](LirvanLuntCorrections& k, LirvanLuntFiretimes&, std::uint8_t*) {
             for (auto& v : k.azimuth_section)
                 v = std::int16_t(v + 90);
         }},
        {"a firing time of both sides",
         [](LirvanLuntCorrections&, LirvanLuntFiretimes& f, std::uint8_t*) {
             f.firetime_even[7] += 30.0f;
             f.firetime_odd[7] += 30.0f;
         }},
        {"the resolution", [](LirvanLuntCorrections& k, LirvanLuntFiretimes&, std::uint8_t*) { storeLE16(k.header.bytes + 7, 200); }},
        {"firing times off", [](LirvanLuntCorrections&, LirvanLuntFiretimes& f, std::uint8_t*) { f.firetime_correction = false; }},
        {"firing times on", [](LirvanLuntCorrections&, LirvanLuntFiretimes& f, std::uint8_t*) { f.firetime_correction = true; }},
        {"the motor speed", [](LirvanLuntCorrections&, LirvanLuntFiretimes&, std::uint8_t* tail) { storeLE16(tail + 18, 4000); }},
        {"the side", [](LirvanLuntCorrections&, LirvanLuntFiretimes&, std::uint8_t* tail) { tail[10] ^= 1; }},
        {"back to the first side", [](LirvanLuntCorrections&, LirvanLuntFiretimes&, std::uint8_t* tail) { tail[10] ^= 1; }},
        {"version 1", [](LirvanLuntCorrections& k, LirvanLuntFiretimes&, std::uint8_t*) { k.header.bytes[3] = 1; }},
        {"an offset of version 1", [](LirvanLuntCorrections& k, LirvanLuntFiretimes&, std::uint8_t*) { k.azimuth[8] += 250; }},
    };
    for (bool narrow : {false, true}) {
        const simd::NarrowOnly hold(narrow);
        // Built anew for each lane width, so the second pass starts from the same tables and not
        // from the changed ones.
        auto k = std::make_unique<LirvanLuntCorrections>();
        LirvanLuntFiretimes f;
        k->header.bytes[3] = 3;
        for (std::size_t i = 0; i < std::size_t(LirvanLuntCorrections::kChannels); ++i) {
            k->elevation[i] = std::int16_t(40 * (int(i) - 64));
            // The sides' tables alike: only the side tells their terms apart.
            f.firetime_even[i] = f.firetime_odd[i] = 0.5f * float(i);
        }
        for (std::size_t n = 0; n < std::size_t(LirvanLuntCorrections::kSections); ++n)
            k->azimuth_section[n] = std::int16_t(int(n % 9) * 20 - 80);
        f.firetime_correction = true;
        std::vector<std::uint8_t> d = samples[0];
        // Points into the copy, so the changes made through it are seen by the next decode; the
        // vector must not be resized while it is in use.
        std::uint8_t* tail = d.data() + LirvanLunt::HeaderV3(d.data()).tailOffset();
        storeLE16(tail + 18, 9600);
        // Decodes with both decoders and compares. The tables are changed in place and keep their
        // addresses, so kept terms that were matched by address alone would be stale here and
        // fail.
        const auto decodeBoth = [&](const char* after) {
            std::vector<Slot> now, was;
            // Worked out on each call, since two of the changes flip the side byte.
            const double side = LirvanLunt::sideValue(LirvanLunt::side(d.data()));
            LirvanLuntStatus s, t;
            LirvanLunt::decodePoints(*k, f, s, d.data(), side, 5, [&](int row, int slot, const LirvanLuntPointInfo& p) {
                now.push_back({row, slot, p});
            });
            zelto_before::decodeLunt(*k, f, t, d.data(), side, 5, [&](int row, int slot, const LirvanLuntPointInfo& p) {
                was.push_back({row, slot, p});
            });
            ASSERT_EQ(now.size(), was.size()) << after;
            for (std::size_t i = 0; i < now.size(); ++i)
                ASSERT_TRUE(zelto_test::sameBits(now[i].p, was[i].p))
                    << "after " << after << ", point " << i << (narrow ? ", four lanes" : "");
        };
        // A decode before any change, so that the first change already meets terms kept from these
        // tables.
        decodeBoth("nothing");
        for (const auto& change : changes) {
            change.apply(*k, f, tail);
            decodeBoth(change.name);
        }
    }
}
