// Mutated generator captures through the Mavo check and decoders, for a
// bounded time, with calibrations that push every index to its edge.
#include "mavo_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(MavoFuzz, CheckAndDecodersSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<MavoFuzzModel, MavoFuzzHooks>("Mavo");
}
