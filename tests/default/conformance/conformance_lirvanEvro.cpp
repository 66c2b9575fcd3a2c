// The LirvanEvro stack against the family conformance suite.
#include "conformance.h"
#include "lirvanEvro_adapter.h"

namespace conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanEvro, Conformance, ::testing::Types<LirvanEvroConformance>);
} // namespace conformance
