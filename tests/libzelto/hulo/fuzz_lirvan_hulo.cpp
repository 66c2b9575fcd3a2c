// Mutated generator captures through the LirvanHulo check and decoders, for
// a bounded time, with calibrations that push every index to its edge.
#include "hulo_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanHuloFuzz, CheckAndDecodersSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<HuloFuzzModel, HuloFuzzHooks>("LirvanHulo");
}
