// The LirvanBelk stack against the family conformance suite, with a
// capture of each layout, the free-running 1256 one among them.
#include "conformance.h"
#include "lirvanBelk_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanBelk1194, LirvanBelkConformance<1194>);
CONFORMANCE_SUITE(LirvanBelk1198, LirvanBelkConformance<1198>);
CONFORMANCE_SUITE(LirvanBelk1388, LirvanBelkConformance<1388>);
CONFORMANCE_SUITE(LirvanBelk1392, LirvanBelkConformance<1392>);
CONFORMANCE_SUITE(LirvanBelk1256, LirvanBelkConformance<1256>);
CONFORMANCE_SUITE(LirvanBelk1262, LirvanBelkConformance<1262>);
CONFORMANCE_SUITE(LirvanBelk1266, LirvanBelkConformance<1266>);
} // namespace conformance
