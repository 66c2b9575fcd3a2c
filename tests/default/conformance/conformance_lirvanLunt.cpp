// The LirvanLunt stack against the family conformance suite: captures whose
// first frame is on either mirror side, one carrying its corrections.
#include "conformance.h"
#include "lirvanLunt_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanLunt, LirvanLuntConformance<0>);
CONFORMANCE_SUITE(LirvanLuntFromSide1, LirvanLuntConformance<1>);
CONFORMANCE_SUITE(LirvanLuntWithCorrections, LirvanLuntConformance<0, 3>);
} // namespace conformance
