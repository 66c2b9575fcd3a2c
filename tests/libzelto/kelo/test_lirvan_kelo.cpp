// LirvanKelo datagrams of every minor built byte by byte from the layouts,
// checked, timed and decoded; expected points computed here from the
// geometry with the library's trigonometry, not through the decoders'
// tables or helpers.
#include "common/shared_captures.h"

#include "kelo_lanes.h"

#include <capture/capture.h>
#include <zelto/lirvan_kelo.h>
#include <zelto/pcap_loader.h>
#include <zelto/recognisers.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace zelto;
namespace capture = nimbulo::capture;

namespace {

constexpr double kRad = M_PI / 180.0;
constexpr std::int64_t kT0s = 1614834367; // 2021-03-04 05:06:07 UTC

struct Unit {
    std::uint16_t distance = 0; // distance units
    std::uint8_t reflectivity = 0;
    std::uint8_t extra[3] = {0, 0, 0}; // the optional bytes, in their order
};

// One datagram of any minor, laid out here from the layout tables.
struct KeloPacket {
    std::uint8_t minor = 4;
    std::uint8_t lasers = 8, blocks = 2;
    std::uint8_t flags = 0;
    std::uint8_t firstReturn = 1, unitMm = 4, returnCount = 1;
    std::vector<std::uint16_t> azimuths; // per block; 0 when missing
    std::vector<Unit> units;             // block-major; zero when missing
    std::uint8_t returnMode = 0x37, operationMode = 0;
    std::vector<int> angleStates; // per block; 0 when missing
    std::uint16_t rpm = 600;
    std::uint16_t up = 0, down = 0, error = 0;
    std::uint8_t upId = 0, downId = 0, errorId = 0;
    // Year since 1900, month, day, hour, minute, second: with the default 250000 microseconds
    // these bytes are the moment kT0s plus a quarter second.
    std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
    std::uint32_t micros = 250000;
    std::uint8_t safety[5] = {0, 0, 0, 0, 0};
    bool sequence = false; // minor 3: the 812-byte form

    bool v3() const { return minor == 3; }
    // Size of one channel's unit. Minors 5 and 6 have a fixed size whatever the flags; minor 4
    // adds one byte to its 3 for each of bits 4, 5 and 6, so 0x70 gives 6. Minor 3 does not take
    // its size from here: its callers use 3.
    unsigned unit() const
    {
        if (minor == 5)
            return 12;
        if (minor == 6)
            return 7;
        return 3 + ((flags >> 4) & 1) + ((flags >> 5) & 1) + ((flags >> 6) & 1);
    }
    // Minor 3 stores 128 units of 3 bytes behind a 2-byte azimuth, 386 bytes, even when the header
    // names fewer lasers.
    std::size_t blockStride() const { return v3() ? 386 : 2 + unit() * lasers; }
    std::size_t blocksEnd() const { return 12 + std::size_t(blocks) * blockStride(); }
    // For minor 3 the tail stands at 12 + 2 * 386 = 784 whatever the block count. The others have
    // 4 bytes after the blocks and, with flag 0x04, 17 more before the tail.
    std::size_t tailAt() const { return v3() ? 784 : blocksEnd() + 4 + ((flags & 0x04) ? 17 : 0); }
    int state(unsigned b) const { return b < angleStates.size() ? angleStates[b] : 0; }

    std::vector<std::uint8_t> bytes() const
    {
        // A tail of 30 bytes plus the optional parts behind it. Minor 4 with 64 lasers, 4 blocks
        // and no flags: 12 + 4 * 194 + 4 + 30 = 822, the length NamedSizesAndRejections expects.
        std::size_t size = v3() ? (sequence ? 812 : 808)
                                : tailAt() + 30 + ((flags & 0x02) ? 22 : 0) + ((flags & 0x01) ? 4 : 0) +
                                      ((flags & 0x08) ? 32 : 0);
        std::vector<std::uint8_t> p(size, 0xCC); // unread bytes are not zero
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 1, p[3] = minor, p[4] = 0x80, p[5] = 0;
        p[6] = lasers, p[7] = blocks, p[8] = firstReturn, p[9] = unitMm, p[10] = returnCount, p[11] = flags;
        const unsigned stored = v3() ? 2 : blocks;
        for (unsigned b = 0; b < stored; ++b) {
            std::uint8_t* block = p.data() + 12 + b * blockStride();
            storeLE16(block, b < azimuths.size() ? azimuths[b] : 0);
            for (unsigned c = 0; c < (v3() ? 128u : lasers); ++c) {
                // units is indexed by the header's laser count, not by the 128 stored: with 100
                // lasers, block 1 starts at units[100].
                const std::size_t k = std::size_t(b) * lasers + c;
                const Unit u = c < lasers && k < units.size() ? units[k] : Unit{};
                std::uint8_t* at = block + 2 + (v3() ? 3 : unit()) * c;
                storeLE16(at, u.distance);
                at[2] = u.reflectivity;
                // Minors 5 and 6 also have bytes past the third, but those keep the 0xCC fill. A
                // decoder that took them for confidence, weight or light would show 204 where the
                // tests expect 0.
                if (minor == 4)
                    for (unsigned x = 0; x + 3 < unit(); ++x)
                        at[3 + x] = u.extra[x];
            }
        }
        std::uint8_t* t = p.data() + tailAt();
        storeLE16(t, up);
        t[2] = upId;
        storeLE16(t + 3, down);
        t[5] = downId;
        if (v3()) {
            // Two bits for each block, the first block highest: states {2, 1} of two blocks give 2
            // << 2 | 1 = 9, and with operation mode 2 the byte becomes 0x92.
            std::uint8_t states = 0;
            for (unsigned b = 0; b < blocks && b < 2; ++b)
                states = std::uint8_t(states | state(b) << (2 * (blocks - 1 - b)));
            t[6] = std::uint8_t(operationMode | states << 4);
            storeLE16(t + 7, error);
            t[9] = errorId;
            storeLE16(t + 10, rpm);
            storeLE32(t + 12, micros);
            t[16] = returnMode;
            std::copy(calendar, calendar + 6, t + 18);
        } else {
            storeLE16(t + 6, error);
            t[8] = errorId;
            // Eight blocks share 16 bits with block 0 at the top: {3, 0, 1, 2, 0, 0, 0, 1} gives
            // 0xC601. Later blocks have no room here and are not written.
            std::uint16_t states = 0;
            for (unsigned b = 0; b < 8; ++b)
                states = std::uint16_t(states | state(b) << (2 * (7 - b)));
            storeLE16(t + 9, states);
            t[11] = std::uint8_t(0xF0 | operationMode);
            t[12] = returnMode;
            storeLE16(t + 13, rpm);
            std::copy(calendar, calendar + 6, t + 15);
            storeLE32(t + 21, micros);
            if (flags & 0x04)
                std::copy(safety, safety + 5, p.data() + blocksEnd() + 4);
        }
        return p;
    }
};

KeloPacket layout(std::uint8_t minor, std::uint8_t lasers, std::uint8_t blocks, std::uint8_t flags)
{
    KeloPacket d;
    d.minor = minor, d.lasers = lasers, d.blocks = blocks, d.flags = flags;
    return d;
}

struct Decoded {
    std::vector<int> slotNumbers;
    std::vector<LirvanKeloPointInfo> points;
};

// Decodes through the sink and returns those points, then repeats the packet in place and
// compares. A difference between the two paths is therefore reported in whichever test calls this,
// and status is written several times from the same packet.
Decoded decode(const std::vector<std::uint8_t>& p, LirvanKeloCorrections& c, LirvanKeloStatus& status,
               std::uint32_t row = 7)
{
    Decoded d;
    LirvanKeloModel::decode(c, status, p.data(), std::uint32_t(p.size()), row,
                            [&](int r, int slot, LirvanKeloPointInfo q) {
                                EXPECT_EQ(r, int(row));
                                d.slotNumbers.push_back(slot);
                                d.points.push_back(q);
                            });
    // In place over garbage, the same packet again, in every lane form the
    // processor runs: every field of every slot written, the same records
    // to the bit (the forms round every lane alike).
    for (const int lanes : zelto_test::keloLaneForms()) {
        const zelto_test::KeloLanes form(lanes);
        std::vector<LirvanKeloPointInfo> rowRecords(LirvanKelo::kMaxPointsPerPacket);
        std::memset(static_cast<void*>(rowRecords.data()), 0xA5, rowRecords.size() * sizeof(LirvanKeloPointInfo));
        unsigned handed = 0;
        // The callback reports finished runs of records. They must join up without gap or overlap,
        // so first has to equal the count handed so far, and the last run must end at the returned
        // count.
        const unsigned written = LirvanKeloModel::decodeInPlace(c, status, p.data(), std::uint32_t(p.size()), row,
                                                                rowRecords.data(), [&](unsigned first, unsigned count) {
                                                                    EXPECT_EQ(first, handed);
                                                                    handed = first + count;
                                                                });
        EXPECT_EQ(written, d.points.size());
        EXPECT_EQ(handed, written);
        // Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals the same
        // NaN.
        const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        for (std::size_t k = 0; k < d.points.size() && k < written; ++k) {
            // The in-place form stores by slot number while the sink's points come in call order,
            // so the slot number noted at the call links the two.
            const LirvanKeloPointInfo &a = rowRecords[std::size_t(d.slotNumbers[k])], &b = d.points[k];
            EXPECT_TRUE(a.timestamp == b.timestamp && same(a.azimuth, b.azimuth) &&
                        same(a.azimuthCalib, b.azimuthCalib) && same(a.elevation, b.elevation) &&
                        same(a.elevationCalib, b.elevationCalib) && same(a.distance, b.distance) &&
                        same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) &&
                        a.intensity == b.intensity && a.channel == b.channel && a.angleState == b.angleState &&
                        a.confidence == b.confidence && a.weightFactor == b.weightFactor && a.envLight == b.envLight &&
                        a.selected == b.selected)
                << "slot " << d.slotNumbers[k] << " in place differs from the sink's record"
                << ", " << lanes << " lanes";
        }
    }
    return d;
}

// fmod keeps the sign of its first argument, so -1.2 stays -1.2 and needs the extra turn to become
// 358.8.
double wrap360(double a)
{
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// tolerance applies to the azimuth alone; distance, elevation and position have fixed limits. The
// azimuth is compared around the circle, so 359.9999 against 0.0001 counts as 0.0002 apart, while
// the two range checks still require a value wrapped into 0 to below 360.
void expectAt(const LirvanKeloPointInfo& p, double distance, double elevation, double azimuth, double tolerance)
{
    EXPECT_NEAR(p.distance, distance, 1e-4);
    EXPECT_NEAR(p.elevation, elevation, 2e-3);
    EXPECT_NEAR(std::remainder(p.azimuthCalib - azimuth, 360.0), 0.0, tolerance);
    EXPECT_GE(p.azimuthCalib, 0.0f);
    EXPECT_LT(p.azimuthCalib, 360.0f);
    const double r = distance * std::cos(elevation * kRad);
    EXPECT_NEAR(p.x, r * std::sin(azimuth * kRad), 2e-3);
    EXPECT_NEAR(p.y, r * std::cos(azimuth * kRad), 2e-3);
    EXPECT_NEAR(p.z, distance * std::sin(elevation * kRad), 2e-3);
}

// The geometric centre: the return re-expressed from a centre offset along
// the channel's direction, on the sphere of the measured distance.
struct Centred {
    double elevation, azimuthChange;
};
// offset and el give the unit direction u, and t is the distance along it at which centre + u * t
// has length d. The larger root is taken, which lies in front of the centre as long as the centre
// is inside the sphere. The azimuth change is relative to offset and needs no wrap for the small
// angles used here.
Centred fromCentre(double d, double offset, double el, double cx, double cy, double cz)
{
    const double ux = std::sin(offset * kRad) * std::cos(el * kRad), uy = std::cos(offset * kRad) * std::cos(el * kRad),
                 uz = std::sin(el * kRad);
    const double m = 2 * (ux * cx + uy * cy + uz * cz), k = cx * cx + cy * cy + cz * cz - d * d;
    const double t = std::sqrt(m * m / 4 - k) - m / 2;
    const double x = cx + ux * t, y = cy + uy * t, z = cz + uz * t;
    return {std::asin(z / d) / kRad, std::atan2(x, y) / kRad - offset};
}

// Elevation changes linearly over the channels, but the azimuth offsets repeat after 8. Tests that
// use more than 8 lasers must therefore compute the expected offset with the channel modulo 8.
void setFan(LirvanKeloCorrections& c, double el0, double elStep, double az0, double azStep)
{
    std::array<float, 128> el{}, az{};
    for (int k = 0; k < 128; ++k)
        el[std::size_t(k)] = float(el0 + elStep * k), az[std::size_t(k)] = float(az0 + azStep * (k % 8));
    c.channel.setAngles(el, az);
}

// Section values for channel k: section s gives (100 s + k + 1, -(50 s + k + 1)) ns.
void setFiretimes(LirvanKeloCorrections& c, double threshold)
{
    c.firetime.threshold = threshold;
    for (int k = 0; k < 128; ++k)
        for (int s = 0; s < 8; ++s)
            c.firetime.values[std::size_t(k)].section[std::size_t(s)] = {100 * s + k + 1, -(50 * s + k + 1)};
}

// Repeats the rule of setFiretimes: section 2 of channel 3 gives 204 ns far and -104 ns near. It
// has to change along with that function.
double firetimeOf(int section, int k, bool far)
{
    return far ? 100.0 * section + k + 1 : -(50.0 * section + k + 1);
}

// Collects up to perSample datagrams from each sample capture of a model. An unknown model gives
// an empty list and a sample without a path is skipped, so callers must check that something came
// back before relying on a loop over it. rpm is applied where the sample does not set its own.
std::vector<std::vector<std::uint8_t>> sampleDatagrams(const std::string& model, std::size_t perSample,
                                                       const char* rpm = nullptr)
{
    std::vector<std::vector<std::uint8_t>> out;
    const capture::CaptureModel* m = capture::findModel(model);
    if (!m)
        return out;
    for (auto options : m->samples) {
        if (rpm && !capture::optionValue(options, "rpm"))
            options["rpm"] = rpm;
        const std::string path = nimbulo::test::sampleCapture(model, options);
        if (path.empty())
            continue;
        PcapLoader reader;
        reader.load(path);
        std::size_t taken = 0;
        reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
            if (taken++ < perSample)
                out.emplace_back(d, d + n);
            return 0;
        });
        while (reader.next() >= 0 && taken < perSample) {
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Check

TEST(LirvanKeloCheck, EverySelfDescribingMinorAndFlagCombinationHasItsLength)
{
    // 40 lasers by 3 blocks keep the point count at 120, so length, minor and major version alone
    // decide here. The length must match exactly: one byte less or more is refused with 2.
    for (const std::uint8_t minor : {4, 5, 6}) {
        for (int flags = 0; flags < 256; ++flags) {
            SCOPED_TRACE(testing::Message() << "minor " << int(minor) << " flags " << flags);
            const auto p = layout(minor, 40, 3, std::uint8_t(flags)).bytes();
            const auto n = std::uint32_t(p.size());
            EXPECT_EQ(LirvanKelo::check(p.data(), n), 0);
            EXPECT_TRUE(LirvanKeloPacketUnion::fits(n));
            EXPECT_EQ(LirvanKelo::check(p.data(), n - 1), 2);
            auto longer = p;
            longer.push_back(0);
            EXPECT_EQ(LirvanKelo::check(longer.data(), n + 1), 2);
            for (const std::uint8_t other : {0, 1, 2, 7, 8, 255}) {
                auto q = p;
                q[3] = other;
                EXPECT_NE(LirvanKelo::check(q.data(), n), 0) << int(other);
            }
            auto major = p;
            major[2] = 2;
            EXPECT_EQ(LirvanKelo::check(major.data(), n), 2);
        }
    }
}

TEST(LirvanKeloCheck, NamedSizesAndRejections)
{
    // The results in the table: 0 is accepted, 1 is a delimiter that is absent or wrong, 2 is a
    // header or length that does not fit.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        std::size_t length;
    };
    auto badDelimiter = layout(4, 64, 4, 0).bytes();
    badDelimiter[1] = 0xFE;
    // Changes one byte after the packet is built, so the header disagrees with the length, or a
    // count passes its limit while the length stays that of the original.
    const auto relabel = [](KeloPacket d, std::size_t at, std::uint8_t value) {
        auto p = d.bytes();
        p[at] = value;
        return p;
    };
    KeloPacket v3seq = layout(3, 128, 2, 0);
    v3seq.sequence = true;
    std::vector<std::uint8_t> v3short = layout(3, 128, 2, 0).bytes();
    v3short.resize(810);
    // The largest accepted length comes from minor 5 with 255 blocks of 2 lasers and its four
    // optional parts: 12 + 255 * 26 + 4 + 17 + 30 + 22 + 4 + 32 = 6751. The 513-point case has a
    // length that fits its header, 12 + 9 * 401 + 34 = 3655, and is refused for its count of
    // points; 512 points pass in other tests.
    const std::vector<Case> cases = {
        {"1.4 bare 64 x 4", layout(4, 64, 4, 0x00).bytes(), 0, 822},
        {"1.4 everything 128 x 2", layout(4, 128, 2, 0x7F).bytes(), 0, 1661},
        {"1.4 confidence and function safety", layout(4, 128, 2, 0x14).bytes(), 0, 1091},
        {"1.5 confidence flag keeps 12-byte units", layout(5, 32, 2, 0x10).bytes(), 0, 818},
        {"1.6 weight flag keeps 7-byte units", layout(6, 32, 2, 0x20).bytes(), 0, 498},
        {"1.5 largest record", layout(5, 2, 255, 0x0F).bytes(), 0, 6751},
        {"no lasers", layout(4, 0, 2, 0).bytes(), 0, 50},
        {"no blocks", layout(6, 128, 0, 0).bytes(), 0, 46},
        {"1.3", layout(3, 128, 2, 0).bytes(), 0, 808},
        {"1.3 with sequence", v3seq.bytes(), 0, 812},
        {"1.3 of 64 lasers and one block", layout(3, 64, 1, 0).bytes(), 0, 808},
        {"1.3 of 810 bytes", v3short, 2, 810},
        {"1.3 with 129 lasers", relabel(layout(3, 128, 2, 0), 6, 129), 2, 808},
        {"1.3 with 3 blocks", relabel(layout(3, 128, 2, 0), 7, 3), 2, 808},
        {"1.4 with 129 lasers", layout(4, 129, 1, 0).bytes(), 2, 435},
        {"1.5 with 255 lasers", layout(5, 255, 1, 0).bytes(), 2, 3108},
        {"513 points", layout(6, 57, 9, 0).bytes(), 2, 3655},
        {"header says fewer lasers", relabel(layout(4, 64, 4, 0), 6, 63), 2, 822},
        {"major 2", relabel(layout(4, 64, 4, 0), 2, 2), 2, 822},
        {"minor 7", relabel(layout(4, 64, 4, 0), 3, 7), 2, 822},
        {"bad delimiter", badDelimiter, 1, 822},
        {"one byte", {0xEE}, 1, 1},
        {"no header", {0xEE, 0xFF, 1, 4, 0, 0, 8, 2, 1, 4, 1}, 2, 11},
        {"empty", {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = std::uint32_t(c.bytes.size());
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(LirvanKelo::check(c.bytes.data(), n), c.result);
        // The recogniser takes exactly what the check accepts.
        LirvanModel model{};
        const bool recognised = recognisePacket(c.bytes.data(), n, 2368, model);
        // One comparison covers both directions: an accepted packet must be recognised as Kelo,
        // and a refused one must either not be recognised or go to another model.
        EXPECT_EQ(recognised && model == LirvanModel::LirvanKelo, c.result == 0);
        if (c.result == 0) {
            EXPECT_TRUE(LirvanKeloPacketUnion::fits(n));
        }
    }
    EXPECT_EQ(LirvanKeloPacketUnion::kCapacity, 6751u) << "the record holds the largest accepted datagram";
    EXPECT_EQ(LirvanKelo::Header(layout(4, 8, 2, 0x70).bytes().data()).unitSize(), 6u);
    EXPECT_TRUE(LirvanKelo::Header(layout(4, 8, 2, 0x40).bytes().data()).hasEnvLight());
    EXPECT_EQ(LirvanKelo::HeaderV5(layout(5, 8, 2, 0x70).bytes().data()).unitSize(), 12u);
    EXPECT_EQ(LirvanKelo::HeaderV6(layout(6, 8, 2, 0x7F).bytes().data()).packetSize(),
              layout(6, 8, 2, 0x7F).bytes().size());
}

// Kelo packets reach Kelo, and no other model's packets are taken for Kelo.
TEST(LirvanKeloCheck, RecognitionAmongEveryModelsSamples)
{
    // At the top speed a rotation takes half the datagrams to write.
    const auto kelo = sampleDatagrams("LirvanKelo", 3, "1200");
    // Three datagrams at most are taken per sample, so this asks for at least ten samples that
    // could be made and read.
    ASSERT_GE(kelo.size(), 30u);
    std::set<int> minors;
    for (const auto& d : kelo) {
        LirvanModel model{};
        ASSERT_TRUE(recognisePacket(d.data(), std::uint32_t(d.size()), 2368, model));
        EXPECT_EQ(model, LirvanModel::LirvanKelo) << d.size();
        minors.insert(d[3]);
    }
    EXPECT_EQ(minors, (std::set<int>{3, 4, 5, 6}));
    for (const std::string& name : capture::modelNames()) {
        if (name == "LirvanKelo")
            continue;
        const auto others = sampleDatagrams(name, 3);
        // Without this, a model whose samples could not be made would pass the loop below with
        // nothing tested.
        EXPECT_FALSE(others.empty()) << name;
        for (const auto& d : others) {
            EXPECT_NE(LirvanKelo::check(d.data(), std::uint32_t(d.size())), 0) << name << " " << d.size();
            LirvanModel model{};
            if (recognisePacket(d.data(), std::uint32_t(d.size()), 2368, model)) {
                EXPECT_NE(model, LirvanModel::LirvanKelo) << name;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Time and angle states

TEST(LirvanKeloTime, MinorsFollowTheirYearRules)
{
    struct Case {
        const char* name;
        std::uint8_t minor, flags;
        std::uint8_t calendar[6];
        Time expected;
    };
    // 1969-12-31 23:00:00, a time before the epoch that minor 3 is expected to keep as it is. For
    // the same bytes minor 4 has to give one millisecond before the epoch.
    std::tm y69{};
    y69.tm_year = 69, y69.tm_mon = 11, y69.tm_mday = 31, y69.tm_hour = 23;
    // Day 0 of January 1970 counts back to the last day of December, 24 hours before day 1, rather
    // than being refused. January 1 of year 71 is 365 * 86400 seconds after the epoch.
    const Case cases[] = {
        {"1.3", 3, 0, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"1.4", 4, 0, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"1.4 function safety moves the tail", 4, 0x14, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"1.5 every block", 5, 0x0F, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"1.6 every block", 6, 0x0F, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"1.4 year 69", 4, 0, {69, 12, 31, 23, 0, 0}, Time{} - std::chrono::milliseconds(1)},
        {"1.3 year 69 has no rule", 3, 0, {69, 12, 31, 23, 0, 0}, toTime(y69, 250000)},
        {"1.5 year 70", 5, 0, {70, 1, 1, 0, 0, 3}, toTime(3, 250000)},
        {"1.6 year 70, day 0", 6, 0, {70, 1, 0, 0, 0, 3}, toTime(3, 250000) - std::chrono::hours(24)},
        {"1.4 year 71", 4, 0, {71, 1, 1, 0, 0, 0}, toTime(365 * 86400, 250000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeloPacket d = layout(c.minor, c.minor == 3 ? 128 : 16, 2, c.flags);
        std::copy(c.calendar, c.calendar + 6, d.calendar);
        for (auto& b : d.safety)
            b = 0x50; // a time read from here would be another
        const auto p = d.bytes();
        Time t{};
        ASSERT_EQ(LirvanKeloModel::checkedTime(p.data(), std::uint32_t(p.size()), t), 0);
        EXPECT_EQ(t, c.expected);
        EXPECT_EQ(LirvanKelo::packetTime(p.data(), std::uint32_t(p.size())), c.expected);
    }
    const auto v3 = layout(3, 128, 2, 0).bytes();
    EXPECT_EQ(LirvanCyroParser::parseTime(LirvanCyroPacketUnitWithoutConfidenceWithoutUdpSequence(v3.data())),
              toTime(kT0s, 250000));
}

TEST(LirvanKeloTime, AngleStatesAndOperationMode)
{
    KeloPacket d = layout(4, 2, 8, 0);
    d.angleStates = {3, 0, 1, 2, 0, 0, 0, 1};
    d.operationMode = 3;
    const auto p = d.bytes();
    const LirvanKelo::Tail tail(p.data() + d.tailAt());
    EXPECT_EQ(loadLE16(p.data() + d.tailAt() + 9) >> 14, 3u) << "block 0 in bits 15-14";
    EXPECT_EQ((loadLE16(p.data() + d.tailAt() + 9) >> 8) & 3, 2u) << "block 3 in bits 9-8";
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(tail.getAngleState(b), d.angleStates[std::size_t(b)]) << b;
    EXPECT_EQ(tail.getAngleState(8), 0) << "past the eighth block";
    EXPECT_EQ(tail.getOperationMode(), 3) << "the high nibble is not read";

    KeloPacket v3 = layout(3, 128, 2, 0);
    v3.angleStates = {2, 1};
    v3.operationMode = 2;
    const auto q = v3.bytes();
    const auto gt = LirvanGeneral::Tail::from(q.data() + 784);
    // The minor 3 tail is also asked with the block count, because the first block's bits move
    // with it: of two blocks it has bits 2-3 of the nibble, on its own it has bits 0-1.
    EXPECT_EQ(gt.getAngleState(2, 0), 2);
    EXPECT_EQ(gt.getAngleState(2, 1), 1);
    EXPECT_EQ(gt.getOperationMode(), 2);
}

// ---------------------------------------------------------------------------
// Decoders

TEST(LirvanKeloDecoder, SelfDescribingGoldenPointsForEveryLayout)
{
    struct Layouts {
        std::uint8_t minor, flags;
    };
    // 0x44 sets the light without confidence or weight, so envLight must come from the first
    // optional byte, and it moves the tail through function safety as well. 0x3F and 0x2F set
    // optional-byte flags on minors 5 and 6, where they must change nothing in the units.
    const Layouts layouts[] = {{4, 0x00}, {4, 0x10}, {4, 0x30}, {4, 0x70}, {4, 0x7F}, {4, 0x44},
                               {5, 0x00}, {5, 0x3F}, {6, 0x00}, {6, 0x2F}};
    for (const Layouts& lay : layouts) {
        for (const bool calibrated : {false, true}) {
            for (const bool direction : {true, false}) {
                // direction matters to the firing times alone, so the uncalibrated run is done
                // once.
                if (!calibrated && !direction)
                    continue;
                SCOPED_TRACE(testing::Message() << "1." << int(lay.minor) << " flags " << int(lay.flags)
                                                << (calibrated ? " calibrated" : "") << (direction ? "" : " reversed"));
                LirvanKeloCorrections c;
                setFan(c, 8.0, -2.25, 1.5, -0.4);
                // With 4 mm units the distance is 4 * (700 + 311 * k) / 1000 m: k = 13 gives
                // 18.972 and k = 14 gives 20.216, so the threshold of 20 m divides the 32 points
                // into near and far ones.
                setFiretimes(c, 20.0);
                c.firetime.enabled = calibrated;
                c.firetime.direction = direction;
                c.distance.enabled = calibrated;
                LirvanKeloStatus status;
                KeloPacket d = layout(lay.minor, 8, 4, lay.flags);
                d.operationMode = 0;
                d.angleStates = {0, 1, 2, 3};
                d.rpm = 1200;
                // Blocks on both sides of zero: 359.50 plus the offset of 1.5 passes 360, and 0.10
                // minus 1.3 falls below 0, so both directions of wrapping are used.
                d.azimuths = {35950, 35990, 10, 18000};
                d.up = 0x1111, d.upId = 3, d.down = 0x2222, d.downId = 250, d.error = 0x3333, d.errorId = 9;
                // Distinct bytes, so that a fault field shows where it was read: the low three
                // bits of 0xB5 are 5, the low nibble of 0xA7 is 7, and 0x12, 0x34 read low byte
                // first are 0x3412.
                d.safety[0] = 2, d.safety[1] = 0b10110101, d.safety[2] = 0xA7, d.safety[3] = 0x12, d.safety[4] = 0x34;
                for (int k = 0; k < 32; ++k)
                    d.units.push_back({std::uint16_t(k == 5 ? 0 : 700 + 311 * k), std::uint8_t(k), {std::uint8_t(100 + k), std::uint8_t(150 + k), std::uint8_t(200 + k)}});
                const auto bytes = d.bytes();
                const Decoded out = decode(bytes, c, status, 9);
                ASSERT_EQ(out.points.size(), 32u);
                EXPECT_EQ(status.up[3].value, 0x1111);
                EXPECT_EQ(status.down[250].value, 0x2222);
                EXPECT_EQ(status.error[9].value, 0x3333);
                // The faults go into the row given to decode, 9. Where the flag is absent or the
                // minor is 6, the entry must keep the -1 it started with.
                if ((lay.flags & 0x04) && lay.minor != 6) {
                    EXPECT_EQ(status.faults[LirvanKeloStatus::kVersion][9], 2);
                    EXPECT_EQ(status.faults[LirvanKeloStatus::kLidarState][9], 0b101);
                    EXPECT_EQ(status.faults[LirvanKeloStatus::kFaultCodeType][9], 0b10);
                    EXPECT_EQ(status.faults[LirvanKeloStatus::kTotalFaultCodeNumber][9], 7);
                    EXPECT_EQ(status.faults[LirvanKeloStatus::kFaultCode][9], 0x3412);
                } else {
                    EXPECT_EQ(status.faults[LirvanKeloStatus::kFaultCode][9], -1) << "1.6 writes no fault";
                }
                const unsigned extras = lay.minor == 4 ? d.unit() - 3 : 0;
                for (int k = 0; k < 32; ++k) {
                    SCOPED_TRACE(k);
                    const int b = k / 8, ch = k % 8;
                    const LirvanKeloPointInfo& p = out.points[std::size_t(k)];
                    EXPECT_EQ(out.slotNumbers[std::size_t(k)], k);
                    EXPECT_EQ(p.channel, ch + 1);
                    EXPECT_EQ(p.intensity, k);
                    EXPECT_EQ(p.angleState, b);
                    EXPECT_EQ(p.timestamp, 250000u);
                    // The optional bytes in their order, each only when flagged.
                    unsigned at = 0;
                    // With flags 0x44 the first two lines leave at alone and envLight is expected
                    // to be extra[0], 100 + k. The count checked at the end confirms that the unit
                    // has no byte left over.
                    EXPECT_EQ(p.confidence, lay.minor == 4 && (lay.flags & 0x10) ? d.units[std::size_t(k)].extra[at++] : 0);
                    EXPECT_EQ(p.weightFactor, lay.minor == 4 && (lay.flags & 0x20) ? d.units[std::size_t(k)].extra[at++] : 0);
                    EXPECT_EQ(p.envLight, lay.minor == 4 && (lay.flags & 0x40) ? d.units[std::size_t(k)].extra[at++] : 0);
                    EXPECT_EQ(at, extras);
                    const double offset = 1.5 - 0.4 * ch, el0 = 8.0 - 2.25 * ch;
                    double az = d.azimuths[std::size_t(b)] / 100.0 + offset;
                    EXPECT_FLOAT_EQ(p.azimuth, d.azimuths[std::size_t(b)] / 100.0f);
                    // Slot 5 has distance 0. It keeps the channel's data but gets no position and
                    // no correction, so the expected azimuth is the wrapped sum alone even in the
                    // calibrated runs.
                    if (k == 5) {
                        EXPECT_EQ(p.distance, 0.0f);
                        EXPECT_EQ(p.x, 0.0f);
                        EXPECT_EQ(p.elevationCalib, 0.0f);
                        EXPECT_FLOAT_EQ(p.elevation, float(el0)) << "the channel's elevation";
                        EXPECT_NEAR(p.azimuthCalib, wrap360(az), 1e-4) << "wrapped, no correction";
                        continue;
                    }
                    const double dist = 4.0 * (700 + 311 * k) / 1000.0;
                    double el = el0;
                    if (calibrated) {
                        // Operation mode 0 uses the angle state itself as the section, and block b
                        // was given state b, so b serves as both.
                        az += firetimeOf(b, ch, dist >= 20.0) * (direction ? 1 : -1) * 1200 * 6e-9;
                        // The three numbers are the centre that a default LirvanKeloCorrections
                        // starts with, in metres; the test does not set them. If the defaults
                        // change, these must follow.
                        const Centred g = fromCentre(dist, offset, el0, -0.012, 0.04356, 0.0);
                        el = g.elevation, az += g.azimuthChange;
                    }
                    expectAt(p, dist, el, wrap360(az), 2e-4);
                    EXPECT_FLOAT_EQ(p.elevationCalib, p.elevation);
                }
                LirvanKeloModel::readStatus(status, bytes.data(), std::uint32_t(bytes.size()));
                EXPECT_EQ(status.motorSpeed, 1200);
                EXPECT_EQ(status.returnMode, 0x37);
                EXPECT_EQ(status.returnsPerBlock, 1);
            }
        }
    }
}

TEST(LirvanKeloDecoder, Minor3GoldenPointsInBothLengths)
{
    for (const bool sequence : {false, true}) {
        for (const bool calibrated : {false, true}) {
            SCOPED_TRACE(testing::Message() << (sequence ? "812" : "808") << (calibrated ? " calibrated" : ""));
            LirvanKeloCorrections c;
            setFan(c, 14.0, -0.3, -2.0, 0.55);
            // Distances are 4 * (300 + 97 * k) / 1000 m, so k = 74 lies at 29.912 and k = 75 at
            // 30.3: the near values are used in most of block 0 and the far ones from late in that
            // block on.
            setFiretimes(c, 30.0);
            c.firetime.enabled = calibrated;
            c.firetime.direction = true;
            c.distance = LirvanKeloDistanceCorrections(0.9f, 0.015f, 0.035f, calibrated);
            LirvanKeloStatus status;
            // 100 lasers in a layout that stores 128: the slots must be numbered by the header's
            // count, so block 1 starts at slot 100 although its bytes start after 128 units.
            KeloPacket d = layout(3, 100, 2, 0);
            d.sequence = sequence;
            d.operationMode = 2;
            d.angleStates = {1, 0};
            d.rpm = 900;
            d.azimuths = {35999, 20};
            d.up = 7, d.upId = 1, d.down = 8, d.downId = 2, d.error = 9, d.errorId = 3;
            d.returnMode = 0x38;
            for (int k = 0; k < 200; ++k)
                d.units.push_back({std::uint16_t(k % 17 == 4 ? 0 : 300 + 97 * k), std::uint8_t(k), {}});
            const auto bytes = d.bytes();
            const Decoded out = decode(bytes, c, status, 11);
            ASSERT_EQ(out.points.size(), 200u);
            EXPECT_EQ(status.up[1].value, 7);
            EXPECT_EQ(status.down[2].value, 8);
            EXPECT_EQ(status.error[3].value, 9);
            for (int k = 0; k < 200; ++k) {
                SCOPED_TRACE(k);
                const int b = k / 100, ch = k % 100;
                const LirvanKeloPointInfo& p = out.points[std::size_t(k)];
                ASSERT_EQ(out.slotNumbers[std::size_t(k)], k);
                EXPECT_EQ(p.channel, ch + 1);
                EXPECT_EQ(p.angleState, 0) << "minor 3 fills no angle state";
                EXPECT_EQ(p.confidence, 0);
                const double offset = -2.0 + 0.55 * (ch % 8), el0 = 14.0 - 0.3 * ch;
                double az = d.azimuths[std::size_t(b)] / 100.0 + offset;
                if (k % 17 == 4) {
                    EXPECT_EQ(p.distance, 0.0f);
                    // Differs from the self-describing minors, where an empty slot still carries
                    // the channel's elevation.
                    EXPECT_EQ(p.elevation, 0.0f);
                    EXPECT_NEAR(p.azimuthCalib, wrap360(az), 1e-4);
                    continue;
                }
                const double dist = 4.0 * (300 + 97 * k) / 1000.0;
                double el = el0;
                if (calibrated) {
                    // The same correction written with plain arcsines: the first takes off azimuth
                    // and grows as the distance shrinks, the second takes off elevation. Both
                    // start from the uncorrected el0, so their order does not matter, and each is
                    // skipped where its sine would pass 1.
                    const double radius = std::sqrt(0.015 * 0.015 + 0.035 * 0.035), angle = std::atan(0.015 / 0.035);
                    const double s1 = radius / dist / std::cos(el0 * kRad) * std::sin(offset * kRad + angle);
                    if (std::abs(s1) <= 1)
                        az -= 0.9 * std::asin(s1) / kRad;
                    const double s2 = 0.035 / dist * std::sin(el0 * kRad);
                    if (std::abs(s2) <= 1)
                        el -= 0.9 * std::asin(s2) / kRad;
                    // Operation mode 2: sections 4 and 5 by the block's angle state.
                    az += firetimeOf(4 + (b == 0 ? 1 : 0), ch, dist >= 30.0) * 900 * 6e-9;
                }
                expectAt(p, dist, el, wrap360(az), 2e-4);
            }
            LirvanKeloModel::readStatus(status, bytes.data(), std::uint32_t(bytes.size()));
            EXPECT_EQ(status.motorSpeed, 900);
            EXPECT_EQ(status.returnMode, 0x38);
            EXPECT_EQ(LirvanKeloModel::pointsIn(bytes.data(), std::uint32_t(bytes.size())), 200u);
        }
    }
}

TEST(LirvanKeloDecoder, EdgesOfTheArithmetic)
{
    LirvanKeloCorrections c;
    c.channel.azimuth.fill(0.5f);
    LirvanKeloStatus status;
    // 359.99 degrees and +0.5: 0.49 through the table and through the wrap.
    for (const std::uint8_t minor : {3, 4}) {
        KeloPacket d = layout(minor, 1, 1, 0);
        d.azimuths = {35999};
        d.units = {Unit{1000, 1, {}}};
        EXPECT_NEAR(decode(d.bytes(), c, status).points[0].azimuthCalib, 0.49, 1e-4) << int(minor);
    }

    // The firing-time shift: 1000 ns at 600 rpm is 0.0036 degrees either way.
    c.firetime.enabled = true;
    c.firetime.threshold = 10.0;
    for (auto& s : c.firetime.values[0].section)
        s = {1000, 1000};
    c.firetime.direction = true;
    EXPECT_NEAR(c.FiretimeCalibration(0, 0, 0, 5.0, 600), 0.0036, 1e-7);
    c.firetime.direction = false;
    EXPECT_NEAR(c.FiretimeCalibration(0, 0, 0, 5.0, 600), -0.0036, 1e-7);
    c.firetime.direction = true;
    struct Section {
        const char* name;
        int mode, state;
        double distance;
        std::int32_t expectedNs; // 0: no shift
    };
    // Mode 0 uses sections 0 to 3 by state, mode 2 starts at 4 and mode 3 at 6, so state 1 reaches
    // sections 5 and 7 here. Distinct numbers in the pairs tell which section and which side of
    // the threshold was read.
    c.firetime.values[3].section[3] = {11, 22};
    c.firetime.values[3].section[5] = {33, 44};
    c.firetime.values[3].section[7] = {55, 66};
    const Section sections[] = {
        {"mode 0, state 3, nearer than the threshold", 0, 3, 5.0, 22},
        {"mode 0, state 3, at the threshold", 0, 3, 10.0, 11},
        {"a distance that does not compare is near", 0, 3, std::nan(""), 22},
        {"mode 2, state 1", 2, 1, 50.0, 33},
        {"mode 3, state 1", 3, 1, 1.0, 66},
        {"mode 1 has no sections", 1, 0, 5.0, 0},
        {"mode 4 has no sections", 4, 0, 5.0, 0},
        {"mode 3, state 2 lies past the sections", 3, 2, 5.0, 0},
        {"mode 3, state 3 lies past the sections", 3, 3, 5.0, 0},
        {"mode 2, state 2", 2, 2, 5.0, 0},
    };
    for (const Section& s : sections) {
        SCOPED_TRACE(s.name);
        EXPECT_NEAR(c.FiretimeCalibration(3, s.mode, s.state, s.distance, 1000), s.expectedNs * 1000 * 6e-9, 1e-9);
    }
    EXPECT_EQ(c.FiretimeCalibration(-1, 0, 0, 5.0, 600), 0.0f);
    EXPECT_EQ(c.FiretimeCalibration(128, 0, 0, 5.0, 600), 0.0f);
    // The largest values and speed multiply without overflowing.
    c.firetime.values[2].section[0] = {std::numeric_limits<std::int32_t>::min(), 0};
    // The product is about -1.4e14, far past 32 bits, and the shift about -844000 degrees. A float
    // steps by 0.0625 at that size, so the limit is 1 degree rather than a small fraction.
    EXPECT_NEAR(c.FiretimeCalibration(2, 0, 0, 50.0, 65535), -2147483648.0 * 65535 * 6e-9, 1.0);
    c.firetime.enabled = false;
    EXPECT_EQ(c.FiretimeCalibration(3, 0, 3, 5.0, 1000), 0.0f);

    // The geometric centre at the origin changes nothing; below 0.09 m, or
    // in another mode, nothing is corrected.
    c.distance.enabled = true;
    c.distance.centerX = c.distance.centerY = c.distance.centerZ = 0.0f;
    // Both are variables because the call takes the elevation in and may rewrite it, while the
    // azimuth change is what it returns. el is therefore set anew before the next check that
    // compares it.
    float el = 12.5f, d = 7.0f;
    EXPECT_NEAR(c.OpticalCorrection(d, 33.0f, el, "geometric_center"), 0.0, 1e-3);
    EXPECT_NEAR(el, 12.5f, 1e-3);
    c.distance = LirvanKeloDistanceCorrections();
    c.distance.enabled = true;
    el = 12.5f, d = 0.05f;
    EXPECT_EQ(c.OpticalCorrection(d, 33.0f, el, "geometric_center"), 0.0f);
    EXPECT_EQ(el, 12.5f);
    d = 7.0f;
    EXPECT_EQ(c.OpticalCorrection(d, 33.0f, el, "optical_center"), 0.0f);
    EXPECT_NE(c.OpticalCorrection(d, 33.0f, el, "geometric_center"), 0.0f);
    EXPECT_EQ(d, 7.0f) << "the distance never changes";

    // The record's constructors and their derived values.
    const LirvanKeloDistanceCorrections def;
    EXPECT_FLOAT_EQ(def.radius, std::sqrt(0.012f * 0.012f + 0.04f * 0.04f));
    EXPECT_FLOAT_EQ(def.angle, std::atan(0.012f / 0.04f));
    EXPECT_FALSE(def.enabled);
    // The angle is the arctangent of the second argument over the third: 0.03 over 0 is a quarter
    // turn, and 0 over 0 further down counts as 0. The centre keeps its default, as this
    // constructor does not take it.
    const LirvanKeloDistanceCorrections mine(2.0f, 0.03f, 0.0f, true);
    EXPECT_FLOAT_EQ(mine.angle, float(M_PI / 2)) << "no division by a zero offset";
    EXPECT_FLOAT_EQ(mine.centerY, 0.04356f);
    EXPECT_EQ(LirvanKeloDistanceCorrections(1, 0, 0, false).angle, 0.0f);

    // Colour values of every mode; other modes colour by intensity.
    LirvanKeloPointInfo p;
    // Values are divided by 256: confidence 64 gives 0.25 and weight 32 gives 0.125. Intensity and
    // channel are both 128, so modes 0 and 13 and the unknown -1 give the same 0.5.
    p.intensity = 128, p.confidence = 64, p.weightFactor = 32, p.envLight = 16, p.channel = 128;
    EXPECT_FLOAT_EQ(p.GetColor(0), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(10), 0.25f);
    EXPECT_FLOAT_EQ(p.GetColor(11), 0.125f);
    EXPECT_FLOAT_EQ(p.GetColor(12), 0.0625f);
    EXPECT_FLOAT_EQ(p.GetColor(13), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(-1), 0.5f);
}

TEST(LirvanKeloDecoder, EchoFilterAndHiddenChannels)
{
    LirvanKeloCorrections c;
    LirvanKeloStatus status;
    c.channel.enabled[2] = false;
    for (const std::uint8_t minor : {3, 4, 5, 6}) {
        const std::uint8_t blocks = minor == 3 ? 2 : 8;
        KeloPacket d = layout(minor, 4, blocks, 0);
        d.returnCount = 2;
        d.firstReturn = 1;
        d.units.assign(4u * blocks, Unit{700, 1, {}});
        status.displayedEcho = 2;
        const Decoded kept = decode(d.bytes(), c, status);
        ASSERT_EQ(kept.points.size(), 4u * blocks);
        for (int k = 0; k < 4 * blocks; ++k) {
            // With two returns and the first block holding echo 1, blocks alternate 1, 2, 1, 2.
            // Filter 2 leaves the odd blocks: slot 4 is shown, slot 6 is the disabled channel and
            // hidden, slot 8 belongs to echo 1.
            const bool shown = (k / 4) % 2 == 1 && k % 4 != 2;
            EXPECT_EQ(kept.points[std::size_t(k)].channel != 0, shown) << int(minor) << " " << k;
            EXPECT_EQ(kept.slotNumbers[std::size_t(k)], k) << "a hidden slot keeps its number";
        }
        d.returnCount = 0;
        status.displayedEcho = 1;
        for (const auto& p : decode(d.bytes(), c, status).points)
            EXPECT_EQ(p.channel, 0) << "no echo numbers: nothing is the first";
        status.displayedEcho = 0;
    }
}

// A batch larger than the fault rows, calibration values from the edges:
// the decoders stay inside their tables and give finite points (the
// sanitizer build runs this too).
TEST(LirvanKeloDecoder, EveryIndexStaysInItsTableForHostileValues)
{
    struct Case {
        const char* name;
        void (*set)(LirvanKeloCorrections&);
    };
    const Case cases[] = {
        {"angles below -360", [](LirvanKeloCorrections& c) { setFan(c, -725.0, -10.0, -1000.0, -333.0); }},
        {"huge finite angles", [](LirvanKeloCorrections& c) { setFan(c, -3e38, 0.0, 3e38, 0.0); }},
        {"non-finite angles",
         [](LirvanKeloCorrections& c) {
             // nan is passed as the elevations and inf as the azimuths. The check on channel 0
             // shows that a non-finite elevation must be stored with the cosine of 0 degrees
             // rather than with NaN.
             std::array<float, 128> nan{}, inf{};
             nan.fill(std::numeric_limits<float>::quiet_NaN()), inf.fill(-std::numeric_limits<float>::infinity());
             c.channel.setAngles(nan, inf);
             EXPECT_EQ(c.channel.elevationCos[0], 1.0f);
         }},
        {"largest firing times",
         [](LirvanKeloCorrections& c) {
             for (auto& v : c.firetime.values)
                 for (auto& s : v.section)
                     s = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
         }},
        {"a centre far outside every sphere",
         [](LirvanKeloCorrections& c) { c.distance.centerX = 1e30f, c.distance.centerY = -1e30f; }},
        {"zero offsets", [](LirvanKeloCorrections& c) { c.distance = LirvanKeloDistanceCorrections(5, 0, 0, true); }},
        {"huge factor", [](LirvanKeloCorrections& c) { c.distance = LirvanKeloDistanceCorrections(1e30f, 1, 1, true); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LirvanKeloCorrections c;
        c.firetime.enabled = true;
        c.distance.enabled = true;
        // Runs after both flags are set: two cases replace the whole distance record and have to
        // switch it on again through the constructor.
        k.set(c);
        LirvanKeloStatus status;
        for (const KeloPacket& base : {layout(3, 128, 2, 0), layout(4, 128, 4, 0x7F), layout(5, 64, 8, 0x0F),
                                       layout(6, 2, 255, 0x04)}) {
            KeloPacket d = base;
            // Mode 3 with state 3 lies past the sections and must not index the table. Blocks past
            // the eighth have no state bits and read 0, so the 255-block packet also covers a
            // state that does have a section.
            d.rpm = 65535, d.operationMode = 3;
            d.angleStates.assign(8, 3);
            d.azimuths.assign(d.blocks, 35999);
            d.units.assign(std::size_t(d.lasers) * d.blocks, Unit{1, 9, {}});
            // A third of the returns at the far end, 65535 * 4 mm = 262.14 m, among returns at 4
            // mm, where the arcsine arguments are large and the centre correction is refused for
            // being under 0.09 m.
            for (std::size_t i = 0; i < d.units.size(); i += 3)
                d.units[i].distance = 65535;
            d.safety[3] = 0x77;
            const auto bytes = d.bytes();
            ASSERT_EQ(LirvanKelo::check(bytes.data(), std::uint32_t(bytes.size())), 0);
            // The fault arrays have 4096 rows: 4095 is the last, 4096 the first past the end. The
            // points must still come for a row that has no place for faults.
            for (const std::uint32_t row : {4095u, 4096u, 100000u}) {
                // Clears what the pass before left in the last row; otherwise the pass with row
                // 4096 would find the fault of row 4095.
                status.clearFaults();
                const Decoded out = decode(bytes, c, status, row);
                EXPECT_EQ(out.points.size(), std::size_t(d.lasers) * d.blocks);
                for (const auto& p : out.points) {
                    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
                    EXPECT_GE(p.azimuthCalib, 0.0f);
                    EXPECT_LT(p.azimuthCalib, 360.0f);
                }
                // Rows past the fault arrays write no fault.
                for (const auto& field : status.faults)
                    for (std::size_t r = 0; r + 1 < field.size(); ++r)
                        ASSERT_EQ(field[r], -1) << r;
                // The loop above leaves out the last entry, which is checked here: 0x77 for minors
                // 4 and 5 with function safety, -1 for the rest. The second code byte is 0, so the
                // value is 0x0077.
                const bool faultRow = row == 4095 && d.minor != 3 && d.minor != 6 && (d.flags & 0x04);
                EXPECT_EQ(status.faults[LirvanKeloStatus::kFaultCode][4095], faultRow ? 0x77 : -1);
            }
        }
    }
}

TEST(LirvanKeloDecoder, RecordEntryPointsAndDefaults)
{
    LirvanKeloCorrections c;
    // Every channel shown, and a fan that spans the head.
    for (int k = 0; k < 128; ++k) {
        EXPECT_TRUE(c.channel.enabled[std::size_t(k)]);
        EXPECT_NEAR(c.channel.elevationSin[std::size_t(k)], std::sin(c.channel.elevation[std::size_t(k)] * kRad), 1e-6);
        EXPECT_NEAR(c.channel.elevationCos[std::size_t(k)], std::cos(c.channel.elevation[std::size_t(k)] * kRad), 1e-6);
    }
    EXPECT_GT(c.channel.elevation[0], 10.0f);
    EXPECT_LT(c.channel.elevation[127], -20.0f);
    EXPECT_TRUE(c.channel.hash.empty());
    EXPECT_FALSE(c.firetime.enabled);
    EXPECT_FALSE(c.distance.enabled);

    LirvanKeloStatus status;
    int calls = 0;
    for (const std::uint8_t minor : {4, 5, 6}) {
        KeloPacket d = layout(minor, 8, 2, 0x04);
        d.safety[3] = minor;
        d.rpm = std::uint16_t(100 * minor);
        const auto bytes = d.bytes();
        // Goes through a stored record rather than raw bytes. The row comes from record.index,
        // which is set after construction; the sink counts a call only when it gets that row, 44
        // to 46.
        LirvanKeloPacketUnion record(toTime(kT0s, 1), bytes.data(), std::uint32_t(bytes.size()));
        record.index = 40 + minor;
        const auto sink = [&](int row, int, LirvanKeloPointInfo) { calls += row == 40 + minor; };
        if (minor == 4)
            parsePointsKeloV4(c, status, record, sink), parseStatusKeloV4(status, record);
        else if (minor == 5)
            parsePointsKeloV5(c, status, record, sink), parseStatusKeloV5(status, record);
        else
            parsePointsKeloV6(c, status, record, sink), parseStatusKeloV6(status, record);
        EXPECT_EQ(status.motorSpeed, 100 * minor);
        // Rows differ by minor, so a fault written by minor 4 or 5 cannot be mistaken for one of
        // minor 6, whose row 46 must still hold -1.
        EXPECT_EQ(status.faults[LirvanKeloStatus::kFaultCode][std::size_t(40 + minor)], minor == 6 ? -1 : minor);
    }
    EXPECT_EQ(calls, 48);
    const auto v3 = layout(3, 128, 2, 0).bytes();
    LirvanCyroPacketUnitWithoutConfidenceWithoutUdpSequence view(v3.data());
    int v3calls = 0;
    LirvanCyroParser::parsePoints(c, status, view, 12, [&](int row, int, LirvanKeloPointInfo) { v3calls += row == 12; });
    EXPECT_EQ(v3calls, 256);
}

// ---------------------------------------------------------------------------
// Generated captures

TEST(LirvanKeloCapture, EveryMinorDecodesOntoTheScene)
{
    for (const auto& options : capture::findModel("LirvanKelo")->samples) {
        SCOPED_TRACE(testing::Message() << options.size() << " options, minor "
                                        << (capture::optionValue(options, "minor") ? capture::optionValue(options, "minor") : "4"));
        if (capture::optionValue(options, "corrections"))
            continue; // its points lie where its own corrections put them
        const std::string path = nimbulo::test::sampleCapture("LirvanKelo", options);
        ASSERT_FALSE(path.empty());
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        LirvanKeloCorrections c;
        LirvanKeloStatus status;
        long packets = 0, points = 0, floor = 0;
        float maxAbsX = 0, maxAbsY = 0;
        reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
            EXPECT_EQ(LirvanKelo::check(d, n), 0);
            ++packets;
            LirvanKeloModel::readStatus(status, d, n);
            LirvanKeloModel::decode(c, status, d, n, 0, [&](int, int, LirvanKeloPointInfo p) {
                // Hidden slots have channel 0 and empty ones distance 0; both lie at the origin
                // and would count against the floor's share of the points.
                if (p.channel == 0 || p.distance == 0)
                    return;
                ++points;
                floor += std::abs(p.z + 1.6f) < 0.01f;
                maxAbsX = std::max(maxAbsX, std::abs(p.x));
                maxAbsY = std::max(maxAbsY, std::abs(p.y));
            });
            return 0;
        });
        while (reader.next() >= 0) {
        }
        EXPECT_GT(packets, 100);
        EXPECT_EQ(status.motorSpeed, 600);
        // The upper lasers of the fan alone see no floor.
        const char* lasers = capture::optionValue(options, "lasers");
        if (!lasers || std::atoi(lasers) >= 96) {
            EXPECT_GT(floor, points / 10);
        }
        // The scene is bounded at 12 m in x and 20 m in y, with 1 cm for rounding. The last check
        // asks that a point really comes near the y limit, as points lying too close in would pass
        // the upper bounds.
        EXPECT_LE(maxAbsX, 12.01f);
        EXPECT_LE(maxAbsY, 20.01f);
        EXPECT_GT(maxAbsY, 19.9f);
    }
}
