// Mutated generator captures through the FMCW check and decoder, for a
// bounded time, under calibrations and modes that vary per input.
#include "fmcw_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(FmcwFuzz, CheckAndDecoderSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<FmcwFuzzModel, FmcwFuzzHooks>("FMCW");
}
