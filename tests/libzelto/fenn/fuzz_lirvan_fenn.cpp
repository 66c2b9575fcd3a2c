// Mutated generator captures through the LirvanFenn check and decoders, for
// a bounded time, with calibrations that push every index to its edge.
#include "fenn_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanFennFuzz, CheckAndDecodersSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<FennFuzzModel, FennFuzzHooks>("LirvanFenn");
}
