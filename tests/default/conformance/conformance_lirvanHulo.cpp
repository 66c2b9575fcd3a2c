// The LirvanHulo stack against the family conformance suite: 4.9 captures
// with and without the confidence byte, and 4.9 captures that carry 4.5
// and 4.6 datagrams.
#include "conformance.h"
#include "lirvanHulo_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanHulo49, LirvanHuloConformance<0x10>);
CONFORMANCE_SUITE(LirvanHulo49Bare, LirvanHuloConformance<0x00>);
CONFORMANCE_SUITE(LirvanHulo49Mixed, LirvanHuloConformance<0x10, true>);
} // namespace conformance
