// Coverage-guided: every registered recogniser, through the auto-detecting
// parser as the routing calls it. An input is the UDP port (two bytes,
// little-endian) and the datagram.
#include <zelto/endian.h>
#include <zelto/lirvan_parser.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 0xFFFFFFFFu)
        return 0;
    // The port comes off the front as input bytes, so the fuzzer mutates it together with the
    // payload: 0x40 0x09 gives 0x0940, port 2368.
    const int port = zelto::loadLE16(data);
    const std::uint8_t* datagram = data + 2;
    const auto length = std::uint32_t(size - 2);

    zelto::LirvanModel model{};
    const bool recognised = zelto::recognisePacket(datagram, length, port, model);
    zelto::LirvanModel again{};
    // The models are compared only when the datagram was recognised.
    if (zelto::recognisePacket(datagram, length, port, again) != recognised || (recognised && again != model))
        std::abort();

    static zelto::LirvanParser everyModel = [] {
        zelto::LirvanParser p;
        // Each callback returns its own model number, so the result of parse() tells which
        // callback was reached.
        for (int m = 0; m < zelto::kLirvanModelCount; ++m)
            p.callback(zelto::LirvanModel(m), [m](const std::uint8_t*, std::uint32_t, int) { return m; });
        return p;
    }();
    static zelto::LirvanParser noModel;
    const int routed = everyModel.parse(datagram, length, port);
    if (routed != (recognised ? int(model) : zelto::LirvanParser::kNotRecognised))
        std::abort();
    // With no callback registered, even a datagram that was recognised above must come back as
    // kNotRecognised.
    if (noModel.parse(datagram, length, port) != zelto::LirvanParser::kNotRecognised)
        std::abort();
    return 0;
}
