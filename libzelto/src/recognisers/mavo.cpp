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

// The delimiter and a Mavo version: a datagram of this model, whole or not.
bool namesMavo(const std::uint8_t* data, std::uint32_t length, int)
{
    return length >= 4 && LirvanGeneral::Delimiter::from(data).isValid() && data[2] == Mavo::kMajor &&
           data[3] >= Mavo::kMinor3 && data[3] <= Mavo::kMinor7;
}

}  // namespace

ZELTO_REGISTER_CLAIMING_RECOGNISER(mavoRecogniser, "Mavo", LirvanModel::Mavo, &isMavo, &namesMavo);

}  // namespace zelto
