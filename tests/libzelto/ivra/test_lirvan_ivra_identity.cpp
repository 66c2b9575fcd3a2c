// The LirvanIvra decoder against the ones it replaced (lirvan_ivra_before.h,
// lirvan_ivra_previous.h): every pixel of generated captures of all four
// minors and of datagrams with random pixels and block positions, in angle
// and direction-vector mode, under the nominal calibration and random ones
// with hidden rows and columns, zero and odd vectors and angles beyond a
// turn, bit for bit; through the sink and in place into a row exactly as
// wide as the datagram's pixels, nothing written past it.
#include "../point_bits.h"
#include "lirvan_ivra_before.h"
#include "lirvan_ivra_previous.h"

#include <capture/capture.h>

#include <zelto/lirvan_ivra.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zelto;
using zelto_test::bits;

namespace {

::testing::AssertionResult sameBits(const LirvanIvraPointInfo& a, const LirvanIvraPointInfo& b)
{
    const bool same = a.timestamp == b.timestamp && bits(a.azimuth) == bits(b.azimuth) &&
                      bits(a.elevation) == bits(b.elevation) && bits(a.tableElevation) == bits(b.tableElevation) &&
                      bits(a.distance) == bits(b.distance) && bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) &&
                      bits(a.z) == bits(b.z) && a.background == b.background && a.intensity == b.intensity &&
                      a.confidence == b.confidence && a.channel == b.channel && a.column == b.column &&
                      a.selected == b.selected && a.byteBackground == b.byteBackground;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "channel " << a.channel << "/" << b.channel << " column " << a.column << "/"
                                         << b.column << " azimuth " << a.azimuth << "/" << b.azimuth << " elevation "
                                         << a.elevation << "/" << b.elevation << " x " << a.x << "/" << b.x << " y "
                                         << a.y << "/" << b.y << " z " << a.z << "/" << b.z;
}

// Angles over and beyond a turn, directions of every length and sign (zero
// ones among them), a few rows and columns hidden; derived values rebuilt
// as an import does.
void randomise(LirvanIvraCorrections& c, std::mt19937& rng)
{
    std::uniform_real_distribution<float> angle(-400.0f, 400.0f), component(-2.0f, 2.0f);
    std::uniform_int_distribution<int> pick(0, 15);
    for (unsigned r = 0; r < LirvanIvra::kRows; ++r)
        for (unsigned k = 0; k < LirvanIvra::kColumns; ++k) {
            c.azimuth[r][k] = angle(rng);
            c.elevation[r][k] = pick(rng) == 0 ? 0.0f : angle(rng);
            const bool zero = pick(rng) == 0;
            c.directionX[r][k] = zero ? 0.0f : component(rng);
            c.directionY[r][k] = zero ? 0.0f : component(rng);
            c.directionZ[r][k] = zero ? -0.0f : component(rng);
        }
    for (unsigned r = 0; r < LirvanIvra::kRows; ++r)
        c.channelDisplayed[r] = pick(rng) != 0;
    for (unsigned k = 0; k < LirvanIvra::kColumns; ++k)
        c.columnDisplayed[k] = pick(rng) != 0;
    c.onLoadCorrections();
}

template <std::uint8_t Minor>
void expectSameDecode(LirvanIvraCalibration& calibration, const zelto_before::FormerGrids& former,
                      const LirvanIvraStatus& status, const std::vector<std::uint8_t>& d, const std::string& what)
{
    const LirvanIvraCorrections& c = calibration.corrections;
    std::vector<LirvanIvraPointInfo> now, previous, before;
    LirvanIvra::decodePixels<Minor>(c, status, d.data(), 5, [&](int, int, const LirvanIvraPointInfo& p) {
        now.push_back(p);
    });
    zelto_previous::decodePixels<Minor>(c, status, d.data(), 5,
                                        [&](int, int, const LirvanIvraPointInfo& p) { previous.push_back(p); });
    zelto_before::decodePixels<Minor>(c, former, status, d.data(), 5,
                                      [&](int, int, const LirvanIvraPointInfo& p) { before.push_back(p); });
    // In place: a row of the datagram's slots, then a guard of marked bytes.
    const std::size_t n = LirvanIvra::pixelsIn(d.data());
    constexpr std::size_t kGuard = 4;
    std::vector<LirvanIvraPointInfo> row(n + kGuard);
    std::memset(static_cast<void*>(row.data()), 0xA5, sizeof(LirvanIvraPointInfo) * row.size());
    LirvanIvraStatus s = status;
    unsigned doneFirst = 1, doneCount = 0;
    const unsigned written = LirvanIvraModel::decodeInPlace(calibration, s, d.data(), std::uint32_t(d.size()), 5,
                                                            row.data(), [&](unsigned first, unsigned count) {
                                                                doneFirst = first, doneCount = count;
                                                            });
    ASSERT_EQ(written, n) << what;
    ASSERT_EQ(doneFirst, 0u) << what;
    ASSERT_EQ(doneCount, n) << what;
    const auto* guard = reinterpret_cast<const unsigned char*>(row.data() + n);
    for (std::size_t b = 0; b < sizeof(LirvanIvraPointInfo) * kGuard; ++b)
        ASSERT_EQ(guard[b], 0xA5) << what << ", written past the row at byte " << b;
    ASSERT_EQ(now.size(), previous.size()) << what;
    ASSERT_EQ(now.size(), before.size()) << what;
    ASSERT_EQ(now.size(), n) << what;
    for (std::size_t i = 0; i < now.size(); ++i) {
        ASSERT_TRUE(sameBits(now[i], previous[i])) << what << ", pixel " << i << " through the sink";
        ASSERT_TRUE(sameBits(row[i], previous[i])) << what << ", pixel " << i << " in place";
        ASSERT_TRUE(sameBits(previous[i], before[i])) << what << ", pixel " << i << " of the grid decoder";
    }
}

void expectSameDecode(LirvanIvraCalibration& c, const zelto_before::FormerGrids& former,
                      const LirvanIvraStatus& status, const std::vector<std::uint8_t>& d, const std::string& what)
{
    switch (d[3]) {
    case LirvanIvra::kMinor71: expectSameDecode<LirvanIvra::kMinor71>(c, former, status, d, what); break;
    case LirvanIvra::kMinor72: expectSameDecode<LirvanIvra::kMinor72>(c, former, status, d, what); break;
    case LirvanIvra::kMinor73: expectSameDecode<LirvanIvra::kMinor73>(c, former, status, d, what); break;
    default: expectSameDecode<LirvanIvra::kMinor74>(c, former, status, d, what); break;
    }
}

// Datagrams of every minor: the generated captures' (two echoes for 7.4),
// then copies of each with random pixels, echo numbers and block positions
// up to the tail bytes' largest, most of them outside the array, and
// column datagrams of a few channel counts.
std::vector<std::vector<std::uint8_t>> datagrams(std::mt19937& rng)
{
    std::vector<std::vector<std::uint8_t>> all;
    for (int minor = 1; minor <= 4; ++minor) {
        nimbulo::capture::CaptureOptions options = {{"minor", std::to_string(minor)}, {"frames", "1"}};
        if (minor == 4)
            options["dual"] = "";
        auto packets = zelto_test::generatedDatagrams("LirvanIvra", {options}, LirvanIvra::check);
        std::uniform_int_distribution<int> byte(0, 255);
        const std::size_t generated = packets.size();
        for (std::size_t k = 0; k < generated; k += 37) {
            std::vector<std::uint8_t> d = packets[k];
            for (std::size_t b = LirvanIvra::kPixelsOffset; b < LirvanIvra::tailOffset(d.data()); ++b)
                d[b] = std::uint8_t(byte(rng));
            d[LirvanIvra::kHeaderOffset + 6] = std::uint8_t(byte(rng) % 3);
            std::uint8_t* tail = d.data() + LirvanIvra::tailOffset(d.data());
            tail[7] = std::uint8_t(byte(rng));
            tail[8] = std::uint8_t(byte(rng));
            if (minor == 4)
                tail[9] = std::uint8_t(byte(rng) % 3);
            packets.push_back(std::move(d));
        }
        // Column datagrams of fewer channels, so that a column ends within
        // a group of the record pass.
        if (minor <= 2) {
            const std::vector<std::uint8_t> whole = packets[generated / 2];
            const unsigned own = LirvanIvra::pixelsIn(whole.data());
            for (const unsigned channels : {0u, 1u, 3u, 6u, own / 2 + 1, own - 1}) {
                if (channels >= own)
                    continue;
                const std::uint32_t tail = LirvanIvra::tailOffset(whole.data());
                const std::uint32_t record = LirvanIvra::recordSize(std::uint8_t(minor));
                std::vector<std::uint8_t> d(whole.begin(), whole.begin() + LirvanIvra::kPixelsOffset + record * channels);
                d.insert(d.end(), whole.begin() + tail, whole.end());
                d[LirvanIvra::kHeaderOffset + 9] = std::uint8_t(channels);
                d[LirvanIvra::kHeaderOffset + 10] = std::uint8_t(channels >> 8);
                EXPECT_EQ(LirvanIvra::check(d.data(), std::uint32_t(d.size())), 0) << channels << " channels";
                packets.push_back(std::move(d));
            }
        }
        // Block datagrams at the edges of the array and of a 7.3 pixel's
        // direction vector (twice its row and column, plus one): column
        // block, row block, and for 7.4 the column half.
        if (minor >= 3) {
            static const std::uint8_t kEdges[][3] = {{15, 31, 0}, {16, 0, 0}, {16, 31, 1}, {31, 32, 1},
                                                     {32, 0, 0}, {0, 63, 0}, {0, 64, 2}, {15, 0, 2}};
            for (const auto& edge : kEdges) {
                std::vector<std::uint8_t> d = packets[generated / 3];
                std::uint8_t* tail = d.data() + LirvanIvra::tailOffset(d.data());
                tail[7] = edge[0];
                tail[8] = edge[1];
                if (minor == 4)
                    tail[9] = edge[2];
                packets.push_back(std::move(d));
            }
        }
        for (auto& p : packets)
            all.push_back(std::move(p));
    }
    return all;
}

TEST(LirvanIvraDecodeIdentity, EveryPixelOfEveryMinorMatchesTheGridDecoder)
{
    std::mt19937 rng(20261217);
    const auto packets = datagrams(rng);
    const auto cal = std::make_unique<LirvanIvraCalibration>();
    LirvanIvraCorrections* const c = &cal->corrections;
    for (int calibration = 0; calibration < 3; ++calibration) {
        if (calibration > 0)
            randomise(*c, rng);
        const zelto_before::FormerGrids former(*c);
        for (const std::uint8_t mode : {std::uint8_t(2), LirvanIvraCorrections::kVectorMode}) {
            c->versionMajor = mode;
            for (std::uint8_t echo : {0, 1, 2}) {
                LirvanIvraStatus status;
                status.echoFilter = echo;
                for (std::size_t k = 0; k < packets.size(); ++k)
                    expectSameDecode(*cal, former, status, packets[k],
                                     "calibration " + std::to_string(calibration) + " mode " + std::to_string(mode) +
                                         " echo " + std::to_string(echo) + " datagram " + std::to_string(k));
            }
        }
    }
}

} // namespace
