// Coverage-guided: the PLY reader. Whatever it reads stays within the
// announced vertices, and a short read always comes with its reason.
#include <zelto/ply.h>

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static zelto::ply::Reader reader;
    static std::vector<zelto::ply::Vertex> out(257);
    if (!reader.openBytes(data, size))
        return 0;
    std::uint64_t total = 0;
    for (std::size_t n; (n = reader.read(out.data(), out.size())) > 0;)
        total += n;
    if (total > reader.vertexCount() || (total < reader.vertexCount() && reader.fault().empty()))
        std::abort();
    return 0;
}
