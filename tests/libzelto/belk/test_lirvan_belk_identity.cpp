// The LirvanBelk and LirvanArno decoder against the one it replaced
// (lirvan_belk_before.h): every point of generated captures of all seven
// layouts, under several calibrations, firing times off and on in both
// directions, echo filters and odd header bytes, bit for bit, through the
// sink and in place.
#include "../point_bits.h"
#include "lirvan_belk_before.h"

#include <capture/capture.h>

#include <zelto/lirvan_belk.h>

#include <QTemporaryDir>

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

struct Calibration {
    const char* name;
    // Fills the tables as an imported file would; the factors follow.
    void (*fill)(LirvanBelkCorrections&, LirvanBelkFiretimes&, std::mt19937&);
};

const Calibration kCalibrations[] = {
    {"default", [](LirvanBelkCorrections&, LirvanBelkFiretimes&, std::mt19937&) {}},
    {"imported offsets and firing times",
     [](LirvanBelkCorrections& c, LirvanBelkFiretimes& f, std::mt19937& rng) {
         std::uniform_real_distribution<float> el(-25.0f, 15.0f), az(-3.0f, 3.0f), ft(0.0f, 60.0f);
         for (std::size_t k = 0; k < std::size_t(LirvanBelkCorrections::kChannels); ++k) {
             c.elevation[k] = el(rng);
             c.azimuth[k] = az(rng);
             f.firetime[k] = ft(rng);
         }
     }},
    // Offsets that take the corrected azimuth a turn or more out of range,
    // huge and negative firing times, some channels off.
    {"wild",
     [](LirvanBelkCorrections& c, LirvanBelkFiretimes& f, std::mt19937& rng) {
         const float offsets[] = {-360.0f, -359.9f, -720.0f, -1e-7f, 359.99f, 360.0f, 719.5f, 2000.25f,
                                  -1.5e6f, 4e7f, 0.0f, -0.0f};
         const float elevations[] = {-360.0f, -15.0f, -1e-8f, 0.0f, 90.0f, 361.0f, -725.5f, 1e9f};
         const float firetimes[] = {0.0f, -40.0f, 1e5f, -3e6f, 12.5f};
         std::uniform_int_distribution<int> pick(0, 1000);
         for (std::size_t k = 0; k < std::size_t(LirvanBelkCorrections::kChannels); ++k) {
             c.azimuth[k] = offsets[k % std::size(offsets)];
             c.elevation[k] = elevations[k % std::size(elevations)];
             c.enabled[k] = k % 7 != 3;
             f.firetime[k] = k % 3 == 0 ? firetimes[k % std::size(firetimes)] : float(pick(rng)) / 7.0f;
         }
     }},
};

// Header bytes the generator never writes: other distance units and first
// returns, and block azimuths beyond a turn (up to 655.35 degrees).
void roughen(std::vector<std::uint8_t>& p, std::size_t k)
{
    const unsigned lasers = LirvanBelk::lasersOf(std::uint32_t(p.size()));
    if (lasers == 64) {
        p[4] = std::uint8_t(k % 4);
        p[5] = std::uint8_t(k % 5 == 0 ? 0 : 1 + k % 9);
    }
    const std::uint32_t first = lasers == 64 ? 8 : 2, blockSize = lasers == 64 ? 194 : 124;
    storeLE16(p.data() + first + blockSize * (k % LirvanBelk::blocksOf(std::uint32_t(p.size()))),
              std::uint16_t(k % 2 ? 65535 : 35999 + k % 300));
}

// Holds LirvanEvro's sixteen-lane forms off while it lives (or, given
// false, leaves them on).
struct EightLanesOnly {
    explicit EightLanesOnly(bool eight)
    {
#if defined(ZELTO_EVRO_AVX2)
        was = LirvanEvro::sixteenLanesHeldOff().exchange(eight);
#else
        (void)eight;
#endif
    }
    ~EightLanesOnly()
    {
#if defined(ZELTO_EVRO_AVX2)
        LirvanEvro::sixteenLanesHeldOff().store(was);
#endif
    }
    EightLanesOnly(const EightLanesOnly&) = delete;
    EightLanesOnly& operator=(const EightLanesOnly&) = delete;
    bool was = false;
};

TEST(LirvanBelkDecoderIdentity, EveryPointMatchesTheDecoderItReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct CaptureCase {
        std::uint32_t layout;
        const char* rpm;
    };
    const CaptureCase captures[] = {{1194, "600"}, {1198, "1200"}, {1388, "1200"}, {1392, "1200"},
                                    {1262, "1200"}, {1266, "1200"}, {1256, "1200"}};
    std::mt19937 rng(2025);
    long compared = 0;
    int n = 0;
    std::vector<LirvanBelkPointInfo> was(LirvanBelk::kMaxPointsPerPacket), now(was.size());
    std::vector<int> slotsWas, slotsNow;
    // The widest packet's row and as much again past it.
    constexpr unsigned char kUnwritten = 0xA5;
    std::vector<unsigned char> row(2 * sizeof(LirvanBelkPointInfo) * LirvanBelk::kMaxPointsPerPacket);
    for (const CaptureCase& cc : captures) {
        const std::string path = dir.filePath(QString("c%1.pcap").arg(n++)).toStdString();
        const char* model = LirvanBelk::lasersOf(cc.layout) == 40 ? "LirvanArno" : "LirvanBelk";
        std::string message;
        ASSERT_TRUE(nimbulo::capture::writeCapture(
            model, path, {{"rotations", "1"}, {"rpm", cc.rpm}, {"layout", std::to_string(cc.layout)}}, &message))
            << message;
        auto packets = zelto_test::acceptedDatagrams(path, LirvanBelk::check);
        ASSERT_FALSE(packets.empty());
        for (std::size_t k = 0; k < packets.size(); k += 5)
            roughen(packets[k], k);
        // The sixteen-lane form where the processor has AVX-512, the
        // eight-lane one where it has AVX2, and the scalar one.
        struct Form {
            const char* name;
            bool narrow, eight;
        };
        for (const Form form : {Form{"sixteen lanes", false, false}, Form{"eight lanes", false, true},
                                Form{"scalar", true, true}})
        for (const Calibration& cal : kCalibrations) {
            const simd::NarrowOnly hold(form.narrow);
            const EightLanesOnly eight(form.eight);
            auto c = std::make_unique<LirvanBelkCalibration>();
            cal.fill(c->corrections, c->firetimes, rng);
            c->corrections.updateFactors();
            // Firing times off, on forwards, on backwards with the first
            // echo shown, off with the second.
            for (int mode = 0; mode < 4; ++mode) {
                c->firetimes.enabled = mode == 1 || mode == 2;
                c->firetimes.direction.store(mode != 2);
                LirvanBelkStatus status;
                status.displayedEcho = std::uint8_t(mode >= 2 ? mode - 1 : 0);
                for (std::size_t k = 0; k < packets.size(); ++k) {
                    const auto& p = packets[k];
                    slotsWas.clear();
                    slotsNow.clear();
                    zelto_before::decodeBelk(*c, status, p.data(), std::uint32_t(p.size()), std::uint32_t(k),
                                             [&](int, int slot, LirvanBelkPointInfo point) {
                                                 slotsWas.push_back(slot);
                                                 was[std::size_t(slot)] = point;
                                             });
                    LirvanBelkModel::decode(*c, status, p.data(), std::uint32_t(p.size()), std::uint32_t(k),
                                            [&](int row, int slot, LirvanBelkPointInfo point) {
                                                EXPECT_EQ(row, int(k));
                                                slotsNow.push_back(slot);
                                                now[std::size_t(slot)] = point;
                                            });
                    ASSERT_EQ(slotsNow, slotsWas);
                    ASSERT_EQ(slotsNow.size(), LirvanBelk::lasersOf(std::uint32_t(p.size())) *
                                                   LirvanBelk::blocksOf(std::uint32_t(p.size())));
                    for (int slot : slotsNow) {
                        ASSERT_TRUE(sameBits(now[std::size_t(slot)], was[std::size_t(slot)]))
                            << cc.layout << " at " << cc.rpm << " rpm, " << cal.name << ", mode " << mode
                            << ", " << form.name
                            << ", packet " << k << ", slot " << slot;
                        ++compared;
                    }
                    // In place, into a row exactly as wide as the packet:
                    // every slot written as the sink got it, each block
                    // handed on once in order, nothing past the row.
                    const std::size_t n = slotsWas.size();
                    std::fill(row.begin(), row.end(), kUnwritten);
                    unsigned doneTo = 0;
                    const unsigned written = LirvanBelkModel::decodeInPlace(
                        *c, status, p.data(), std::uint32_t(p.size()), std::uint32_t(k),
                        reinterpret_cast<LirvanBelkPointInfo*>(row.data()), [&](unsigned first, unsigned count) {
                            EXPECT_EQ(first, doneTo);
                            doneTo = first + count;
                        });
                    ASSERT_EQ(written, n);
                    ASSERT_EQ(doneTo, n);
                    ASSERT_TRUE(std::all_of(row.begin() + std::ptrdiff_t(n * sizeof(LirvanBelkPointInfo)), row.end(),
                                            [](unsigned char b) { return b == kUnwritten; }))
                        << cc.layout << ", " << form.name << ", packet " << k << ": written past the row";
                    for (std::size_t slot = 0; slot < n; ++slot) {
                        LirvanBelkPointInfo point;
                        std::memcpy(&point, row.data() + slot * sizeof point, sizeof point);
                        ASSERT_TRUE(sameBits(point, was[slot]))
                            << "in place: " << cc.layout << " at " << cc.rpm << " rpm, " << cal.name << ", mode "
                            << mode << ", " << form.name << ", packet " << k << ", slot " << slot;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 5000000);
}

} // namespace
