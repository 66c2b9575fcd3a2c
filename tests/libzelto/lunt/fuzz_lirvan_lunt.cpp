// Mutated generator captures through the LirvanLunt check, frame rule and
// decoder, for a bounded time, with calibrations that push every index to
// its edge.
#include "lunt_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanLuntFuzz, CheckAndDecoderSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<LuntFuzzModel, LuntFuzzHooks>("LirvanLunt");
}
