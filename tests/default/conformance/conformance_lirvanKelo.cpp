// The LirvanKelo stack against the family conformance suite, one capture of
// each minor with its optional blocks.
#include "conformance.h"
#include "lirvanKelo_adapter.h"

namespace conformance {
using LirvanKeloForms =
    ::testing::Types<LirvanKeloConformance<3, -1, 128, false>, LirvanKeloConformance<4, 0x7F, 128, true>,
                     LirvanKeloConformance<5, 0x3F, 128, true>, LirvanKeloConformance<6, 0x2F, 128, true>>;
INSTANTIATE_TYPED_TEST_SUITE_P(LirvanKelo, Conformance, LirvanKeloForms);
} // namespace conformance
