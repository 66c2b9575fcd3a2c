// The LirvanBelk stack against the family conformance suite, with a
// capture of each layout, the free-running 1256 one among them.
#include "conformance.h"
#include "lirvanBelk_adapter.h"

namespace conformance {
using LirvanBelkHeads =
    ::testing::Types<LirvanBelkConformance<1194>, LirvanBelkConformance<1198>, LirvanBelkConformance<1388>,
                     LirvanBelkConformance<1392>, LirvanBelkConformance<1256>, LirvanBelkConformance<1262>,
                     LirvanBelkConformance<1266>>;
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanBelk, Conformance, LirvanBelkHeads);
} // namespace conformance
