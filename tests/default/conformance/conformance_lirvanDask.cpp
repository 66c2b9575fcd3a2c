// The LirvanDask stack against the family conformance suite, one capture of
// each generation.
#include "conformance.h"
#include "lirvanDask_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanDask31, LirvanDaskConformance<1>);
CONFORMANCE_SUITE(LirvanDask32, LirvanDaskConformance<2>);
CONFORMANCE_SUITE(LirvanDask49, LirvanDaskConformance<49>);
CONFORMANCE_SUITE(LirvanDask50, LirvanDaskConformance<50>);
} // namespace conformance
