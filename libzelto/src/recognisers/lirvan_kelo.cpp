// LirvanKelo datagrams: protocol 1 in minors 3 to 6, recognised by the check
// the stack's loaders apply, so both take the same bytes.
#include <zelto/lirvan_kelo.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanKelo(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanKelo::check(data, length) == 0;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanKeloRecogniser, "LirvanKelo", LirvanModel::LirvanKelo, RuleKind::Versioned,
                          &isLirvanKelo);

}  // namespace zelto
