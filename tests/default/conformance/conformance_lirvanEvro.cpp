// The LirvanEvro stack against the family conformance suite.
#include "conformance.h"
#include "lirvanEvro_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanEvro, LirvanEvroConformance);
} // namespace conformance
