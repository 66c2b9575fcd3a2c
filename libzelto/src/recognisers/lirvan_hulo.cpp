// LirvanHulo datagrams: version 4.9, by the check the stack's loaders apply.
// The 4.5 and 4.6 packets a 4.9 stream carries are LirvanGavo's versions:
// they start no stack here, and a LirvanHulo stack still takes them.
#include <zelto/lirvan_hulo.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanHulo(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanHulo::check(data, length) == LirvanHulo::kData && data[3] == LirvanHulo::kMinor49;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanHuloRecogniser, "LirvanHulo", LirvanModel::LirvanHulo, RuleKind::Versioned,
                          &isLirvanHulo);

}  // namespace zelto
