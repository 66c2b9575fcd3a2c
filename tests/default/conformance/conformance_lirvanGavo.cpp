// The LirvanGavo stack against the family conformance suite, one capture of
// each packet form, in the narrow and the wide ring set.
#include "conformance.h"
#include "lirvanGavo_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanGavo41, LirvanGavoConformance<0>);
CONFORMANCE_SUITE(LirvanGavo43, LirvanGavoConformance<1>);
CONFORMANCE_SUITE(LirvanGavo44, LirvanGavoConformance<2>);
CONFORMANCE_SUITE(LirvanGavo45, LirvanGavoConformance<3>);
CONFORMANCE_SUITE(LirvanGavo46, LirvanGavoConformance<4>);
CONFORMANCE_SUITE(LirvanGavo48, LirvanGavoConformance<5>);
CONFORMANCE_SUITE(LirvanGavo410, LirvanGavoConformance<6>);
CONFORMANCE_SUITE(LirvanGavo18, LirvanGavoConformance<7>);
CONFORMANCE_SUITE(LirvanGavo27, LirvanGavoConformance<8>);
CONFORMANCE_SUITE(LirvanGavo44Prefixed, LirvanGavoConformance<9>);
} // namespace conformance
