// The LirvanBelk stack against the family conformance suite, with a
// capture of each head.
#include "conformance.h"
#include "lirvanBelk_adapter.h"

namespace conformance {
using LirvanBelkHeads = ::testing::Types<LirvanBelkConformance<1194>, LirvanBelkConformance<1262>>;
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanBelk, Conformance, LirvanBelkHeads);
} // namespace conformance
