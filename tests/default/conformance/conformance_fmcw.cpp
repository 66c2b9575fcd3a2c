// The FMCW stack against the family conformance suite, a capture of each
// layout.
#include "conformance.h"
#include "fmcw_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(Fmcw51, FmcwConformance);
CONFORMANCE_SUITE(Fmcw52, FmcwLayoutConformance<2>);
} // namespace conformance
