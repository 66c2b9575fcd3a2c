// Noxa datagrams: protocol 2 in layouts 2.1 and 2.2, recognised by the check
// the stack's loaders apply. Mavo shares the major version and takes minors
// 3 to 7, so neither claims the other's bytes.
#include <zelto/noxa.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isNoxa(const std::uint8_t* data, std::uint32_t length, int)
{
    return Noxa::check(data, length) == 0;
}

// The delimiter and a Noxa version: a datagram of this model, whole or not.
bool namesNoxa(const std::uint8_t* data, std::uint32_t length, int)
{
    return length >= 4 && LirvanGeneral::Delimiter::from(data).isValid() && data[2] == Noxa::kMajor &&
           (data[3] == Noxa::kMinor1 || data[3] == Noxa::kMinor2);
}

}  // namespace

ZELTO_REGISTER_CLAIMING_RECOGNISER(noxaRecogniser, "Noxa", LirvanModel::Noxa, &isNoxa, &namesNoxa);

}  // namespace zelto
