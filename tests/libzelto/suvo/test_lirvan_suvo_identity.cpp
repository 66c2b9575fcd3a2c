// The LirvanSuvo decoder against the one it replaced (lirvan_suvo_before.h):
// every point of generated captures at several speeds, under several
// calibrations, the optical correction off and on, bit for bit.
#include "../point_bits.h"
#include "lirvan_suvo_before.h"

#include <capture/capture.h>

#include <zelto/lirvan_suvo.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zelto;
using zelto_test::sameBits;

namespace {

// The decoder's forms this machine can run: the AVX2 one with its optical
// sights eight doubles a step where the processor has AVX-512, or four, and
// the SSE2 one.
struct SuvoForm {
    bool narrow;
    bool eightSights;
};
// Lists the forms to run, built once on first use. The eight-lane form is added only when the
// processor has both AVX2 and AVX-512, so the list has two or three entries and is never empty,
// which the modulo in the random test relies on.
const std::vector<SuvoForm>& suvoForms()
{
    static const std::vector<SuvoForm> forms = [] {
        std::vector<SuvoForm> f;
        if (zelto::simd::processorHasAvx2() && zelto::simd::processorHasAvx512())
            f.push_back({false, true});
        f.push_back({false, false});
        f.push_back({true, false});
        return f;
    }();
    return forms;
}
// Turns a form into the two switches the library looks at. The second is inverted, because the
// library is told to stay at four lanes rather than to use eight. Keep the object as a named local
// around the decode call, so that the switches live as long as the call.
struct SuvoFormChoice {
    explicit SuvoFormChoice(const SuvoForm& form) : narrow(form.narrow), four(!form.eightSights) {}
    zelto::simd::NarrowOnly narrow;
    zelto::optical_sights::FourLanesOnly four;
};

// fill() changes only the fields its calibration is about and resets nothing else. Starting from a
// fresh object gives the named calibration; filling a used one keeps whatever the function does
// not write, such as switched-off channels.
struct Calibration {
    const char* name;
    void (*fill)(LirvanSuvoCorrections&, std::mt19937&);
};

const Calibration kCalibrations[] = {
    {"default", [](LirvanSuvoCorrections&, std::mt19937&) {}},
    {"imported offsets",
     [](LirvanSuvoCorrections& c, std::mt19937& rng) {
         std::uniform_real_distribution<float> el(-25.0f, 15.0f), az(-3.0f, 3.0f);
         for (std::size_t k = 0; k < std::size_t(LirvanSuvoCorrections::kChannels); ++k) {
             c.elevation[k] = el(rng);
             c.azimuth[k] = az(rng);
         }
     }},
    // Offsets a turn or more out of range, elevations beyond a turn, some
    // channels off.
    {"wild",
     [](LirvanSuvoCorrections& c, std::mt19937&) {
         // Twelve offsets and eight elevations are dealt out over sixteen channels, so their
         // pairing changes after channel 11: channel 0 has offset -360 with elevation -360,
         // channel 12 the same offset with elevation 90. The tiny negative values matter because
         // adding 360 to them rounds to 360 itself in float.
         const float offsets[] = {-360.0f, -359.9f, -720.0f, -1e-7f, 359.99f, 360.0f, 719.5f, 2000.25f,
                                  -1.5e6f, 4e7f, 0.0f, -0.0f};
         const float elevations[] = {-360.0f, -15.0f, -1e-8f, 0.0f, 90.0f, 361.0f, -725.5f, 1e9f};
         for (std::size_t k = 0; k < std::size_t(LirvanSuvoCorrections::kChannels); ++k) {
             c.azimuth[k] = offsets[k % std::size(offsets)];
             c.elevation[k] = elevations[k % std::size(elevations)];
             // Switches off channels 3 and 10.
             c.enabled[k] = k % 7 != 3;
         }
     }},
};

// Runs each capture through every calibration, with the optical correction off and on, and
// compares three results for each packet: the former decoder, the current one through the sink,
// and the current one in place in each vector form. The comparison is of bits, so even a
// difference in the last place or in the sign of a zero fails.
TEST(LirvanSuvoDecoderIdentity, EveryPointMatchesTheDecoderItReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* speeds[] = {"60", "600", "1200"};
    std::mt19937 rng(2026);
    long compared = 0;
    int n = 0;
    // These buffers are reused for all packets, so a slot not written by the current packet holds
    // an older point. The slot lists say which entries are current.
    std::vector<LirvanSuvoPointInfo> was(LirvanSuvo::kChannels), now(was.size()), inPlace(was.size());
    std::vector<int> slotsWas, slotsNow;
    for (const char* rpm : speeds) {
        const std::string path = dir.filePath(QString("c%1.pcap").arg(n++)).toStdString();
        std::string message;
        ASSERT_TRUE(nimbulo::capture::writeCapture("LirvanSuvo", path, {{"rotations", "1"}, {"rpm", rpm}}, &message))
            << message;
        auto packets = zelto_test::acceptedDatagrams(path, LirvanSuvo::checkShape);
        ASSERT_FALSE(packets.empty());
        // Azimuths beyond a turn, as a file may hold them.
        for (std::size_t k = 0; k < packets.size(); k += 11)
            if (LirvanSuvo::isPointPacket(packets[k].data(), std::uint32_t(packets[k].size())))
                storeLE16(packets[k].data() + LirvanSuvo::kHeaderOffset + 10, std::uint16_t(k % 2 ? 65535 : 36001));
        for (const Calibration& cal : kCalibrations) {
            // A new object for each calibration keeps the offsets and switches of the previous one
            // out of this run.
            auto c = std::make_unique<LirvanSuvoCalibration>();
            cal.fill(c->corrections, rng);
            for (int optical = 0; optical < 2; ++optical) {
                c->distanceCorrection.enabled = optical != 0;
                // `status` sees each packet several times, through the sink and once per form,
                // while `statusBefore` sees it once. The comparison after the loop holds only as
                // long as decoding a packet again writes the same values.
                LirvanSuvoStatus status, statusBefore;
                for (std::size_t k = 0; k < packets.size(); ++k) {
                    const auto& p = packets[k];
                    slotsWas.clear();
                    slotsNow.clear();
                    zelto_before::parsePointsSuvo(c->corrections, c->firetimes, c->distanceCorrection, statusBefore,
                                                  p.data(), std::uint32_t(p.size()), std::uint32_t(k),
                                                  [&](int, int slot, LirvanSuvoPointInfo point) {
                                                      slotsWas.push_back(slot);
                                                      was[std::size_t(slot)] = point;
                                                  });
                    LirvanSuvoModel::decode(*c, status, p.data(), std::uint32_t(p.size()), std::uint32_t(k),
                                            [&](int row, int slot, LirvanSuvoPointInfo point) {
                                                EXPECT_EQ(row, int(k));
                                                slotsNow.push_back(slot);
                                                now[std::size_t(slot)] = point;
                                            });
                    // Compares the order of the slots as well as their number. For a status or
                    // short packet both lists are empty. From here on slotsNow may be used to
                    // index `was`.
                    ASSERT_EQ(slotsNow, slotsWas);
                    // In place, over records left from before, in each vector
                    // form: every field of every slot is written.
                    for (const SuvoForm& f : suvoForms()) {
                        const bool narrow = f.narrow;
                        const SuvoFormChoice form(f);
                        // Fills the records with a byte pattern first, so a field the decoder
                        // forgets to write keeps 0xA5 in its bytes and differs from the expected
                        // record.
                        std::memset(static_cast<void*>(inPlace.data()), 0xA5, inPlace.size() * sizeof(LirvanSuvoPointInfo));
                        // 99 is no possible first slot, so a callback that never runs fails the
                        // check below.
                        unsigned doneFirst = 99, doneCount = 0;
                        const unsigned written = LirvanSuvoModel::decodeInPlace(
                            *c, status, p.data(), std::uint32_t(p.size()), std::uint32_t(k), inPlace.data(),
                            [&](unsigned first, unsigned count) { doneFirst = first, doneCount = count; });
                        ASSERT_EQ(written, slotsWas.size());
                        if (written > 0) {
                            // Points must be reported as one range that starts at slot 0 and
                            // covers everything written. When nothing was written, the callback is
                            // left unchecked.
                            ASSERT_TRUE(doneFirst == 0 && doneCount == written);
                        }
                        for (int slot : slotsNow) {
                            ASSERT_TRUE(sameBits(inPlace[std::size_t(slot)], was[std::size_t(slot)]))
                                << "in place" << (narrow ? " (SSE2): " : ": ") << cal.name << ", optical " << optical
                                << ", packet " << k << ", slot " << slot;
                            ASSERT_EQ(inPlace[std::size_t(slot)].dirtyDegree, was[std::size_t(slot)].dirtyDegree);
                        }
                    }
                    for (int slot : slotsNow) {
                        const auto& a = now[std::size_t(slot)];
                        const auto& b = was[std::size_t(slot)];
                        ASSERT_TRUE(sameBits(a, b)) << cal.name << ", optical " << optical << ", packet " << k
                                                    << ", slot " << slot;
                        ASSERT_EQ(a.dirtyDegree, b.dirtyDegree);
                        ++compared;
                    }
                }
                // The monitor id is a single byte, so 256 entries cover every one a packet can
                // name.
                for (std::size_t id = 0; id < 256; ++id) {
                    EXPECT_EQ(status.monitor[id].value, statusBefore.monitor[id].value);
                    EXPECT_EQ(status.monitor[id].valid, statusBefore.monitor[id].valid);
                }
                for (std::size_t v = 0; v < LirvanSuvo::kStatusValues; ++v)
                    EXPECT_EQ(zelto_test::bits(status.statusValues[v].load()),
                              zelto_test::bits(statusBefore.statusValues[v].load()));
            }
        }
    }
    // Makes sure the loops really had points to compare; captures with hardly any point packets
    // would otherwise pass without testing much.
    EXPECT_GT(compared, 100000);
}

// Point packets of random bytes (every distance, intensity and confidence
// pattern, zero ranges, azimuths past a turn) under random calibrations
// changed in place between packets: in place (in both vector forms) and
// through the sink, the points of the replaced decoder.
TEST(LirvanSuvoDecoderIdentity, RandomPointPacketsDecodeAsBefore)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> byte(0, 255);
    auto c = std::make_unique<LirvanSuvoCalibration>();
    std::vector<LirvanSuvoPointInfo> was(LirvanSuvo::kChannels), inPlace(was.size()), now(was.size());
    LirvanSuvoStatus status, statusBefore;
    long compared = 0;
    for (int round = 0; round < 3000; ++round) {
        // Every 200 rounds the next calibration is filled in, but into the same object. The
        // default one writes nothing, so at round 600 the wild values and all changes since then
        // simply carry on.
        if (round % 200 == 0)
            kCalibrations[std::size_t(round / 200) % std::size(kCalibrations)].fill(c->corrections, rng);
        // One channel of each table changes per round, which a decoder that keeps derived angles
        // has to notice. The factors 5 and 3 share no divisor with 16, so the steps reach every
        // channel, each table in a different order.
        c->corrections.elevation[std::size_t(round) % 16] += 0.75f;
        c->corrections.azimuth[std::size_t(round * 5) % 16] -= 0.5f;
        c->corrections.enabled[std::size_t(round * 3) % 16] = round % 9 != 0;
        c->firetimes.enabled = round % 2;
        // On in rounds 4, 9, 14 and so on. Five shares no divisor with two or three forms, so each
        // form gets its turn with the correction on.
        c->distanceCorrection.enabled = round % 5 == 4;
        // Optical centres off the channels' axis too, one nearly on the
        // rotation axis, one far out (close returns take the full formula).
        const std::array<double, 3> centres[] = {
            {OpticalCenterCorrection::kOpticalRadius, 0.0, 0.0}, {0.03, -0.02, 0.015}, {1e-9, 0.0, -1e-9}, {2.5, 1.0, -0.5},
            // Not finite, or far beyond any range.
            {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0}, {0.0, std::numeric_limits<double>::infinity(), 0.0},
            {1e300, -1e300, 1e300}};
        // A centre stays for 50 rounds, of which ten have the correction on. The seven centres
        // then repeat after 350 rounds.
        c->distanceCorrection.opticalCenter = centres[std::size_t(round / 50) % std::size(centres)];
        std::vector<std::uint8_t> p(LirvanSuvo::kPacketSize);
        for (auto& b : p)
            b = std::uint8_t(byte(rng));
        // The random bytes are overwritten where the packet has to stay a 1.8 point packet.
        // Without the fixed type byte nearly every round would give no points at all.
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 1, p[3] = 8;
        p[LirvanSuvo::kTypeOffset] = LirvanSuvo::kPointPacket;
        // About one channel in five (50 of 256 byte values) gets distance zero. Two random bytes
        // would both be zero far too seldom to test this path.
        for (unsigned ch = 0; ch < LirvanSuvo::kChannels; ++ch)
            if (byte(rng) < 50)
                p[LirvanSuvo::kUnitsOffset + 3 * ch] = p[LirvanSuvo::kUnitsOffset + 3 * ch + 1] = 0;
        zelto_before::parsePointsSuvo(c->corrections, c->firetimes, c->distanceCorrection, statusBefore, p.data(),
                                      std::uint32_t(p.size()), 0,
                                      [&](int, int slot, LirvanSuvoPointInfo point) { was[std::size_t(slot)] = point; });
        // The forms take turns by round, and the choice stays in force for the sink decode further
        // down as well as for the one in place.
        const SuvoFormChoice form(suvoForms()[std::size_t(round) % suvoForms().size()]);
        std::memset(static_cast<void*>(inPlace.data()), 0x5A, inPlace.size() * sizeof(LirvanSuvoPointInfo));
        ASSERT_EQ(LirvanSuvoModel::decodeInPlace(*c, status, p.data(), std::uint32_t(p.size()), 0, inPlace.data(),
                                                 [](unsigned, unsigned) {}),
                  LirvanSuvo::kChannels);
        LirvanSuvoModel::decode(*c, status, p.data(), std::uint32_t(p.size()), 0,
                                [&](int, int slot, LirvanSuvoPointInfo point) { now[std::size_t(slot)] = point; });
        // All slots can be compared without a slot list, because a point packet writes each of
        // them, also for channels that are off or have no return.
        for (std::size_t slot = 0; slot < LirvanSuvo::kChannels; ++slot) {
            ASSERT_TRUE(sameBits(inPlace[slot], was[slot])) << "round " << round << ", slot " << slot;
            ASSERT_EQ(inPlace[slot].dirtyDegree, was[slot].dirtyDegree) << "round " << round << ", slot " << slot;
            ASSERT_TRUE(sameBits(now[slot], was[slot])) << "round " << round << ", slot " << slot;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 3000L * LirvanSuvo::kChannels);
}

} // namespace

// The decoder keeps what it worked out from the channels' angles from
// packet to packet: a change of the azimuth offsets alone (the elevations
// and switches as they were) must reach the next packet's points, also
// where it moves them into another quadrant.
TEST(LirvanSuvoDecoderIdentity, NewAzimuthOffsetsAloneReachTheNextPacket)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    // The packet is made once and decoded again each time, so any change in the points comes from
    // the calibration.
    std::vector<std::uint8_t> p(LirvanSuvo::kPacketSize);
    for (auto& b : p)
        b = std::uint8_t(byte(rng));
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 1, p[3] = 8;
    p[LirvanSuvo::kTypeOffset] = LirvanSuvo::kPointPacket;
    // Sets the azimuth to 45 degrees. The offsets below then lead to about 45, 105, 345, 245 and
    // 46.5 degrees, which touches all four quadrants.
    storeLE16(p.data() + LirvanSuvo::kHeaderOffset + 10, 4500);
    auto c = std::make_unique<LirvanSuvoCalibration>();
    std::vector<LirvanSuvoPointInfo> was(LirvanSuvo::kChannels), inPlace(was.size());
    LirvanSuvoStatus status, statusBefore;
    // The last value is repeated on purpose: the second 1.5 is the case where nothing changed and
    // kept values may be used again.
    const float offsets[] = {0.0f, 60.0f, -60.0f, 200.0f, 1.5f, 1.5f};
    for (const bool optical : {false, true})
        for (const SuvoForm& f : suvoForms())
            for (const float offset : offsets) {
                const bool narrow = f.narrow;
                // The small step per channel, 0.15 degrees at most, gives each channel its own
                // angle without moving it out of the quadrant. Elevations and switches stay
                // untouched, so a decoder that watched only those would go on using the old
                // azimuths.
                for (std::size_t k = 0; k < LirvanSuvo::kChannels; ++k)
                    c->corrections.azimuth[k] = offset + 0.01f * float(k);
                c->distanceCorrection.enabled = optical;
                zelto_before::parsePointsSuvo(c->corrections, c->firetimes, c->distanceCorrection, statusBefore,
                                              p.data(), std::uint32_t(p.size()), 0,
                                              [&](int, int slot, LirvanSuvoPointInfo point) { was[std::size_t(slot)] = point; });
                const SuvoFormChoice form(f);
                LirvanSuvoModel::decodeInPlace(*c, status, p.data(), std::uint32_t(p.size()), 0, inPlace.data(),
                                               [](unsigned, unsigned) {});
                // The buffer is not cleared between offsets, so points left from the offset before
                // would show up here as a mismatch.
                for (std::size_t slot = 0; slot < LirvanSuvo::kChannels; ++slot)
                    ASSERT_TRUE(sameBits(inPlace[slot], was[slot]))
                        << "offset " << offset << (narrow ? " (SSE2)" : "") << (optical ? ", optical" : "")
                        << ", slot " << slot;
            }
}
