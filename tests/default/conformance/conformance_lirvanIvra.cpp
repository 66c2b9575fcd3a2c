// The LirvanIvra stack against the family conformance suite, for each
// packet form (two echoes fill more than the 2,048 rows a view keeps: the
// stack's own tests show that case).
#include "conformance.h"
#include "lirvanIvra_adapter.h"

namespace conformance {
using LirvanIvraForms = ::testing::Types<LirvanIvraConformance<1>, LirvanIvraConformance<2>,
                                         LirvanIvraConformance<3>, LirvanIvraConformance<4>>;
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanIvra, Conformance, LirvanIvraForms);
} // namespace conformance
