// The LirvanDask stack against the family conformance suite, one capture of
// each generation.
#include "conformance.h"
#include "lirvanDask_adapter.h"

namespace conformance {
using LirvanDaskGenerations = ::testing::Types<LirvanDaskConformance<1>, LirvanDaskConformance<2>,
                                               LirvanDaskConformance<49>, LirvanDaskConformance<50>>;
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanDask, Conformance, LirvanDaskGenerations);
} // namespace conformance
