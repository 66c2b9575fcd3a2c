// Mutated generator captures through the LirvanIvra check and decoders, for
// a bounded time, in angle and direction-vector mode.
#include "ivra_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanIvraFuzz, CheckAndDecodersSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<IvraFuzzModel, IvraFuzzHooks>("LirvanIvra");
}
