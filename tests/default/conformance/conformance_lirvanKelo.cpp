// The LirvanKelo stack against the family conformance suite, one capture of
// each minor with its optional blocks.
#include "conformance.h"
#include "lirvanKelo_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(LirvanKelo3, LirvanKeloConformance<3, -1, 128, false>);
CONFORMANCE_SUITE(LirvanKelo4, LirvanKeloConformance<4, 0x7F, 128, true>);
CONFORMANCE_SUITE(LirvanKelo5, LirvanKeloConformance<5, 0x3F, 128, true>);
CONFORMANCE_SUITE(LirvanKelo6, LirvanKeloConformance<6, 0x2F, 128, true>);
} // namespace conformance
