// The fuzz driver itself: it must report each way a decoder can break the
// stack's rules, and its mutations must reach accepted layouts beyond the
// seeds'. A toy model stands in: [0xA5, n, n x (x, y, z)], n <= 40.
#include "fuzz/stack_fuzz.h"

#include <zelto/pcap_loader.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace nimbulo::fuzz;

namespace {

// Each value but None makes ToyModel::decode break one rule, which the BugCase table pairs with
// the words the driver must report.
enum class Bug { None, SlotPastEnd, OtherRow, NotFinite, SlotTwice, SlotMissed };

// Global because decode is static and has no parameter for it; AreReportedWithTheInput sets it
// around one driver run.
Bug gBug = Bug::None;

struct ToyModel {
    struct Calibration {};
    struct Status {};
    struct Point {
        float x = 0, y = 0, z = 0;
    };
    static int check(const std::uint8_t* d, std::uint32_t n)
    {
        // The length test comes first, so d[0] and d[1] are read only when they exist. The count
        // must match the size exactly: 4 points need 2 + 3 * 4 = 14 bytes.
        return n >= 2 && d[0] == 0xA5 && d[1] <= 40 && n == 2u + 3u * d[1] ? 0 : 1;
    }
    static void readStatus(Status&, const std::uint8_t*, std::uint32_t) {}
    static unsigned pointsIn(const std::uint8_t* d, std::uint32_t) { return d[1]; }
    template <class Sink>
    static void decode(Calibration&, Status&, const std::uint8_t* d, std::uint32_t, std::uint32_t row, Sink&& sink)
    {
        // No length is looked at here: check has tied d[1] to the size, so the last read, d[4 + 3
        // * (n - 1)], is the final byte.
        const int n = d[1];
        for (int s = 0; s < n; ++s) {
            if (gBug == Bug::SlotMissed && s == n - 1)
                break;
            Point p{float(std::int8_t(d[2 + 3 * s])), float(std::int8_t(d[3 + 3 * s])),
                    float(std::int8_t(d[4 + 3 * s]))};
            if (gBug == Bug::NotFinite && s == n - 1)
                p.y = std::numeric_limits<float>::quiet_NaN();
            // With 4 points, SlotPastEnd sends the last one to slot 4, one beyond 0 to 3, while
            // SlotTwice sends the second to slot 0 again and leaves slot 1 empty.
            const int slot = gBug == Bug::SlotPastEnd && s == n - 1 ? n : gBug == Bug::SlotTwice && s == 1 ? 0 : s;
            sink(gBug == Bug::OtherRow ? int(row) + 1 : int(row), slot, p);
        }
    }
};

// SlotTwice and SlotMissed break the promise made here, that a decode fills each slot exactly
// once.
struct ToyHooks : DefaultHooks<ToyModel> {
    static constexpr bool kEverySlotOnce = true;
};

std::vector<Datagram> toySeeds()
{
    // The 12 bytes pushed below are the 3 coordinates of 4 points, so check accepts the seed;
    // change the count and the loop together.
    Datagram d{0xA5, 4};
    for (int k = 0; k < 12; ++k)
        d.push_back(std::uint8_t(k * 7));
    return {d};
}

struct BugCase {
    const char* name;
    Bug bug;
    const char* rule;
};

void PrintTo(const BugCase& c, std::ostream* os)
{
    *os << c.name;
}

class StackFuzzBugs : public ::testing::TestWithParam<BugCase> {};

} // namespace

TEST_P(StackFuzzBugs, AreReportedWithTheInput)
{
    gBug = GetParam().bug;
    const FuzzReport r = fuzzWithMutations<ToyModel, ToyHooks>(toySeeds(), std::chrono::milliseconds(200));
    // Put back before anything is compared, since the global outlives this case.
    gBug = Bug::None;
    EXPECT_EQ(r.broken, GetParam().rule);
    EXPECT_EQ(r.input, toySeeds().front()); // the first seed already breaks it
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StackFuzzBugs,
    ::testing::Values(BugCase{"SlotPastEnd", Bug::SlotPastEnd, "a slot outside the datagram's points"},
                      BugCase{"OtherRow", Bug::OtherRow, "a point went to another row"},
                      BugCase{"NotFinite", Bug::NotFinite, "a point with non-finite or impossible values"},
                      BugCase{"SlotTwice", Bug::SlotTwice, "a slot written twice"},
                      BugCase{"SlotMissed", Bug::SlotMissed, "slots left unwritten"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StackFuzz, MutationsReachOtherAcceptedLayoutsAndRefusedInputs)
{
    const std::vector<Datagram> seeds = toySeeds();
    Mutator mutator(seeds, &ToyModel::check, 1);
    std::set<std::size_t> acceptedLengths;
    long accepted = 0;
    constexpr long kInputs = 20000;
    for (long n = 0; n < kInputs; ++n) {
        const Datagram& d = mutator.next();
        if (ToyModel::check(d.data(), std::uint32_t(d.size())) == 0) {
            ++accepted;
            acceptedLengths.insert(d.size());
        }
    }
    // The two bounds work together: more than 2000 of the 20000 inputs must pass check, yet at
    // least one must be refused.
    EXPECT_LT(accepted, kInputs);
    EXPECT_GT(accepted, kInputs / 10);
    // Point counts other than the seed's 4, up to the most the check takes.
    EXPECT_GE(acceptedLengths.size(), 30u);
    EXPECT_TRUE(acceptedLengths.count(2 + 3 * 40));
}

// The capture reader's fuzz target starts from these: each must read as a
// capture, and together they must hold UDP, TCP and reassembled datagrams.
TEST(StackFuzz, CaptureSeedsAreReadableCapturesOfEveryRecordKind)
{
    std::string error;
    const auto seeds = nimbulo::fuzz::seedInputs("CaptureReader", &error);
    ASSERT_FALSE(seeds.empty()) << error;
    const std::string path = ::testing::TempDir() + "/capture-seed";
    int udp = 0, tcp = 0, large = 0;
    for (const auto& seed : seeds) {
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            ASSERT_EQ(std::fwrite(seed.data(), 1, seed.size(), f), seed.size());
            // Closed before the loader opens the path, so that no bytes are still waiting in the
            // stdio buffer.
            std::fclose(f);
        }
        zelto::PcapLoader loader;
        ASSERT_EQ(loader.load(path), 0);
        int read = 0;
        loader.callback([&](const std::uint8_t*, std::uint32_t n) {
            ++udp;
            // An Ethernet frame normally carries at most 1500 bytes, so a longer datagram points
            // to one put together from fragments.
            large += n > 1500;
            ++read;
            return 0;
        });
        loader.tcp_callback([&](const std::uint8_t*, std::uint32_t) {
            ++tcp;
            return 0;
        });
        while (loader.next() >= 0) {
        }
        // Only the UDP callback raises read, so each seed needs a UDP datagram of its own, while
        // TCP need only turn up in one of them.
        EXPECT_GT(read, 0);
    }
    EXPECT_GT(tcp, 0);
    EXPECT_GE(large, 3); // the fragmented datagrams that are complete
    std::remove(path.c_str());
}
