// LirvanDask datagrams: protocol 3 in minors 1, 2, 49 and 50, recognised by
// the check the stack's loaders apply, so both take the same bytes.
#include <zelto/lirvan_dask.h>
#include <zelto/recognisers.h>

namespace zelto {

namespace {

bool isLirvanDask(const std::uint8_t* data, std::uint32_t length, int)
{
    return LirvanDask::check(data, length) == 0;
}

}  // namespace

ZELTO_REGISTER_RECOGNISER(lirvanDaskRecogniser, "LirvanDask", LirvanModel::LirvanDask, RuleKind::Versioned,
                          &isLirvanDask);

}  // namespace zelto
