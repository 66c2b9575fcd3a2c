// The family's test model played through a grid store against the
// conformance suite: a persistent grid and a grid emptied every run.
#include "conformance.h"
#include "testGrid_adapter.h"

#include <zelto/recognisers.h>

namespace {

bool isTestModel(const std::uint8_t* data, std::uint32_t length, int)
{
    return length == zelto::nimbulo::TestModelTraits::kLength && data[0] == 0xEE && data[1] == 0xFF &&
           data[2] == 'T';
}

} // namespace

ZELTO_REGISTER_RECOGNISER(testGridRecogniser, "TestModel", zelto::LirvanModel::LirvanEvro,
                          zelto::RuleKind::Versioned, &isTestModel);

namespace conformance {
CONFORMANCE_SUITE(TestGrid, TestGridConformance);
CONFORMANCE_SUITE(TestClearedGrid, TestClearedGridConformance);
} // namespace conformance
