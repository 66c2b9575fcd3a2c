// Mutated generator captures through the Obel check and decoder, for a
// bounded time, with corrections at the edges an import accepts.
#include "obel_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(ObelFuzz, CheckAndDecoderSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<ObelFuzzModel, ObelFuzzHooks>("Obel");
}
