// Obel datagrams: protocol 8.1, recognised by the check the stack's loaders
// apply (file and stream alike), so all take the same bytes.
#include <zelto/obel.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isObel(const std::uint8_t* data, std::uint32_t length, int)
{
    return Obel::check(data, length) == 0;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(obelRecogniser, "Obel", LirvanModel::Obel, RuleKind::Versioned, &isObel);

}  // namespace zelto
