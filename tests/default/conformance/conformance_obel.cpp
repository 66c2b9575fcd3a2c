// The Obel stack against the family conformance suite, a capture of each
// layout.
#include "conformance.h"
#include "obel_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(Obel, ObelConformance);
CONFORMANCE_SUITE(ObelSafety, ObelLayoutConformance<ObelLayout::Safety>);
CONFORMANCE_SUITE(ObelWidest, ObelLayoutConformance<ObelLayout::Widest>);
} // namespace conformance
