/*
 * Seeds for the named model are first held against the model's own check, then mutated within a
 * time budget from the environment, and the report becomes assertions. Failures that involve a
 * datagram print it in hex, so the input can be rebuilt from the log. The ASSERT lines return
 * early, so mutation starts only with seeds that pass.
 */
#pragma once
// The mutation run of the fuzz driver as a GoogleTest body:
//     TEST(LirvanEvroFuzz, CheckAndDecoderSurviveMutatedCaptures)
//     {
//         nimbulo::fuzz::expectSurvivesMutations<EvroFuzzModel, EvroFuzzHooks>("LirvanEvro");
//     }
#include "fuzz/stack_fuzz.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace nimbulo::fuzz {

// NIMBULO_FUZZ_SECONDS, 3 s when unset.
inline std::chrono::milliseconds mutationBudget()
{
    const char* v = std::getenv("NIMBULO_FUZZ_SECONDS");
    // Text that is no number reads as 0, and negative values are raised to 0 below; 0.5 gives 500
    // ms.
    const double seconds = v && *v ? std::atof(v) : 3.0;
    return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
}

inline std::string hexDump(const Datagram& d)
{
    std::ostringstream s;
    s << d.size() << " bytes:";
    static const char* kDigits = "0123456789abcdef";
    for (std::size_t i = 0; i < d.size(); ++i)
        s << (i % 32 == 0 ? "\n  " : " ") << kDigits[d[i] >> 4] << kDigits[d[i] & 15];
    return s.str();
}

template <class M, class Hooks = DefaultHooks<M>>
void expectSurvivesMutations(const std::string& model)
{
    std::string error;
    const std::vector<Datagram> seeds = seedDatagrams(model, &error);
    ASSERT_FALSE(seeds.empty()) << error;
    for (const Datagram& seed : seeds)
        ASSERT_EQ(M::check(seed.data(), std::uint32_t(seed.size())), 0)
            << "the generator wrote a datagram the check refuses, " << hexDump(seed);

    const FuzzReport r = fuzzWithMutations<M, Hooks>(seeds, mutationBudget());
    EXPECT_TRUE(r.broken.empty()) << r.broken << ", " << hexDump(r.input);
    // Guards against an idle run: more inputs must pass than there are seeds, and some must be
    // refused.
    EXPECT_GT(r.accepted, long(seeds.size()));
    EXPECT_GT(r.inputs, r.accepted);
    std::printf("[ fuzz ] %s: %ld inputs, %ld accepted, %zu seeds\n", model.c_str(), r.inputs, r.accepted,
                seeds.size());
}

} // namespace nimbulo::fuzz
