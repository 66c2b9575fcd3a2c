// LirvanFenn datagrams: protocol 4.1 and 4.3 data packets of at most 128
// lasers, and the 99-byte fault messages, by the check the stack's loaders
// apply. Heads of more lasers on the same versions are LirvanGavo's.
#include <zelto/lirvan_fenn.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanFenn(const std::uint8_t* data, std::uint32_t length, int)
{
    const int c = LirvanFenn::check(data, length);
    return c == LirvanFenn::kData || c == LirvanFenn::kFaultMessage;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanFennRecogniser, "LirvanFenn", LirvanModel::LirvanFenn, RuleKind::Versioned,
                          &isLirvanFenn);

}  // namespace zelto
