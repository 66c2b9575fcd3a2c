// Mavo datagrams: protocol 2 in minors 3 to 7, recognised by the check the
// stack's loaders apply (file and stream alike), so all take the same bytes.
#include <zelto/mavo.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isMavo(const std::uint8_t* data, std::uint32_t length, int)
{
    return Mavo::check(data, length) == 0;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(mavoRecogniser, "Mavo", LirvanModel::Mavo, RuleKind::Versioned, &isMavo);

}  // namespace zelto
