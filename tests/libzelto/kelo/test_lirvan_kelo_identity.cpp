// The LirvanKelo decoders against the ones they replaced
// (lirvan_kelo_before.h): points of generated captures of every minor,
// under default, imported and hostile calibrations, firing times and the
// distance corrections off and on, both directions, echo filters and header
// and tail bytes the generator never writes, in every lane form the
// processor runs: bit for bit but for the positions, which may differ by
// what multiplying by reciprocals gives; and each record as the point rings
// keep it.
#include "../point_bits.h"
#include "kelo_lane_passes_before.h"
#include "kelo_lanes.h"
#include "lirvan_kelo_before.h"

#include <capture/capture.h>

#include <zelto/lirvan_kelo.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zelto;
using zelto_test::bits;

namespace {

// Units in the last place between two floats of one sign (a large number
// across signs or for a NaN against a number).
std::int64_t keloUlpsApart(float a, float b)
{
    if (bits(a) == bits(b))
        return 0;
    if (std::isnan(a) || std::isnan(b) || (std::signbit(a) != std::signbit(b) && a != b))
        return std::int64_t(1) << 40;
    const std::int64_t ia = std::int64_t(bits(std::fabs(a))), ib = std::int64_t(bits(std::fabs(b)));
    return ia > ib ? ia - ib : ib - ia;
}

// The worst deviation the run saw, in units of the last place of the
// field and relative to the point's distance.
struct KeloDeviation {
    std::int64_t ulps = 0;
    double perMetre = 0.0;
};

// The decoders multiply by reciprocals in the sines and cosines of the
// corrections' small turns where the replaced ones divided: each such sine
// or cosine lies within a unit of the last place, so a position
// (a distance times a product of at most three of them and a table entry)
// lies within 2^-21 of the distance of the reference's, or within one unit
// of its own last place. Everything else is the reference's to the bit:
// the counts, the channel, the distance, the angles (the azimuth's table
// index follows from them) and the choice of corrections.
constexpr double kKeloPositionTolerance = 1.0 / (1 << 21);

::testing::AssertionResult samePoint(const LirvanKeloPointInfo& a, const LirvanKeloPointInfo& b, KeloDeviation& worst)
{
    const bool same = a.timestamp == b.timestamp && bits(a.azimuth) == bits(b.azimuth) &&
                      bits(a.azimuthCalib) == bits(b.azimuthCalib) && bits(a.elevation) == bits(b.elevation) &&
                      bits(a.elevationCalib) == bits(b.elevationCalib) && bits(a.distance) == bits(b.distance) &&
                      a.intensity == b.intensity && a.channel == b.channel && a.angleState == b.angleState &&
                      a.confidence == b.confidence && a.weightFactor == b.weightFactor && a.envLight == b.envLight &&
                      a.selected == b.selected;
    bool near = true;
    for (const auto field : {&LirvanKeloPointInfo::x, &LirvanKeloPointInfo::y, &LirvanKeloPointInfo::z}) {
        const float now = a.*field, was = b.*field;
        const std::int64_t ulps = keloUlpsApart(now, was);
        const double perMetre = b.distance > 0.0f ? std::fabs(double(now) - double(was)) / b.distance : 0.0;
        worst.ulps = std::max(worst.ulps, ulps);
        worst.perMetre = std::max(worst.perMetre, std::isnan(perMetre) ? 1.0 : perMetre);
        near = near && (ulps <= 1 || perMetre <= kKeloPositionTolerance);
    }
    if (same && near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "channel " << a.channel << "/" << b.channel << " azimuthCalib "
                                         << a.azimuthCalib << "/" << b.azimuthCalib << " elevation " << a.elevation
                                         << "/" << b.elevation << " x " << a.x << "/" << b.x << " y " << a.y << "/"
                                         << b.y << " z " << a.z << "/" << b.z;
}

// Every field to the bit, the positions too.
::testing::AssertionResult identicalPoint(const LirvanKeloPointInfo& a, const LirvanKeloPointInfo& b)
{
    if (a.timestamp == b.timestamp && bits(a.azimuth) == bits(b.azimuth) &&
        bits(a.azimuthCalib) == bits(b.azimuthCalib) && bits(a.elevation) == bits(b.elevation) &&
        bits(a.elevationCalib) == bits(b.elevationCalib) && bits(a.distance) == bits(b.distance) &&
        bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) && a.intensity == b.intensity &&
        a.channel == b.channel && a.angleState == b.angleState && a.confidence == b.confidence &&
        a.weightFactor == b.weightFactor && a.envLight == b.envLight && a.selected == b.selected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "channel " << a.channel << "/" << b.channel << " azimuthCalib "
                                         << a.azimuthCalib << "/" << b.azimuthCalib << " elevation " << a.elevation
                                         << "/" << b.elevation << " distance " << a.distance << "/" << b.distance
                                         << " x " << a.x << "/" << b.x << " y " << a.y << "/" << b.y << " z " << a.z
                                         << "/" << b.z << " intensity " << a.intensity << "/" << b.intensity;
}

struct Calibration {
    const char* name;
    void (*fill)(LirvanKeloCorrections&, std::mt19937&);
};

const Calibration kCalibrations[] = {
    {"default", [](LirvanKeloCorrections&, std::mt19937&) {}},
    {"imported angles and firing times",
     [](LirvanKeloCorrections& c, std::mt19937& rng) {
         std::uniform_real_distribution<float> el(-25.0f, 15.0f), az(-3.0f, 3.0f);
         std::uniform_int_distribution<int> ns(-2000, 9000);
         std::array<float, 128> e{}, a{};
         for (std::size_t k = 0; k < 128; ++k)
             e[k] = el(rng), a[k] = az(rng);
         c.channel.setAngles(e, a);
         c.firetime.threshold = 10.0;
         for (auto& v : c.firetime.values)
             for (auto& s : v.section)
                 s = {ns(rng), ns(rng)};
     }},
    // Steep and turned-out channels, firing times of whole degrees and
    // more, large emitter offsets and factors, a centre off the head: the
    // series give way to the library's functions.
    {"hostile",
     [](LirvanKeloCorrections& c, std::mt19937& rng) {
         const float elevations[] = {89.9f, -89.7f, 0.0f, 45.0f, -60.0f, 1e-8f, 361.0f, -725.5f, 88.0f};
         const float azimuths[] = {-360.0f, 359.99f, 720.5f, -1e-7f, 0.0f, 2000.25f, -4e4f};
         std::array<float, 128> e{}, a{};
         std::uniform_int_distribution<int> ns(-3000000, 3000000);
         for (std::size_t k = 0; k < 128; ++k) {
             e[k] = elevations[k % std::size(elevations)], a[k] = azimuths[k % std::size(azimuths)];
             c.channel.enabled[k] = k % 11 != 5;
         }
         c.channel.setAngles(e, a);
         c.firetime.threshold = 2.0;
         for (auto& v : c.firetime.values)
             for (auto& s : v.section)
                 s = {ns(rng), ns(rng) / 50};
         c.distance = LirvanKeloDistanceCorrections(3.0f, 0.3f, 0.5f, false);
         c.distance.centerX = 0.4f, c.distance.centerY = -0.3f, c.distance.centerZ = 0.2f;
     }},
};

// Bytes the generator never writes: other distance units and return
// counts, every operation mode and angle state, odd motor speeds, and
// returns at a few millimetres.
void roughen(std::vector<std::uint8_t>& p, std::size_t k)
{
    static constexpr std::uint8_t kUnits[] = {4, 1, 0, 255, 4, 2};
    p[9] = kUnits[k % std::size(kUnits)];
    p[8] = std::uint8_t(k % 4);
    p[10] = std::uint8_t(k % 3);
    const bool minor3 = p[3] == LirvanKelo::kMinor3;
    const std::uint32_t blockAt = 12;
    std::uint32_t blockSize = 386, unit = 3, blocks = 2, lasers = 128;
    if (minor3) {
        p[784 + 6] = std::uint8_t(k * 37);
        storeLE16(p.data() + 784 + 10, std::uint16_t(k * 977));
    } else {
        const LirvanKelo::Layout l = LirvanKelo::Layout::of(p.data());
        storeLE16(p.data() + l.tailAt + 9, std::uint16_t(k * 131));
        p[l.tailAt + 11] = std::uint8_t(k % 5);
        storeLE16(p.data() + l.tailAt + 13, std::uint16_t(k * 977));
        blockSize = l.blockSize, unit = l.unit, blocks = l.blocks, lasers = l.lasers;
    }
    for (std::uint32_t b = 0; b < blocks; ++b)
        for (std::uint32_t j = (k % 5); j < lasers; j += 5)
            storeLE16(p.data() + blockAt + b * blockSize + 2 + unit * j, std::uint16_t(1 + (j * 7 + k) % 40));
}

} // namespace

TEST(LirvanKeloDecoderIdentity, EveryPointMatchesTheDecoderItReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct CaptureCase {
        const char* minor;
        const char* flags; // nullptr: the generator's
        bool sequence;
        const char* lasers = nullptr; // nullptr: the generator's
    };
    // Laser counts that leave a part of a group of eight lanes (44) and of
    // four (13) as well.
    const CaptureCase captures[] = {{"3", nullptr, false},       {"3", nullptr, true},  {"4", nullptr, false},
                                    {"4", "0x7F", false},        {"5", "0x3F", false},  {"6", "0x2F", false},
                                    {"4", "0x7F", false, "44"},  {"5", "0x3F", false, "13"}};
    const std::vector<int> forms = zelto_test::keloLaneForms();
    std::mt19937 rng(2026);
    long compared = 0;
    KeloDeviation worst;
    int n = 0;
    std::vector<LirvanKeloPointInfo> was(LirvanKelo::kMaxPointsPerPacket), now(was.size()), inPlace(was.size()),
        direct(was.size());
    std::vector<LirvanKeloStoredPoint> stored(was.size());
    std::vector<int> slotsWas, slotsNow;
    for (const CaptureCase& cc : captures) {
        const std::string path = dir.filePath(QString("k%1.pcap").arg(n++)).toStdString();
        ::nimbulo::capture::CaptureOptions options = {
            {"minor", cc.minor}, {"dual", ""}, {"rotations", "1"}, {"rpm", "1200"}};
        if (cc.flags)
            options["flags"] = cc.flags;
        if (cc.sequence)
            options["sequence"] = "";
        if (cc.lasers)
            options["lasers"] = cc.lasers;
        std::string message;
        ASSERT_TRUE(::nimbulo::capture::writeCapture("LirvanKelo", path, options, &message)) << message;
        const auto all = zelto_test::acceptedDatagrams(path, LirvanKelo::check);
        ASSERT_GT(all.size(), 500u);
        // A spread of the turn, two in three roughened (together every
        // distance unit, operation mode and return count).
        std::vector<std::vector<std::uint8_t>> packets;
        for (std::size_t k = 0; k < all.size(); k += all.size() / 12) {
            packets.push_back(all[k]);
            if (packets.size() % 3 != 0)
                roughen(packets.back(), packets.size());
            ASSERT_EQ(LirvanKelo::check(packets.back().data(), std::uint32_t(packets.back().size())), 0);
        }
        for (const Calibration& cal : kCalibrations) {
            auto c = std::make_unique<LirvanKeloCorrections>();
            cal.fill(*c, rng);
            // Firing times and the distance corrections off and on, then
            // both on backwards with the first echo shown, and with the second.
            for (int mode = 0; mode < 6; ++mode) {
                c->firetime.enabled = mode == 1 || mode >= 3;
                c->distance.enabled = mode >= 2;
                c->firetime.direction.store(mode != 4);
                const std::uint8_t echo = std::uint8_t(mode >= 4 ? mode - 3 : 0);
                // Each lane form through the sink and in place, each with
                // statuses of its own.
                auto statusWas = std::make_unique<LirvanKeloStatus>();
                std::vector<LirvanKeloStatus> statuses(2 * forms.size());
                statusWas->displayedEcho = echo;
                for (LirvanKeloStatus& s : statuses)
                    s.displayedEcho = echo;
                for (std::size_t k = 0; k < packets.size(); ++k) {
                    const auto& p = packets[k];
                    slotsWas.clear();
                    zelto_before::decode(*c, *statusWas, p.data(), std::uint32_t(p.size()), std::uint32_t(k),
                                         [&](int, int slot, const LirvanKeloPointInfo& point) {
                                             slotsWas.push_back(slot);
                                             was[std::size_t(slot)] = point;
                                         });
                    for (std::size_t f = 0; f < forms.size(); ++f) {
                        const int lanes = forms[f];
                        const zelto_test::KeloLanes form(lanes);
                        LirvanKeloStatus &status = statuses[2 * f], &statusInPlace = statuses[2 * f + 1];
                        slotsNow.clear();
                        LirvanKeloModel::decode(*c, status, p.data(), std::uint32_t(p.size()), std::uint32_t(k),
                                                [&](int row, int slot, const LirvanKeloPointInfo& point) {
                                                    EXPECT_EQ(row, int(k));
                                                    slotsNow.push_back(slot);
                                                    now[std::size_t(slot)] = point;
                                                });
                        ASSERT_EQ(slotsNow, slotsWas);
                        ASSERT_EQ(slotsNow.size(), LirvanKeloModel::pointsIn(p.data(), std::uint32_t(p.size())));
                        for (int slot : slotsNow) {
                            ASSERT_TRUE(samePoint(now[std::size_t(slot)], was[std::size_t(slot)], worst))
                                << "minor " << cc.minor << (cc.flags ? cc.flags : "") << ", " << cal.name << ", mode "
                                << mode << ", packet " << k << ", slot " << slot << ", " << lanes << " lanes";
                            ++compared;
                        }
                        ASSERT_EQ(status.faults, statusWas->faults);

                        // In place over garbage: every field of every slot is
                        // written, each slot handed on once, in order.
                        std::memset(static_cast<void*>(inPlace.data()), 0xA5,
                                    inPlace.size() * sizeof(LirvanKeloPointInfo));
                        unsigned handed = 0;
                        const unsigned written = LirvanKeloModel::decodeInPlace(
                            *c, statusInPlace, p.data(), std::uint32_t(p.size()), std::uint32_t(k), inPlace.data(),
                            [&](unsigned first, unsigned count) {
                                EXPECT_EQ(first, handed);
                                handed = first + count;
                            });
                        ASSERT_EQ(written, slotsWas.size());
                        ASSERT_EQ(handed, written);
                        for (int slot : slotsWas) {
                            const LirvanKeloPointInfo& q = inPlace[std::size_t(slot)];
                            ASSERT_TRUE(samePoint(q, was[std::size_t(slot)], worst))
                                << "in place, minor " << cc.minor << (cc.flags ? cc.flags : "") << ", " << cal.name
                                << ", mode " << mode << ", packet " << k << ", slot " << slot
                                << ", " << lanes << " lanes";
                            // What the point rings keep of it gives it back
                            // whole at its vertex's place.
                            ASSERT_TRUE(samePoint(LirvanKeloStoredPoint::of(q).point(q.x, q.y, q.z),
                                                  was[std::size_t(slot)], worst))
                                << "stored, minor " << cc.minor << (cc.flags ? cc.flags : "") << ", " << cal.name
                                << ", mode " << mode << ", packet " << k << ", slot " << slot;
                        }
                        ASSERT_EQ(statusInPlace.faults, statusWas->faults);

                        // The decoder's own stored records, over garbage:
                        // those it packs from the lanes are the ones the
                        // whole records give, byte for byte.
                        std::memset(static_cast<void*>(direct.data()), 0xA5,
                                    direct.size() * sizeof(LirvanKeloPointInfo));
                        std::memset(static_cast<void*>(stored.data()), 0xA5,
                                    stored.size() * sizeof(LirvanKeloStoredPoint));
                        handed = 0;
                        const unsigned storedWritten = LirvanKeloModel::decodeStoredInPlace(
                            *c, statusInPlace, p.data(), std::uint32_t(p.size()), std::uint32_t(k), direct.data(),
                            stored.data(), [&](unsigned first, unsigned count) {
                                EXPECT_EQ(first, handed);
                                handed = first + count;
                            });
                        ASSERT_EQ(storedWritten, written);
                        ASSERT_EQ(handed, written);
                        for (int slot : slotsWas) {
                            const LirvanKeloPointInfo& q = inPlace[std::size_t(slot)];
                            const LirvanKeloStoredPoint packed = LirvanKeloStoredPoint::of(q);
                            // The last byte is padding.
                            ASSERT_TRUE(samePoint(direct[std::size_t(slot)], was[std::size_t(slot)], worst))
                                << "whole beside stored, minor " << cc.minor << (cc.flags ? cc.flags : "") << ", "
                                << cal.name << ", mode " << mode << ", packet " << k << ", slot " << slot;
                            ASSERT_EQ(std::memcmp(&stored[std::size_t(slot)], &packed, sizeof packed - 1), 0)
                                << "decoder's stored, minor " << cc.minor << (cc.flags ? cc.flags : "") << ", "
                                << cal.name << ", mode " << mode << ", packet " << k << ", slot " << slot
                                << ", " << lanes << " lanes";
                        }
                        ASSERT_EQ(statusInPlace.faults, statusWas->faults);
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 300000);
    std::printf("[ kelo ] %ld points in %zu lane form(s); positions at worst %lld units of the last place, %.3g of "
                "the distance\n",
                compared, forms.size(), static_cast<long long>(worst.ulps), worst.perMetre);
}

// The lanes' table indexes from `first` in degrees, in each lane form.
void tableDegreesFour(std::int32_t first, float* out)
{
    LirvanKelo::lanes::sse2::MV i;
    for (unsigned k = 0; k < 4; ++k)
        i[k] = first + std::int32_t(k);
    const auto d = LirvanKelo::lanes::sse2::tableDegrees(i);
    std::memcpy(out, &d, sizeof d);
}
#if ZELTO_HAS_WIDE_LANES
__attribute__((target("avx2"))) void tableDegreesEight(std::int32_t first, float* out)
{
    LirvanKelo::lanes::avx2::MV i;
    for (unsigned k = 0; k < 8; ++k)
        i[k] = first + std::int32_t(k);
    const auto d = LirvanKelo::lanes::avx2::tableDegrees(i);
    std::memcpy(out, &d, sizeof d);
}
__attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl"))) void tableDegreesSixteen(std::int32_t first,
                                                                                           float* out)
{
    LirvanKelo::lanes::avx512::MV i;
    for (unsigned k = 0; k < 16; ++k)
        i[k] = first + std::int32_t(k);
    const auto d = LirvanKelo::lanes::avx512::tableDegrees(i);
    std::memcpy(out, &d, sizeof d);
}
#endif

// The calibrated azimuth of minors 4 to 6 is its table index in degrees,
// which the lanes take by a product in double where the one-point decoder
// divides: the same float for every index the table has.
// A thread's decoders keep each section's firing turns while that
// section's nanoseconds stay as they were: one channel's value in one
// section changed after a datagram (every section in turn, both sides of
// the threshold, minors 3 and 4, every lane form) is what the next
// datagram's points take.
TEST(LirvanKeloDecoderIdentity, AChangedSectionsFiringTimeTakesEffectOnTheNextDatagram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const char* minor : {"3", "4"}) {
        const std::string path = dir.filePath(QString("f%1.pcap").arg(n++)).toStdString();
        ASSERT_TRUE(::nimbulo::capture::writeCapture("LirvanKelo", path, {{"minor", minor}, {"rotations", "1"}}));
        const auto all = zelto_test::acceptedDatagrams(path, LirvanKelo::check);
        ASSERT_GT(all.size(), 100u);
        // Every operation mode and angle state the decoders give sections.
        std::vector<std::vector<std::uint8_t>> packets;
        for (std::size_t k = 0; k < 6; ++k) {
            packets.push_back(all[k * 7]);
            roughen(packets.back(), k + 1);
        }
        auto c = std::make_unique<LirvanKeloCorrections>();
        c->firetime.enabled = true;
        c->firetime.threshold = 5.0;
        for (auto& v : c->firetime.values)
            for (auto& section : v.section)
                section = {700, -900};
        for (const int lanes : zelto_test::keloLaneForms()) {
            const zelto_test::KeloLanes form(lanes);
            auto status = std::make_unique<LirvanKeloStatus>(), statusWas = std::make_unique<LirvanKeloStatus>();
            std::vector<LirvanKeloPointInfo> was(LirvanKelo::kMaxPointsPerPacket), now(was.size());
            KeloDeviation worst;
            long changed = 0;
            for (int step = 0; step < 2 * LirvanKeloFiretimeCorrections::kSections; ++step) {
                // The last sections first: a check of another section's
                // values (all alike until then) would miss the change.
                const int section = LirvanKeloFiretimeCorrections::kSections - 1 - step / 2;
                auto& ns = c->firetime.values[std::size_t(17 + step)].section[std::size_t(section)];
                ns[std::size_t(step % 2)] += 40000;
                for (std::size_t k = 0; k < packets.size(); ++k) {
                    const auto& p = packets[k];
                    const auto length = std::uint32_t(p.size());
                    zelto_before::decode(*c, *statusWas, p.data(), length, std::uint32_t(k),
                                         [&](int, int slot, const LirvanKeloPointInfo& q) { was[std::size_t(slot)] = q; });
                    LirvanKeloModel::decode(*c, *status, p.data(), length, std::uint32_t(k),
                                            [&](int, int slot, const LirvanKeloPointInfo& q) { now[std::size_t(slot)] = q; });
                    for (unsigned slot = 0; slot < LirvanKeloModel::pointsIn(p.data(), length); ++slot) {
                        ASSERT_TRUE(samePoint(now[slot], was[slot], worst))
                            << "minor " << minor << ", step " << step << ", packet " << k << ", slot " << slot << ", "
                            << lanes << " lanes";
                        changed += now[slot].channel == 18 + step && now[slot].distance > 0.0f;
                    }
                }
            }
            // The changed channels had points to show it.
            EXPECT_GT(changed, 16);
        }
    }
}

TEST(LirvanKeloDecoderIdentity, TableIndexesInDegreesAreTheQuotientsOfEveryIndex)
{
    struct Form {
        unsigned lanes;
        void (*degrees)(std::int32_t, float*);
        bool runs;
    };
    const Form forms[] = {{4, &tableDegreesFour, true},
#if ZELTO_HAS_WIDE_LANES
                          {8, &tableDegreesEight, LirvanKelo::lanes::wideLanes()},
                          {16, &tableDegreesSixteen, LirvanKelo::lanes::sixteenLanes()},
#endif
    };
    for (const Form& f : forms) {
        if (!f.runs)
            continue;
        float got[16];
        long differ = 0;
        for (std::int32_t first = 0; first < MAX_AZI_LEN; first += std::int32_t(f.lanes)) {
            f.degrees(first, got);
            for (unsigned k = 0; k < f.lanes; ++k)
                differ += bits(got[k]) != bits(float(first + std::int32_t(k)) / 100.0f / 256.0f);
        }
        EXPECT_EQ(differ, 0) << f.lanes << " lanes";
    }
}

// The lane passes against the ones they replaced (kelo_lane_passes_before.h)
// in the same decoders: every record to the bit, in place, through the
// sink and with the stored records, in every lane form.
TEST(LirvanKeloDecoderIdentity, TheLanePassesMatchTheOnesTheyReplacedBitForBit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct CaptureCase {
        const char* minor;
        const char* flags;
        const char* lasers;
    };
    // Units of three to twelve bytes, and lasers that leave part of a group
    // (units of three and four too, which full groups read whole).
    const CaptureCase captures[] = {{"3", nullptr, nullptr}, {"4", nullptr, nullptr}, {"4", "0x7F", nullptr},
                                    {"4", "0x00", nullptr},  {"5", "0x3F", "13"},     {"6", "0x2F", nullptr},
                                    {"4", "0x7F", "44"},     {"4", nullptr, "44"},    {"4", "0x00", "13"}};
    const std::vector<int> forms = zelto_test::keloLaneForms();
    std::mt19937 rng(53);
    long compared = 0;
    int n = 0;
    const std::size_t slotCount = LirvanKelo::kMaxPointsPerPacket;
    std::vector<LirvanKeloPointInfo> wasIn(slotCount), wasDirect(slotCount), nowIn(slotCount), nowDirect(slotCount), nowSink(slotCount);
    std::vector<LirvanKeloStoredPoint> wasStored(slotCount), nowStored(slotCount);
    const auto none = [](unsigned, unsigned) {};
    for (const CaptureCase& cc : captures) {
        const std::string path = dir.filePath(QString("p%1.pcap").arg(n++)).toStdString();
        ::nimbulo::capture::CaptureOptions options = {{"minor", cc.minor}, {"dual", ""}, {"rotations", "1"}};
        if (cc.flags)
            options["flags"] = cc.flags;
        if (cc.lasers)
            options["lasers"] = cc.lasers;
        std::string message;
        ASSERT_TRUE(::nimbulo::capture::writeCapture("LirvanKelo", path, options, &message)) << message;
        const auto all = zelto_test::acceptedDatagrams(path, LirvanKelo::check);
        ASSERT_GT(all.size(), 100u);
        std::vector<std::vector<std::uint8_t>> packets;
        for (std::size_t k = 0; k < all.size(); k += all.size() / 8) {
            packets.push_back(all[k]);
            if (packets.size() % 2 == 0)
                roughen(packets.back(), packets.size());
        }
        for (const Calibration& cal : kCalibrations) {
            auto c = std::make_unique<LirvanKeloCorrections>();
            cal.fill(*c, rng);
            for (int mode = 0; mode < 5; ++mode) {
                c->firetime.enabled = mode & 1;
                c->distance.enabled = mode >= 2;
                c->firetime.direction.store(mode != 4);
                for (const int lanes : forms) {
                    const zelto_test::KeloLanes form(lanes);
                    auto status = std::make_unique<LirvanKeloStatus>();
                    status->displayedEcho = std::uint8_t(mode == 4 ? 2 : 0);
                    for (std::size_t k = 0; k < packets.size(); ++k) {
                        const std::uint8_t* d = packets[k].data();
                        const auto length = std::uint32_t(packets[k].size());
                        const auto row = std::uint32_t(k);
                        for (auto* v : {&wasIn, &wasDirect, &nowIn, &nowDirect, &nowSink})
                            std::memset(static_cast<void*>(v->data()), 0xA5, slotCount * sizeof(LirvanKeloPointInfo));
                        for (auto* v : {&wasStored, &nowStored})
                            std::memset(static_cast<void*>(v->data()), 0x5A, slotCount * sizeof(LirvanKeloStoredPoint));
                        unsigned written = 0;
                        if (d[3] == LirvanKelo::kMinor3)
                            withCyroLayout(d, length, [&](const auto& packet) {
                                const auto pass = LirvanKelo::lanes::cyroBlockPassBefore();
                                written = LirvanCyroParser::parsePointsInPlace(*c, *status, packet, wasIn.data(),
                                                                                none, nullptr, pass);
                                LirvanCyroParser::parsePointsInPlace(*c, *status, packet, wasDirect.data(), none,
                                                                     wasStored.data(), pass);
                            });
                        else {
                            const auto pass = LirvanKelo::lanes::keloBlockPassBefore();
                            written = LirvanKelo::pointsSelfDescribingInPlace(*c, *status, d, row, wasIn.data(),
                                                                              none, nullptr, pass);
                            LirvanKelo::pointsSelfDescribingInPlace(*c, *status, d, row, wasDirect.data(), none,
                                                                    wasStored.data(), pass);
                        }
                        ASSERT_EQ(LirvanKeloModel::decodeInPlace(*c, *status, d, length, row, nowIn.data(), none),
                                  written);
                        ASSERT_EQ(LirvanKeloModel::decodeStoredInPlace(*c, *status, d, length, row,
                                                                       nowDirect.data(), nowStored.data(), none),
                                  written);
                        LirvanKeloModel::decode(*c, *status, d, length, row,
                                                [&](int, int slot, const LirvanKeloPointInfo& p) {
                                                    nowSink[std::size_t(slot)] = p;
                                                });
                        for (std::size_t s = 0; s < written; ++s) {
                            const auto where = [&] {
                                return ::testing::Message()
                                       << "minor " << cc.minor << (cc.flags ? cc.flags : "") << ", " << cal.name
                                       << ", mode " << mode << ", packet " << k << ", slot " << s
                                       << ", " << lanes << " lanes";
                            };
                            ASSERT_TRUE(identicalPoint(nowIn[s], wasIn[s])) << "in place, " << where();
                            ASSERT_TRUE(identicalPoint(nowSink[s], wasIn[s])) << "sink, " << where();
                            ASSERT_TRUE(identicalPoint(nowDirect[s], wasDirect[s])) << "beside stored, " << where();
                            // The last byte is padding.
                            ASSERT_EQ(std::memcmp(&nowStored[s], &wasStored[s], sizeof(LirvanKeloStoredPoint) - 1),
                                      0)
                                << "stored, " << where();
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 100000);
}
