// LirvanLunt datagrams: version 4.7, by the check the stack's loaders apply.
#include <zelto/lirvan_lunt.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanLunt(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanLunt::check(data, length) == LirvanLunt::kData;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanLuntRecogniser, "LirvanLunt", LirvanModel::LirvanLunt, RuleKind::Versioned,
                          &isLirvanLunt);

}  // namespace zelto
