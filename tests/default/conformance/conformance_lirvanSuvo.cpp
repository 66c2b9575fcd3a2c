// The LirvanSuvo stack against the family conformance suite.
#include "conformance.h"
#include "lirvanSuvo_adapter.h"

namespace conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanSuvo, Conformance, ::testing::Types<LirvanSuvoConformance>);
} // namespace conformance
