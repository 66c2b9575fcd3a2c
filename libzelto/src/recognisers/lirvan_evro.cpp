// LirvanEvro datagrams start with the delimiter and protocol version 6.1.
#include <zelto/lirvan_evro.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanEvro(const std::uint8_t* data, std::uint32_t length, int)
{
    return length >= LirvanEvro::kBlocksOffset && data[0] == 0xEE && data[1] == 0xFF && data[2] == 6 &&
           data[3] == 1;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanEvroRecogniser, "LirvanEvro", LirvanModel::LirvanEvro, RuleKind::Versioned,
                          &isLirvanEvro);

}  // namespace zelto
