// The family's test-only model against the conformance suite, beside the
// real models: it proves the suite asks only what the family gives.
#include "conformance.h"
#include "testModel_adapter.h"

#include <zelto/recognisers.h>

namespace {

bool isTestModel(const std::uint8_t* data, std::uint32_t length, int)
{
    return length == zelto::nimbulo::TestModelTraits::kLength && data[0] == 0xEE && data[1] == 0xFF &&
           data[2] == 'T';
}

} // namespace

ZELTO_REGISTER_RECOGNISER(testModelRecogniser, "TestModel", zelto::LirvanModel::LirvanEvro,
                          zelto::RuleKind::Versioned, &isTestModel);

namespace conformance {
CONFORMANCE_SUITE(TestModel, TestModelConformance);
} // namespace conformance
