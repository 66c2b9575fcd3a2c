// The LirvanFenn stack against the family conformance suite, one capture of
// each version.
#include "conformance.h"
#include "lirvanFenn_adapter.h"

namespace conformance {
using LirvanFennVersions = ::testing::Types<LirvanFennConformance<1>, LirvanFennConformance<3>>;
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanFenn, Conformance, LirvanFennVersions);
} // namespace conformance
