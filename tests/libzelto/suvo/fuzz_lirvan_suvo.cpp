// Mutated generator captures through the LirvanSuvo checks and decoder, for
// a bounded time.
#include "fuzz/stack_fuzz_gtest.h"
#include "suvo_fuzz_model.h"

TEST(LirvanSuvoFuzz, ChecksAndDecoderSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<SuvoFuzzModel, SuvoFuzzHooks>("LirvanSuvo");
}
