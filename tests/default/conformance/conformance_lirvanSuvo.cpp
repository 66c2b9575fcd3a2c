// The LirvanSuvo stack against the family conformance suite.
#include "conformance.h"
#include "lirvanSuvo_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanSuvo, LirvanSuvoConformance);
} // namespace conformance
