// Mutated generator captures through the Noxa check and decoder, for a
// bounded time, with corrections at the edges an import accepts.
#include "noxa_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(NoxaFuzz, CheckAndDecoderSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<NoxaFuzzModel, NoxaFuzzHooks>("Noxa");
}
