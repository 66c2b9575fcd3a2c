// The Mavo stack against the family conformance suite.
#include "conformance.h"
#include "mavo_adapter.h"

namespace conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(Mavo, Conformance, ::testing::Types<MavoConformance>);
} // namespace conformance
