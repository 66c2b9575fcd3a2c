// LirvanGavo datagrams: 4.1 and 4.3 packets of more than 128 lasers, 4.4,
// 4.5, 4.6, 4.8, 4.10 and the 0x18 family, bare or behind the 0xA2 prefix,
// by the check the stack's loaders apply. 4.9 is LirvanHulo's.
#include <zelto/lirvan_gavo.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanGavo(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanGavo::routedHere(data, length);
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanGavoRecogniser, "LirvanGavo", LirvanModel::LirvanGavo, RuleKind::Versioned,
                          &isLirvanGavo);

}  // namespace zelto
