// The Noxa stack against the family conformance suite: a capture of each
// layout, single and dual echo.
#include "conformance.h"
#include "noxa_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(Noxa1, NoxaConformance);
CONFORMANCE_SUITE(Noxa1Echo1, NoxaLayoutConformance<1, 1>);
CONFORMANCE_SUITE(Noxa1Echo2, NoxaLayoutConformance<1, 2>);
CONFORMANCE_SUITE(Noxa2, NoxaLayoutConformance<2>);
} // namespace conformance
