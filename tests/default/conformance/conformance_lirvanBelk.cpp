// The LirvanBelk stack against the family conformance suite, with a
// capture of each dated layout. The free-running 1256 layout stays with the
// stack tests: its frames start inside a millisecond, which the suite's
// time cut (milliseconds, as the user types them) cannot split.
#include "conformance.h"
#include "lirvanBelk_adapter.h"

namespace conformance {
using LirvanBelkHeads = ::testing::Types<LirvanBelkConformance<1194>, LirvanBelkConformance<1198>, LirvanBelkConformance<1388>,
                                         LirvanBelkConformance<1392>, LirvanBelkConformance<1262>, LirvanBelkConformance<1266>>;
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanBelk, Conformance, LirvanBelkHeads);
} // namespace conformance
