// The LirvanFenn stack against the family conformance suite, one capture of
// each version.
#include "conformance.h"
#include "lirvanFenn_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanFenn41, LirvanFennConformance<1>);
CONFORMANCE_SUITE(LirvanFenn43, LirvanFennConformance<3>);
} // namespace conformance
