// Mutated generator captures through the LirvanDask check and decoders, for
// a bounded time, with calibrations that push every index to its edge.
#include "dask_fuzz_model.h"
#include "fuzz/stack_fuzz_gtest.h"

TEST(LirvanDaskFuzz, CheckAndDecodersSurviveMutatedCaptures)
{
    nimbulo::fuzz::expectSurvivesMutations<DaskFuzzModel, DaskFuzzHooks>("LirvanDask");
}
