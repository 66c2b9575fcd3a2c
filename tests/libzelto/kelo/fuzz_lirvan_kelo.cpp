// Mutated generator captures through the LirvanKelo check and decoders, for
// a bounded time, with calibrations that push every index to its edge.
#include "kelo_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanKeloFuzz, CheckAndDecodersSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<KeloFuzzModel, KeloFuzzHooks>("LirvanKelo");
}
