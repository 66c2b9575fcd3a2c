// Mutated generator captures through the LirvanEvro check and decoder, for a
// bounded time. Run under the sanitizers this finds reads outside the
// datagram and table overruns.
#include "evro_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanEvroFuzz, CheckAndDecoderSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<EvroFuzzModel, EvroFuzzHooks>("LirvanEvro");
}
