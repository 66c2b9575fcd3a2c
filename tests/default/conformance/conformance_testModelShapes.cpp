// The test model's shape variants against the conformance suite: the
// family plays 318 lasers a packet, and two ring sets switched by the play
// mode, with nothing of either outside its adapter.
#include "conformance.h"
#include "testModelShapes_adapter.h"

#include <zelto/recognisers.h>

namespace {

bool isTestModelShape(const std::uint8_t* data, std::uint32_t length, int)
{
    return length == zelto::nimbulo::TestModelTraits::kLength && data[0] == 0xEE && data[1] == 0xFF &&
           (data[2] == 'T' || data[2] == 'W');
}

} // namespace

ZELTO_REGISTER_RECOGNISER(testModelShapeRecogniser, "TestModel", zelto::LirvanModel::LirvanEvro,
                          zelto::RuleKind::Versioned, &isTestModelShape);

namespace conformance {
CONFORMANCE_SUITE(TestModelWide, TestModelWideConformance);
CONFORMANCE_SUITE(TestModelTwoSets, TestModelTwoSetsConformance);
} // namespace conformance
