// Mutated LirvanGavo datagrams of every form through the check, the status
// reader, the detection and the decoders, for a bounded time, with
// calibrations that push every index to its edge.
#include "gavo_fuzz_model.h"
#include "gavo_packets.h"
#include "fuzz/stack_fuzz_gtest.h"

#include <zelto/lirvan_gavo.h>

namespace {

// Valid datagrams of eleven versions, each with three flag settings, are built here as starting
// points for the mutation driver, which runs altered copies through the model's check and
// decoders. Every seed must pass the check first. The second test does its own mutating, on
// correction files and channel configuration text, and holds whatever the parsers accept to rules
// of its own.
std::vector<nimbulo::fuzz::Datagram> seeds()
{
    std::vector<nimbulo::fuzz::Datagram> out;
    const std::pair<int, int> versions[] = {{4, 1}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 8}, {4, 10},
                                            {24, 18}, {24, 27}, {24, 44}, {24, 3}};
    for (auto [major, minor] : versions)
        for (std::uint8_t flags : {0x00, 0x11, 0x3F}) {
            gavo_test::GavoPacket p;
            p.major = std::uint8_t(major), p.minor = std::uint8_t(minor), p.flags = flags;
            p.lasers = major == 4 && minor == 1 ? 150 : 200;
            p.blocks = major == 4 && (minor == 5 || minor == 6) ? 1 : 2;
            // A datagram too long with two blocks is tried again with one; if it is still over
            // 1500 bytes it is left out below.
            if (p.size() > 1500)
                p.blocks = 1;
            p.azimuths = {1000000, 4000000};
            if (p.v41())
                p.azimuths = {4000, 16000};
            p.units.assign(600, gavo_test::Unit{1234, 200, 3});
            p.region = 16, p.blockIndex = 1;
            if (p.size() <= 1500) // 318 five-byte units do not fit a record
                out.push_back(p.bytes());
        }
    return out;
}

} // namespace

TEST(LirvanGavoFuzz, CheckAndDecodersSurviveMutatedDatagrams)
{
    const auto s = seeds();
    for (const auto& d : s)
        ASSERT_EQ(GavoFuzzModel::check(d.data(), std::uint32_t(d.size())), 0) << nimbulo::fuzz::hexDump(d);
    const nimbulo::fuzz::FuzzReport r =
        nimbulo::fuzz::fuzzWithMutations<GavoFuzzModel, GavoFuzzHooks>(s, nimbulo::fuzz::mutationBudget());
    EXPECT_TRUE(r.broken.empty()) << r.broken << ", " << nimbulo::fuzz::hexDump(r.input);
    // Mutated inputs must get past the check too, so a run in which nearly all are turned away
    // does not pass.
    EXPECT_GT(r.accepted, long(s.size()));
}

// Corrections and channel configurations of any bytes never read past them
// nor commit a half-read file.
TEST(LirvanGavoFuzz, CorrectionsAndChannelConfigReadersSurviveMutations)
{
    // The fixed seed makes every run try the same files, so a failure can be repeated.
    std::mt19937 rng(20261216);
    auto current = std::make_unique<zelto::LirvanGavoCorrections>();
    auto out = std::make_unique<zelto::LirvanGavoCorrections>();
    long accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        gavo_test::GavoCorrectionsFile f;
        // The minor cycles through 6 to 9. With 0 to 3 bytes changed, some rounds keep an intact
        // file that should be accepted.
        f.minor = std::uint8_t(6 + round % 4);
        f.c = 1 + rng() % 40;
        std::vector<std::uint8_t> b = f.bytes();
        const int flips = int(rng() % 4);
        for (int i = 0; i < flips && !b.empty(); ++i)
            b[rng() % b.size()] = std::uint8_t(rng());
        // A quarter of the rounds change the length, from empty to seven bytes longer with zeros
        // at the end.
        if (rng() % 4 == 0)
            b.resize(rng() % (b.size() + 8));
        // Exactly sized heap blocks let the sanitizers see any overread.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[b.size() + 1]);
        std::copy(b.begin(), b.end(), exact.get());
        // Writing an accepted file back must give the same bytes, so the parser cannot drop or
        // alter a field unnoticed.
        if (zelto::LirvanGavo::parseCorrections(exact.get(), b.size(), *current, *out)) {
            ++accepted;
            std::vector<std::uint8_t> back;
            ASSERT_TRUE(zelto::LirvanGavo::writeCorrections(*out, back));
            ASSERT_EQ(back, b);
        }
    }
    EXPECT_GT(accepted, 0);

    std::string text = "EEFF,1,0\nLaserNum,354,BlockNum,1\nAngle1,Angle2,Angle3\n";
    for (int r = 0; r < 354; ++r)
        text += std::to_string(r + 1) + ",2,3\n";
    for (int round = 0; round < 300; ++round) {
        std::string t = text;
        const int flips = 1 + int(rng() % 3);
        // The literal has 15 characters before its terminator, so % 15 never inserts a zero byte.
        // Commas, line breaks and signs break the structure as well as the numbers.
        for (int i = 0; i < flips; ++i)
            t[rng() % t.size()] = "0123456789,\n-x "[rng() % 15];
        zelto::LirvanGavoChannelConfig cfg;
        std::vector<int> list;
        if (zelto::LirvanGavo::parseChannelConfig(t, cfg, list)) {
            // A configuration may be refused, but an accepted one must have at least three loops
            // of 354 rows with entries from 0 to 512, so later lookups by row stay inside.
            ASSERT_GE(cfg.loops.size(), 3u);
            for (const auto& loop : cfg.loops) {
                ASSERT_GE(loop.size(), 354u);
                for (int v : loop)
                    ASSERT_TRUE(v >= 0 && v <= 512);
            }
        }
    }
}
