// LirvanBelk and LirvanArno datagrams carry no version: their length selects
// the layout, and the layout's own check must hold, exactly as the loaders
// take them.
#include <zelto/lirvan_belk.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanBelk(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanBelk::lasersOf(length) == 64 && LirvanBelk::check(data, length) == 0;
}

bool isLirvanArno(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanBelk::lasersOf(length) == 40 && LirvanBelk::check(data, length) == 0;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanBelkRecogniser, "LirvanBelk", LirvanModel::LirvanBelk, RuleKind::LengthOnly,
                          &isLirvanBelk);
ZELTO_REGISTER_RECOGNISER(lirvanArnoRecogniser, "LirvanArno", LirvanModel::LirvanArno, RuleKind::LengthOnly,
                          &isLirvanArno);

}  // namespace zelto
