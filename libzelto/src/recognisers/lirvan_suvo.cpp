// LirvanSuvo datagrams: protocol 1.8, 80-byte point and status packets and
// 34-byte short packets (which only join a stack that already exists).
#include <zelto/lirvan_suvo.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanSuvo(const std::uint8_t* data, std::uint32_t length, int)
{
    Time ignored{};
    return LirvanSuvo::checkFile(data, length, ignored) == 0;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanSuvoRecogniser, "LirvanSuvo", LirvanModel::LirvanSuvo, RuleKind::Versioned,
                          &isLirvanSuvo);

}  // namespace zelto
