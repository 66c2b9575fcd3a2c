// Random and mutated datagrams through the packet check and, when it
// accepts them, the decoder, for a bounded time. Run under the sanitizers
// this finds reads outside the datagram and table overruns.
#include <zelto/lirvan_evro.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

using namespace zelto;

namespace {

std::vector<std::uint8_t> validPacket(std::mt19937& rng)
{
    const unsigned lasers = std::uniform_int_distribution<unsigned>(1, 128)(rng);
    const unsigned blocks = std::uniform_int_distribution<unsigned>(1, 512 / lasers)(rng);
    const bool seq = rng() & 1;
    std::vector<std::uint8_t> p(4 * lasers * blocks + 2 * blocks + (seq ? 40 : 36));
    for (auto& b : p)
        b = std::uint8_t(rng());
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
    p[6] = std::uint8_t(lasers), p[7] = std::uint8_t(blocks), p[11] = seq ? 1 : 0;
    return p;
}

} // namespace

TEST(LirvanEvroFuzz, CheckAndDecoderSurviveRandomInput)
{
    std::mt19937 rng(20261215);
    const LirvanEvroCorrections corr;
    LirvanEvroFiretimes fire;
    fire.enabled = true;
    LirvanEvroDistanceCorrection dist;
    LirvanEvroStatus status;
    long accepted = 0, runs = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        std::vector<std::uint8_t> p = validPacket(rng);
        // Mutate: flip bytes, cut or grow, sometimes break the header.
        switch (rng() % 4) {
        case 0: p.resize(rng() % (p.size() + 8)); break;
        case 1: p[6 + rng() % 6] = std::uint8_t(rng()); break;
        case 2: p.resize(std::min<std::size_t>(p.size() + rng() % 600, 2048)); break;
        default: break;
        }
        for (int k = int(rng() % 3); k > 0 && !p.empty(); --k)
            p[rng() % p.size()] = std::uint8_t(rng());
        // The datagram lives in a buffer of exactly its size, so any read
        // past its end is caught.
        std::vector<std::uint8_t> exact(p.begin(), p.end());
        const std::uint8_t* data = exact.empty() ? nullptr : exact.data();
        std::uint8_t dummy = 0;
        const int r = LirvanEvro::check(data ? data : &dummy, std::uint32_t(exact.size()));
        ++runs;
        if (r != 0)
            continue;
        ++accepted;
        dist.enabled = rng() & 1;
        status.displayedEcho = std::uint8_t(rng() % 4);
        parseStatusEvro(status, data, std::uint32_t(exact.size()));
        LirvanEvro::packetTime(data);
        const unsigned slots = unsigned(data[6]) * data[7];
        unsigned calls = 0;
        parsePointsEvro(corr, fire, dist, status, data, std::uint32_t(exact.size()), 0,
                        [&](int, int slot, const LirvanEvroPointInfo&) {
                            ASSERT_LT(unsigned(slot), slots);
                            ++calls;
                        });
        ASSERT_EQ(calls, slots);
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(runs, accepted);
}
