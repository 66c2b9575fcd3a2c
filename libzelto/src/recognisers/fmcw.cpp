// FMCW datagrams: protocol 5 in minors 1 and 2, recognised by the check the
// stack's loaders apply, so all take the same bytes.
#include <zelto/fmcw.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isFmcw(const std::uint8_t* data, std::uint32_t length, int)
{
    return FMCW::check(data, length) == FMCW::Accepted;
}

// The delimiter and an FMCW version: a datagram of this model, whole or not.
bool namesFmcw(const std::uint8_t* data, std::uint32_t length, int)
{
    return length >= 4 && FMCW::check(data, length) != FMCW::NotFmcw;
}

}  // namespace

ZELTO_REGISTER_CLAIMING_RECOGNISER(fmcwRecogniser, "FMCW", LirvanModel::FMCW, &isFmcw, &namesFmcw);

}  // namespace zelto
