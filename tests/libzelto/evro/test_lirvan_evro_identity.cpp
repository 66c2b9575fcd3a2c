// The decoder as it was before its per-packet tables, bounded wraps and
// records written in place, kept here so that every decoded point of the
// current one can be compared with it bit for bit.
#include "../point_bits.h"
#include "../reference_angle_table.h"

#include <capture/capture.h>

#include <zelto/lirvan_evro.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace zelto;

namespace {

namespace before {

inline float wrapDegrees(float degrees)
{
    if (degrees >= 0.0f && degrees < 360.0f)
        return degrees;
    if (!std::isfinite(degrees))
        return 0.0f;
    float d = std::fmod(degrees, 360.0f);
    if (d < 0.0f)
        d += 360.0f;
    if (d >= 360.0f)
        d -= 360.0f;
    return d;
}

inline int index(float degrees)
{
    const int i = static_cast<int>(double(wrapDegrees(degrees)) * CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
    return i >= MAX_AZI_LEN ? i - MAX_AZI_LEN : i;
}

template <class Point>
inline void placeBefore(Point& point, const float* sinT, const float* cosT)
{
    point.azimuthCalib = wrapDegrees(point.azimuthCalib);
    const int azIndex = index(point.azimuthCalib);
    const int elIndex = index(point.elevationCalib);
    const float z = static_cast<float>(double(point.distance) * sinT[elIndex]);
    const float r = static_cast<float>(double(point.distance) * cosT[elIndex]);
    point.z = z;
    point.x = sinT[azIndex] * r;
    point.y = cosT[azIndex] * r;
}

template <class Sink>
void parsePointsEvro(const LirvanEvroCorrections& corrections, const LirvanEvroFiretimes& firetimes,
                     LirvanEvroDistanceCorrection& distanceCorrection, LirvanEvroStatus& status,
                     const std::uint8_t* data, std::uint32_t, std::uint32_t index, Sink&& sink)
{
    const LirvanEvro::Header h(data);
    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum();
    const LirvanEvro::Tail tail(data + h.tailOffset());
    status.up.set(tail.monitorId(0), tail.monitorValue(0));
    status.down.set(tail.monitorId(1), tail.monitorValue(1));
    status.error.set(tail.monitorId(2), tail.monitorValue(2));
    const unsigned echoes = tail.returnMode() > 0x3C ? 3 : 2;
    const unsigned firstReturn = h.firstBlockReturn();
    const float unitMetres = float(h.distanceUnit()) / 1000.0f;
    const std::uint32_t micros = tail.microseconds();
    const float speed = float(status.motorSpeed);
    const double sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0 : -1.0;
    const std::uint8_t echoFilter = status.displayedEcho;
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + LirvanEvro::kBlocksOffset + b * h.blockSize();
        const std::uint16_t rawAzimuth = loadLE16(block);
        const unsigned echo = firstReturn == 0 ? 0 : ((b + firstReturn - 1) % echoes) + 1;
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        for (unsigned c = 0; c < lasers; ++c) {
            LirvanEvroPointInfo point;
            const int slot = int(lasers * b + c);
            if (!echoKept || !corrections.enabled[c]) {
                sink(int(index), slot, point);
                continue;
            }
            const std::uint8_t* unit = block + 2 + 4 * c;
            point.channel = std::uint16_t(c + 1);
            point.azimuth = rawAzimuth / 100.0f;
            point.distance = unitMetres * float(loadLE16(unit));
            point.intensity = unit[2];
            point.timestamp = micros;
            if (point.distance == 0.0f) {
                sink(int(index), slot, point);
                continue;
            }
            float shift = 0.0f;
            if (firetimes.enabled)
                shift = static_cast<float>(6e-6 * double(speed * firetimes.firetime[c]) * sign);
            point.azimuthCalib = corrections.azimuth[c] + (point.azimuth - shift);
            point.elevation = point.elevationCalib = corrections.elevation[c];
            if (distanceCorrection.enabled) {
                point.azimuthCalib += distanceCorrection.OpticalCorrection(
                    point.distance, corrections.azimuth[c], point.elevationCalib, "geometric_center");
                point.elevation = point.elevationCalib;
            }
            before::placeBefore(point, reference::formerSin(), reference::formerCos());
            sink(int(index), slot, point);
        }
    }
}

} // namespace before

using zelto_test::bits;
using zelto_test::sameBits;

// The fields' bytes (all but the padding byte after `selected`): the same as
// sameBits, at a fraction of its cost under the sanitizers; sameBits then
// says what differs.
::testing::AssertionResult sameRecord(const LirvanEvroPointInfo& a, const LirvanEvroPointInfo& b)
{
    constexpr std::size_t kToSelected = offsetof(LirvanEvroPointInfo, selected) + 1;
    if (std::memcmp(&a, &b, kToSelected) == 0 && a.reserved == b.reserved)
        return ::testing::AssertionSuccess();
    return sameBits(a, b);
}

// The decoder's forms this machine can run: the sixteen-channel one of the
// plain and firing paths, with the corrected sights eight doubles a step,
// where the processor has AVX-512, the eight-channel one where it has AVX2,
// and the four-channel one every x86-64 has.
struct EvroForm {
    const char* name;
    bool avx2, sixteen;
    bool eightSights;
};
std::vector<EvroForm> evroForms()
{
    std::vector<EvroForm> forms;
#if defined(ZELTO_EVRO_AVX2)
    if (zelto::simd::processorHasAvx2() && zelto::simd::processorHasAvx512())
        forms.push_back({"AVX-512", true, true, true});
    if (zelto::simd::processorHasAvx2())
        forms.push_back({"AVX2", true, false, false});
#endif
    forms.push_back({"SSE2", false, false, false});
    return forms;
}
// Chooses a form for the decodes of a scope, then the processor's again.
struct EvroFormChoice {
    explicit EvroFormChoice(const EvroForm& form) : narrow(!form.avx2), four(!form.eightSights)
    {
#if defined(ZELTO_EVRO_AVX2)
        sixteenWas = LirvanEvro::sixteenLanesHeldOff().exchange(!form.sixteen);
#endif
    }
    ~EvroFormChoice()
    {
#if defined(ZELTO_EVRO_AVX2)
        LirvanEvro::sixteenLanesHeldOff().store(sixteenWas);
#endif
    }
    EvroFormChoice(const EvroFormChoice&) = delete;
    EvroFormChoice& operator=(const EvroFormChoice&) = delete;
    zelto::simd::NarrowOnly narrow;
    zelto::optical_sights::FourLanesOnly four;
    bool sixteenWas = false;
};

std::vector<std::vector<std::uint8_t>> readCapture(const std::string& path)
{
    return zelto_test::acceptedDatagrams(path, LirvanEvro::check);
}

struct Calibration {
    const char* name;
    // Fills elevations and azimuth offsets as an imported file would.
    void (*fill)(LirvanEvroCorrections&, LirvanEvroFiretimes&, std::mt19937&);
};

const Calibration kCalibrations[] = {
    {"default", [](LirvanEvroCorrections&, LirvanEvroFiretimes&, std::mt19937&) {}},
    {"imported offsets and firing times",
     [](LirvanEvroCorrections& c, LirvanEvroFiretimes& f, std::mt19937& rng) {
         std::uniform_real_distribution<float> el(-25.0f, 15.0f), az(-3.0f, 3.0f), ft(0.0f, 60.0f);
         for (int k = 0; k < LirvanEvroCorrections::kChannels; ++k) {
             c.elevation[std::size_t(k)] = el(rng);
             c.azimuth[std::size_t(k)] = az(rng);
             f.firetime[std::size_t(k)] = ft(rng);
         }
     }},
    // Offsets that take the corrected azimuth a turn or more out of range,
    // elevations on and below -360 and beyond +360, some channels off.
    {"wild", [](LirvanEvroCorrections& c, LirvanEvroFiretimes& f, std::mt19937& rng) {
         const float offsets[] = {-360.0f, -359.9f, -720.0f, -1e-7f, 359.99f, 360.0f, 719.5f, 2000.25f,
                                  -1.5e6f, 4e7f, 0.0f, -0.0f};
         const float elevations[] = {-360.0f, -15.0f, -1e-8f, 0.0f, 90.0f, 361.0f, -725.5f, 1e9f};
         std::uniform_int_distribution<int> pick(0, 1000);
         for (int k = 0; k < LirvanEvroCorrections::kChannels; ++k) {
             c.azimuth[std::size_t(k)] = offsets[std::size_t(k) % std::size(offsets)];
             c.elevation[std::size_t(k)] = elevations[std::size_t(k) % std::size(elevations)];
             c.enabled[std::size_t(k)] = k % 7 != 3;
             f.firetime[std::size_t(k)] = float(pick(rng)) / 7.0f;
         }
     }},
};

// Every packet of captures at several speeds and sizes, under each
// calibration, with the firing-time shift off and on in both directions,
// the optical correction off and on, and an echo filter: the same points.
TEST(LirvanEvroDecoderIdentity, EveryPointMatchesTheDecoderItReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const nimbulo::capture::CaptureOptions captures[] = {
        {{"rotations", "1"}, {"rpm", "300"}},
        {{"rotations", "1"}, {"rpm", "600"}},
        {{"rotations", "1"}, {"rpm", "1200"}, {"lasers", "16"}, {"no-seq", ""}},
        {{"rotations", "1"}, {"rpm", "600"}, {"blocks", "11"}},
    };
    std::mt19937 rng(2024);
    const std::vector<EvroForm> forms = evroForms();
    long compared = 0;
    int n = 0;
    for (const auto& options : captures) {
        const std::string path = dir.filePath(QString("c%1.pcap").arg(n++)).toStdString();
        std::string message;
        ASSERT_TRUE(nimbulo::capture::writeCapture("LirvanEvro", path, options, &message)) << message;
        const auto packets = readCapture(path);
        ASSERT_FALSE(packets.empty());
        for (const Calibration& cal : kCalibrations) {
            auto corrections = std::make_unique<LirvanEvroCorrections>();
            LirvanEvroFiretimes firetimes;
            LirvanEvroDistanceCorrection distance;
            cal.fill(*corrections, firetimes, rng);
            for (int mode = 0; mode < 6; ++mode) {
                firetimes.enabled = mode & 1;
                firetimes.direction.store((mode & 2) == 0);
                distance.enabled = mode >= 4;
                LirvanEvroStatus status, statusBefore;
                parseStatusEvro(status, packets.front().data(), std::uint32_t(packets.front().size()));
                parseStatusEvro(statusBefore, packets.front().data(), std::uint32_t(packets.front().size()));
                status.displayedEcho = statusBefore.displayedEcho = std::uint8_t(mode == 5 ? 1 : 0);
                // One set of buffers for every packet, and the row checked by
                // a count: per-packet allocations and a check macro per point
                // made most of this test's time under the sanitizers.
                std::vector<LirvanEvroPointInfo> was(LirvanEvro::kMaxPointsPerPacket), now(was.size()),
                    inPlace(was.size());
                std::vector<int> slotsWas, slotsNow;
                std::vector<unsigned> blocksDone;
                long wrongRows = 0;
                for (std::size_t k = 0; k < packets.size(); ++k) {
                    const auto& p = packets[k];
                    slotsWas.clear();
                    slotsNow.clear();
                    before::parsePointsEvro(*corrections, firetimes, distance, statusBefore, p.data(),
                                            std::uint32_t(p.size()), std::uint32_t(k),
                                            [&](int, int slot, LirvanEvroPointInfo point) {
                                                slotsWas.push_back(slot);
                                                was[std::size_t(slot)] = point;
                                            });
                    // The sink form in the four-channel form, in place in each
                    // wider one: every form over every capture.
                    {
                        const EvroFormChoice choice(forms.back());
                        parsePointsEvro(*corrections, firetimes, distance, status, p.data(),
                                        std::uint32_t(p.size()), std::uint32_t(k),
                                        [&](int row, int slot, LirvanEvroPointInfo point) {
                                            wrongRows += row != int(k);
                                            slotsNow.push_back(slot);
                                            now[std::size_t(slot)] = point;
                                        });
                    }
                    ASSERT_EQ(slotsNow, slotsWas);
                    for (int slot : slotsNow) {
                        ASSERT_TRUE(sameRecord(now[std::size_t(slot)], was[std::size_t(slot)]))
                            << cal.name << ", mode " << mode << ", packet " << k << ", slot " << slot;
                        ++compared;
                    }
                    // In place, over records left from before: every field is
                    // written.
                    for (std::size_t f = 0; f < std::max<std::size_t>(1, forms.size() - 1); ++f) {
                        const EvroForm& form = forms[f];
                        const EvroFormChoice choice(form);
                        std::memset(static_cast<void*>(inPlace.data()), 0xA5,
                                    inPlace.size() * sizeof(LirvanEvroPointInfo));
                        blocksDone.clear();
                        const unsigned written = decodePointsEvroInPlace(
                            *corrections, firetimes, distance, status, p.data(), inPlace.data(),
                            [&](unsigned first, unsigned count) { blocksDone.insert(blocksDone.end(), {first, count}); });
                        ASSERT_EQ(written, slotsNow.size()) << form.name;
                        const unsigned lasers = p[6];
                        ASSERT_EQ(blocksDone.size(), 2u * p[7]) << form.name;
                        for (std::size_t b = 0; b < blocksDone.size() / 2; ++b)
                            ASSERT_TRUE(blocksDone[2 * b] == b * lasers && blocksDone[2 * b + 1] == lasers)
                                << form.name << ", block " << b;
                        for (int slot : slotsNow)
                            ASSERT_TRUE(sameRecord(inPlace[std::size_t(slot)], was[std::size_t(slot)]))
                                << "in place, " << form.name << ": " << cal.name << ", mode " << mode << ", packet "
                                << k << ", slot " << slot;
                    }
                }
                EXPECT_EQ(wrongRows, 0) << cal.name << ", mode " << mode;
                for (int id = 0; id < 256; ++id) {
                    EXPECT_EQ(status.up[std::size_t(id)].value, statusBefore.up[std::size_t(id)].value);
                    EXPECT_EQ(status.up[std::size_t(id)].valid, statusBefore.up[std::size_t(id)].valid);
                }
            }
        }
    }
    EXPECT_GT(compared, 1000000);
}

// A datagram of random bytes under a LirvanEvro header of the shape given.
std::vector<std::uint8_t> randomPacket(unsigned lasers, unsigned blocks, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> p(4 * lasers * blocks + 2 * blocks + 40);
    for (auto& b : p)
        b = std::uint8_t(byte(rng));
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
    p[6] = std::uint8_t(lasers), p[7] = std::uint8_t(blocks);
    return p;
}

// One datagram decoded in place by every form over records left from
// before, against the replaced decoder; `compared` counts the slots.
::testing::AssertionResult decodesAsBefore(const LirvanEvroCorrections& corrections,
                                           const LirvanEvroFiretimes& firetimes,
                                           LirvanEvroDistanceCorrection& distance, std::uint16_t speed,
                                           std::uint8_t echo, const std::vector<std::uint8_t>& p,
                                           const std::vector<EvroForm>& forms, long& compared)
{
    std::vector<LirvanEvroPointInfo> was(LirvanEvro::kMaxPointsPerPacket), now(was.size());
    LirvanEvroStatus status, statusBefore;
    status.motorSpeed = statusBefore.motorSpeed = speed;
    status.displayedEcho = statusBefore.displayedEcho = echo;
    before::parsePointsEvro(corrections, firetimes, distance, statusBefore, p.data(), std::uint32_t(p.size()), 0,
                            [&](int, int slot, LirvanEvroPointInfo point) { was[std::size_t(slot)] = point; });
    const unsigned total = unsigned(p[6]) * p[7];
    for (const EvroForm& form : forms) {
        const EvroFormChoice choice(form);
        std::memset(static_cast<void*>(now.data()), 0x5A, now.size() * sizeof(LirvanEvroPointInfo));
        const unsigned written = decodePointsEvroInPlace(corrections, firetimes, distance, status, p.data(),
                                                         now.data(), [](unsigned, unsigned) {});
        if (written != total)
            return ::testing::AssertionFailure() << form.name << ": " << written << " slots written of " << total;
        for (unsigned slot = 0; slot < total; ++slot) {
            if (const auto same = sameRecord(now[slot], was[slot]); !same)
                return ::testing::AssertionFailure() << form.name << ", slot " << slot << ": " << same.message();
            ++compared;
        }
    }
    return ::testing::AssertionSuccess();
}

// Packets the generator does not make: laser counts that leave channels
// outside groups of four, raw azimuths past a turn, zero and odd distance
// units, stray bytes beside the ranges, zero ranges, every echo choice; the
// calibration changed in place between packets, so that no table worked out
// for an earlier packet is taken for a later one.
TEST(LirvanEvroDecoderIdentity, PacketsOfEveryShapeDecodeInPlaceAsBefore)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    auto corrections = std::make_unique<LirvanEvroCorrections>();
    LirvanEvroFiretimes firetimes;
    LirvanEvroDistanceCorrection distance;
    const std::vector<EvroForm> forms = evroForms();
    // Lasers x blocks within a datagram of 1,500 bytes.
    const unsigned shapes[][2] = {{1, 1}, {3, 7}, {5, 20}, {7, 9}, {13, 2}, {16, 20}, {30, 11}, {31, 10},
                                  {32, 8}, {33, 9}, {64, 5}, {127, 2}, {128, 2}};
    long compared = 0;
    for (int round = 0; round < 40; ++round) {
        if (round % 4 == 0)
            kCalibrations[(round / 4) % std::size(kCalibrations)].fill(*corrections, firetimes, rng);
        // One channel changed in place: the same object, other values.
        corrections->elevation[std::size_t(round) % 128] += 0.5f;
        corrections->azimuth[std::size_t(round * 7) % 128] -= 0.25f;
        corrections->enabled[std::size_t(round * 3) % 128] = round % 5 != 0;
        firetimes.firetime[std::size_t(round * 11) % 128] += 1.0f;
        firetimes.enabled = round % 2;
        firetimes.direction.store(round % 3 != 0);
        distance.enabled = round % 6 == 5;
        for (const auto& shape : shapes) {
            const unsigned lasers = shape[0], blocks = shape[1];
            std::vector<std::uint8_t> p = randomPacket(lasers, blocks, rng);
            p[8] = std::uint8_t(round % 4);
            p[9] = std::uint8_t(round % 7 == 0 ? 0 : byte(rng)), p[11] = 1;
            for (unsigned b = 0; b < blocks; ++b)
                for (unsigned c = 0; c < lasers; ++c)
                    if (byte(rng) < 40) { // no return
                        p[12 + b * (2 + 4 * lasers) + 2 + 4 * c] = 0;
                        p[12 + b * (2 + 4 * lasers) + 3 + 4 * c] = 0;
                    }
            ASSERT_EQ(LirvanEvro::check(p.data(), std::uint32_t(p.size())), 0) << lasers << "x" << blocks;
            ASSERT_TRUE(decodesAsBefore(*corrections, firetimes, distance, std::uint16_t(60 * (1 + round % 20)),
                                        std::uint8_t(round % 3 == 1 ? 1 + round % 2 : 0), p, forms, compared))
                << "round " << round << ", " << lasers << "x" << blocks;
        }
    }
    EXPECT_GT(compared, 50000);
}

// The distance correction works on a block's returns together: every
// return against the one-at-a-time correction, with optical centres off
// the axis and above it, close returns that only the full formula turns,
// beams near the vertical, level beams whose small turn takes the
// elevation across zero (and a turn round in the table's fold), and channel
// counts that leave some channels out of the groups of four.
TEST(LirvanEvroDecoderIdentity, TheDistanceCorrectionOfWholeBlocksMatchesTheScalarForm)
{
    struct Centre {
        const char* name;
        std::array<double, 3> at;
    };
    const Centre centres[] = {{"on the x axis", {OpticalCenterCorrection::kOpticalRadius, 0.0, 0.0}},
                              {"beside the axis", {-0.0072, 0.0298, 0.0}},
                              {"above and behind", {-0.03, -0.02, 0.015}}};
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> el(-89.0f, 89.0f), az(-180.0f, 180.0f);
    auto corrections = std::make_unique<LirvanEvroCorrections>();
    LirvanEvroFiretimes firetimes;
    const float level[] = {0.0f, -0.0f, 1e-3f, -1e-3f, 0.03f, -0.03f, -90.0f + 1e-3f};
    for (int k = 0; k < LirvanEvroCorrections::kChannels; ++k) {
        corrections->elevation[std::size_t(k)] = k % 9 == 0   ? 90.0f - float(k % 3) * 1e-3f
                                                 : k % 4 == 1 ? level[std::size_t(k / 4) % std::size(level)]
                                                              : el(rng);
        corrections->azimuth[std::size_t(k)] = az(rng);
        corrections->enabled[std::size_t(k)] = k % 11 != 4;
    }
    const std::vector<EvroForm> forms = evroForms();
    const unsigned shapes[][2] = {{1, 12}, {6, 10}, {32, 8}, {37, 9}, {128, 2}};
    long sights[3] = {}, crossings = 0;
    for (const Centre& centre : centres) {
        LirvanEvroDistanceCorrection distance;
        distance.enabled = true;
        distance.opticalCenter = centre.at;
        for (int firing = 0; firing < 2; ++firing) {
            firetimes.enabled = firing;
            for (const auto& shape : shapes) {
                const unsigned lasers = shape[0], blocks = shape[1];
                std::vector<std::uint8_t> p = randomPacket(lasers, blocks, rng);
                p[8] = 0, p[9] = 1, p[11] = 1;
                // Ranges from none through centimetres (close) to far.
                for (unsigned b = 0; b < blocks; ++b)
                    for (unsigned c = 0; c < lasers; ++c) {
                        const int kind = byte(rng) % 4;
                        const int range = kind == 0 ? 0 : kind == 1 ? byte(rng) % 64 : kind == 2 ? byte(rng) * 16 : byte(rng) * 256;
                        std::uint8_t* unit = p.data() + 12 + b * (2 + 4 * lasers) + 2 + 4 * c;
                        unit[0] = std::uint8_t(range), unit[1] = std::uint8_t(range >> 8);
                        const LirvanEvroCorrections& k = *corrections;
                        if (range != 0 && k.enabled[c]) {
                            OpticalCenterCorrection::Seen seen;
                            const OpticalCenterCorrection::Beam beam(k.azimuth[c], k.elevation[c]);
                            const auto sight = distance.see(beam, float(range) / 1000.0f, seen);
                            ++sights[int(sight)];
                            float d = float(range) / 1000.0f, e = k.elevation[c];
                            distance.correctAt(beam, d, k.azimuth[c], e);
                            crossings += sight == OpticalCenterCorrection::Sight::kSmallTurn &&
                                         std::signbit(e) != std::signbit(k.elevation[c]);
                        }
                    }
                ASSERT_EQ(LirvanEvro::check(p.data(), std::uint32_t(p.size())), 0);
                long compared = 0;
                ASSERT_TRUE(decodesAsBefore(*corrections, firetimes, distance, 1200, 0, p, forms, compared))
                    << centre.name << ", " << lasers << "x" << blocks;
            }
        }
    }
    // Every kind of sight was met: unmoved, a small turn and the full formula.
    EXPECT_GT(sights[int(OpticalCenterCorrection::Sight::kSmallTurn)], 1000);
    EXPECT_GT(sights[int(OpticalCenterCorrection::Sight::kLargeTurn)], 50);
    // Small turns across the level, each in the other half of the fold.
    EXPECT_GT(crossings, 100);
}

// Calibrations no head gives but a file can: optical centres far out, not
// finite or below every range, beams with non-finite or huge angles among
// ordinary ones. Every form, with firing times off and on, as the scalar
// correction; the eight-lane sights among them.
TEST(LirvanEvroDecoderIdentity, TheCorrectionOfNonFiniteAndHugeCalibrationsMatchesTheScalarForm)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity(), fnan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::array<double, 3> centre;
        // Every channel's elevation and azimuth offset from these in turn.
        std::vector<float> elevations, azimuths;
    };
    const Case cases[] = {
        {"centre not finite", {nan, 0.0, 0.0}, {-15.0f, 2.0f}, {0.5f, -1.0f}},
        {"centre at infinity", {0.0, -inf, 0.01}, {-15.0f, 2.0f}, {0.5f, -1.0f}},
        {"centre far out", {1e300, 2e300, -1e300}, {-15.0f, 2.0f, 10.0f}, {0.5f, -1.0f, 3.0f}},
        {"centre far out, metres", {40.0, -25.0, 3.0}, {-15.0f, 2.0f, 10.0f}, {0.5f, -1.0f, 90.0f}},
        {"centre tiny", {1e-300, -1e-310, 0.0}, {-15.0f, 0.0f, 10.0f}, {0.5f, -1.0f, 3.0f}},
        {"centre at negative zeros", {-0.0, -0.0, -0.0}, {-0.0f, 0.0f, -15.0f, -0.0f}, {-0.0f, 0.0f, 180.0f}},
        {"centre on the axis, negative zeros", {OpticalCenterCorrection::kOpticalRadius, -0.0, -0.0},
         {-0.0f, -90.0f, 0.0f}, {-0.0f, 90.0f, -180.0f}},
        {"beams not finite", {OpticalCenterCorrection::kOpticalRadius, 0.0, 0.0},
         {fnan, -15.0f, finf, 2.0f, -finf, 3e38f}, {0.5f, fnan, -1.0f, finf, 2.0f, -finf, 7.0f}},
        {"beams huge", {-0.0072, 0.0298, 0.01}, {1e9f, -3.4e38f, 725.5f, -450.0f, 89.999f},
         {4e7f, -1.5e6f, 3.4e38f, 720.0f, -0.0f}},
    };
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    auto corrections = std::make_unique<LirvanEvroCorrections>();
    LirvanEvroFiretimes firetimes;
    for (int k = 0; k < LirvanEvroCorrections::kChannels; ++k)
        firetimes.firetime[std::size_t(k)] = float(k % 13) * 3.5f;
    const std::vector<EvroForm> forms = evroForms();
    long compared = 0;
    for (const Case& c : cases) {
        for (int k = 0; k < LirvanEvroCorrections::kChannels; ++k) {
            corrections->elevation[std::size_t(k)] = c.elevations[std::size_t(k) % c.elevations.size()];
            corrections->azimuth[std::size_t(k)] = c.azimuths[std::size_t(k) % c.azimuths.size()];
        }
        LirvanEvroDistanceCorrection distance;
        distance.enabled = true;
        distance.opticalCenter = c.centre;
        for (int firing = 0; firing < 2; ++firing) {
            firetimes.enabled = firing;
            for (const unsigned lasers : {32u, 40u}) {
                std::vector<std::uint8_t> p = randomPacket(lasers, 8, rng);
                p[8] = 0, p[9] = 1, p[11] = 1;
                for (unsigned b = 0; b < 8; ++b)
                    for (unsigned ch = 0; ch < lasers; ++ch)
                        if (byte(rng) < 40) {
                            std::uint8_t* unit = p.data() + 12 + b * (2 + 4 * lasers) + 2 + 4 * ch;
                            unit[0] = unit[1] = 0;
                        }
                ASSERT_EQ(LirvanEvro::check(p.data(), std::uint32_t(p.size())), 0);
                ASSERT_TRUE(decodesAsBefore(*corrections, firetimes, distance, 600, 0, p, forms, compared))
                    << c.name << ", firing " << firing << ", " << lasers << " lasers";
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

// Blocks whose azimuths lie just either side of a quadrant's edge, with
// one offset for every channel and returns close enough to turn by several
// degrees: corrected azimuths that cross the edge from a block whose own
// azimuths do not fold as the scalar form does; with firing times, whose
// entries the lane forms work out from the small tables, the shifts spread
// a block's channels a little further.
TEST(LirvanEvroDecoderIdentity, CorrectedAzimuthsBesideAQuadrantsEdgeMatchTheScalarForm)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> near(-700, 700), range(150, 2500);
    auto corrections = std::make_unique<LirvanEvroCorrections>();
    LirvanEvroFiretimes firetimes;
    for (int k = 0; k < LirvanEvroCorrections::kChannels; ++k)
        firetimes.firetime[std::size_t(k)] = float(k % 13) * 3.5f;
    const std::vector<EvroForm> forms = evroForms();
    long compared = 0;
    for (const std::array<double, 3> centre :
         {std::array<double, 3>{-0.0072, 0.0298, 0.0}, std::array<double, 3>{0.0, -0.04, 0.0}}) {
        LirvanEvroDistanceCorrection distance;
        distance.enabled = true;
        distance.opticalCenter = centre;
        for (const int edge : {0, 9000, 18000, 27000, 36000})
        for (int firing = 0; firing < 2; ++firing) {
            firetimes.enabled = firing;
            std::vector<std::uint8_t> p = randomPacket(32, 8, rng);
            p[8] = 0, p[9] = 1, p[11] = 1;
            for (unsigned b = 0; b < 8; ++b) {
                std::uint8_t* block = p.data() + 12 + b * (2 + 4 * 32);
                storeLE16(block, std::uint16_t((edge + near(rng) + 36000) % 36000));
                for (unsigned c = 0; c < 32; ++c)
                    storeLE16(block + 2 + 4 * c, std::uint16_t(range(rng)));
            }
            ASSERT_EQ(LirvanEvro::check(p.data(), std::uint32_t(p.size())), 0);
            ASSERT_TRUE(decodesAsBefore(*corrections, firetimes, distance, 600, 0, p, forms, compared))
                << "edge " << edge << ", firing " << firing;
        }
    }
    EXPECT_GT(compared, 2000);
}

// Blocks whose azimuths lie just either side of a quadrant's edge, without
// the distance correction: the same offset for every channel (every block
// folds in one quadrant or none), then offsets and firing shifts that
// spread a block's channels over the edge.
TEST(LirvanEvroDecoderIdentity, AzimuthsBesideAQuadrantsEdgeDecodeAsBefore)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> near(-300, 300), range(0, 60000);
    std::uniform_real_distribution<float> offset(-2.0f, 2.0f);
    auto corrections = std::make_unique<LirvanEvroCorrections>();
    LirvanEvroFiretimes firetimes;
    LirvanEvroDistanceCorrection distance;
    const std::vector<EvroForm> forms = evroForms();
    long compared = 0;
    for (const bool spread : {false, true}) {
        for (int k = 0; k < LirvanEvroCorrections::kChannels; ++k)
            corrections->azimuth[std::size_t(k)] = spread ? offset(rng) : 0.5f;
        for (const bool firing : {false, true}) {
            firetimes.enabled = firing;
            for (const unsigned lasers : {32u, 40u, 64u}) {
                for (const int edge : {0, 9000, 18000, 27000, 36000}) {
                    std::vector<std::uint8_t> p = randomPacket(lasers, 5, rng);
                    p[8] = 0, p[9] = 1, p[11] = 1;
                    for (unsigned b = 0; b < 5; ++b) {
                        std::uint8_t* block = p.data() + 12 + b * (2 + 4 * lasers);
                        storeLE16(block, std::uint16_t((edge + near(rng) + 36000) % 36000));
                        for (unsigned c = 0; c < lasers; ++c)
                            storeLE16(block + 2 + 4 * c, std::uint16_t(range(rng)));
                    }
                    ASSERT_EQ(LirvanEvro::check(p.data(), std::uint32_t(p.size())), 0);
                    ASSERT_TRUE(decodesAsBefore(*corrections, firetimes, distance, 1200, 0, p, forms, compared))
                        << "edge " << edge << (spread ? ", spread" : "") << (firing ? ", firing" : "");
                }
            }
        }
    }
    EXPECT_GT(compared, 20000);
}

#if defined(ZELTO_EVRO_AVX2)
ZELTO_TARGET_AVX512 void pairsSixteenInto(const AngleTable& t, const std::int32_t* r, bool computed, float* s,
                                          float* c)
{
    __m512 s16, c16;
    const __m512i within = _mm512_loadu_si512(r);
    if (computed)
        LirvanEvro::computedPairsSixteen(t, within, s16, c16);
    else
        LirvanEvro::storedPairsSixteen(t, within, s16, c16);
    _mm512_storeu_ps(s, s16), _mm512_storeu_ps(c, c16);
}
#endif

// Every stored pair of the quarter in each lane of the sixteen-lane forms,
// each lane of a call on its own run of pairs: the computed ones meet the
// pairs whose sums cannot tell the float and take the fallback.
TEST(LirvanEvroDecoderIdentity, TheSixteenLanePairsAreTheStoredOnes)
{
#if defined(ZELTO_EVRO_AVX2)
    if (!zelto::simd::processorHasAvx512() || !zelto::simd::processorHasAvx2())
        GTEST_SKIP() << "no AVX-512 here";
    const AngleTable& t = AngleTable::instance();
    constexpr int kRun = AngleTable::kQuarter / 16;
    static_assert(AngleTable::kQuarter % 16 == 0, "sixteen runs of pairs");
    long wrong[2] = {}, unsure = 0;
    int first[2] = {-1, -1};
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kStride = 7;
#else
    constexpr int kStride = 1;
#endif
    for (int k = 0; k < kRun; k += kStride) {
        for (int shift = 0; shift < 16; ++shift) {
            alignas(64) std::int32_t r[16];
            for (int l = 0; l < 16; ++l)
                r[l] = (l + shift) % 16 * kRun + k;
            if (shift == 0)
                for (const int i : r) {
                    float s, c;
                    unsure += !(t.stepSum(i, s) && t.stepSum(i + AngleTable::kQuarter, c));
                }
            for (int form = 0; form < 2; ++form) {
                alignas(64) float s[16], c[16];
                pairsSixteenInto(t, r, form == 0, s, c);
                for (int l = 0; l < 16; ++l) {
                    const SinCos e = t.quarter()[r[l]];
                    if ((bits(s[l]) != bits(e.sin) || bits(c[l]) != bits(e.cos)) && wrong[form]++ == 0)
                        first[form] = r[l];
                }
            }
            if (k % 64 != 0)
                break;  // every 64th pair of each run in every lane
        }
    }
    EXPECT_EQ(wrong[0], 0) << "computed, first at " << first[0];
    EXPECT_EQ(wrong[1], 0) << "stored, first at " << first[1];
    EXPECT_GT(unsure, 1);
#else
    GTEST_SKIP() << "no lane forms in this build";
#endif
}

// The wrap the decoders use, over the angles that reach it: the same bits
// as the fmod it replaced, including the sign of a zero.
TEST(LirvanEvroDecoderIdentity, WrapMatchesTheFmodItReplaced)
{
    std::vector<float> angles = {0.0f, -0.0f, 360.0f, -360.0f, 720.0f, -720.0f, 719.99994f, -359.99997f,
                                 -1e-30f, 1e-30f, 359.99997f, 1080.0f, -1080.0f, 3.4e38f, -3.4e38f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min()};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> near(-800.0f, 800.0f), far(-1e8f, 1e8f);
    for (int k = 0; k < 200000; ++k)
        angles.push_back(near(rng));
    for (int k = 0; k < 20000; ++k)
        angles.push_back(far(rng));
    for (float a : angles) {
        ASSERT_EQ(bits(wrapDegrees(a)), bits(before::wrapDegrees(a))) << a;
        ASSERT_EQ(AngleTable::index(a), before::index(a)) << a;
    }
}

#if defined(ZELTO_EVRO_AVX2)
ZELTO_TARGET_AVX512 void wrapAndEntriesSixteen(const float* angles, int quadrant, bool computed, float* wrapped,
                                               float* s, float* c)
{
    const __m512 w = LirvanEvro::wrapSixteenAvx512(_mm512_loadu_ps(angles));
    __m512 s16, c16;
    if (computed)
        LirvanEvro::entriesSixteenAvx512<true>(AngleTable::instance(), w, s16, c16, quadrant);
    else
        LirvanEvro::entriesSixteenAvx512<false>(AngleTable::instance(), w, s16, c16, quadrant);
    _mm512_storeu_ps(wrapped, w), _mm512_storeu_ps(s, s16), _mm512_storeu_ps(c, c16);
}
#endif

// LirvanBelk's sixteen-lane wrap and entries, sixteen angles at a time:
// wrapDegrees' bits (tiny negative angles among them, which round up to a
// whole turn) and at()'s entries, folded by any quadrant and, where the
// sixteen share one, by that one.
TEST(LirvanEvroDecoderIdentity, TheSixteenLaneWrapAndEntriesGiveTheScalarBits)
{
#if defined(ZELTO_EVRO_AVX2)
    if (!zelto::simd::processorHasAvx512() || !zelto::simd::processorHasAvx2())
        GTEST_SKIP() << "no AVX-512 here";
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> near(-359.0f, 719.0f), tiny(-1e-4f, 0.0f), width(0.0f, 8.0f);
    std::vector<float> angles;
    for (int group = 0; group < 20000; ++group) {
        // Groups close together (most share a quadrant), some with tiny
        // negative lanes, some at the axes.
        const float base = group % 5 == 0 ? float(90 * (group / 5 % 5)) : near(rng), span = width(rng);
        for (int l = 0; l < 16; ++l)
            angles.push_back(group % 7 == 0 && l % 3 == 0 ? tiny(rng)
                                                          : base + span * float(l) / 16.0f - span / 2.0f);
    }
    const AngleTable& t = AngleTable::instance();
    long wrong = 0, withinGroups = 0, tinyLanes = 0;
    for (std::size_t g = 0; g + 16 <= angles.size(); g += 16) {
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (int l = 0; l < 16; ++l) {
            const float w = wrapDegrees(angles[g + std::size_t(l)]);
            low = std::min(low, double(w)), high = std::max(high, double(w));
            tinyLanes += angles[g + std::size_t(l)] < 0.0f && w == 0.0f;
        }
        const int common = commonQuadrant(low, high);
        withinGroups += common >= 0;
        for (const int quadrant : {-1, common}) {
            for (const bool computed : {false, true}) {
                alignas(64) float w[16], s[16], c[16];
                wrapAndEntriesSixteen(angles.data() + g, quadrant, computed, w, s, c);
                for (int l = 0; l < 16; ++l) {
                    const float a = angles[g + std::size_t(l)];
                    const SinCos e = t.at(AngleTable::index(wrapDegrees(a)));
                    wrong += bits(w[l]) != bits(wrapDegrees(a)) || bits(s[l]) != bits(e.sin) ||
                             bits(c[l]) != bits(e.cos);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(withinGroups, 10000);
    EXPECT_GT(tinyLanes, 100);
#else
    GTEST_SKIP() << "no lane forms in this build";
#endif
}

} // namespace
