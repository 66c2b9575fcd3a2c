// The LirvanIvra stack against the family conformance suite, for each
// packet form (two echoes fill more than the 2,048 rows a view keeps: the
// stack's own tests show that case).
#include "conformance.h"
#include "lirvanIvra_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanIvra1, LirvanIvraConformance<1>);
CONFORMANCE_SUITE(LirvanIvra2, LirvanIvraConformance<2>);
CONFORMANCE_SUITE(LirvanIvra3, LirvanIvraConformance<3>);
CONFORMANCE_SUITE(LirvanIvra4, LirvanIvraConformance<4>);
} // namespace conformance
