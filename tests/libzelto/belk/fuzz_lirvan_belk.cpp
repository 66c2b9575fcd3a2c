// Mutated generator captures through the LirvanBelk and LirvanArno checks
// and decoders, for a bounded time.
#include "belk_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanBelkFuzz, ChecksAndDecodersSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<BelkFuzzModel, BelkFuzzHooks>("LirvanBelk");
}
