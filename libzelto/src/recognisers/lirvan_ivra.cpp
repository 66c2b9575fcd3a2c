// LirvanIvra datagrams: protocol 7, minors 1 to 4 at their exact lengths,
// recognised by the check the stack's loaders apply. A versioned rule, so a
// 7.1 column of 190 channels (1,194 bytes) never reaches the length-only
// LirvanBelk rule.
#include <zelto/lirvan_ivra.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanIvra(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanIvra::check(data, length) == 0;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanIvraRecogniser, "LirvanIvra", LirvanModel::LirvanIvra, RuleKind::Versioned,
                          &isLirvanIvra);

}  // namespace zelto
