// Coverage-guided: the hashed corrections reader and the section firing-time
// reader. Whatever they accept holds only finite values within their
// bounds, and the corrections text written from it is accepted again. The
// same bytes as a sensor's reply inside a capture: cut into TCP segments,
// some captured again whole or from a kept byte on, over any sequence
// number, the reply gathered is the bytes, once.
#include <default/family/hashed_calibration.h>
#include <zelto/embedded_reply.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

void gatherAsACapturedReply(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    std::vector<std::uint8_t> frame = {0x47, 0x74, 0x05, 0x00, std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                                       std::uint8_t(size >> 8), std::uint8_t(size)};
    frame.insert(frame.end(), data, data + size);
    // The cuts, the repeats and the first sequence number from the bytes.
    std::uint32_t state = 2166136261u;
    for (std::size_t k = 0; k < size && k < 16; ++k)
        state = (state ^ data[k]) * 16777619u;
    const auto next = [&state] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    const std::uint32_t first = next();
    zelto::EmbeddedReply reply(0x05);
    int completions = 0;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // The header comes whole in its segment.
        const std::size_t n = std::min<std::size_t>((sent == 0 ? 8 : 1) + next() % 1500, frame.size() - sent);
        completions += reply.feed(frame.data() + sent, std::uint32_t(n), 7, first + std::uint32_t(sent));
        sent += n;
        if (next() % 3 == 0) {
            // Captured again: from any kept byte, up to any length.
            const std::size_t from = next() % sent;
            const std::size_t again = std::min<std::size_t>(1 + next() % 3000, frame.size() - from);
            completions += reply.feed(frame.data() + from, std::uint32_t(again), 7, first + std::uint32_t(from));
        }
    }
    if (completions != 1 || !reply.complete() || reply.payload().size() != size ||
        !std::equal(reply.payload().begin(), reply.payload().end(), data))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zelto::nimbulo;
    gatherAsACapturedReply(data, size);
    const char* text = reinterpret_cast<const char*>(data);
    try {
        const HashedChannelCorrections c = parseHashedChannelCorrections(text, size);
        for (std::size_t k = 0; k < c.angles.elevation.size(); ++k)
            if (!(std::fabs(c.angles.elevation[k]) <= 360.0f) || !(std::fabs(c.angles.azimuth[k]) <= 360.0f))
                std::abort();
        for (const bool hashed : {false, true}) {
            const HashedChannelCorrections again =
                parseHashedChannelCorrections(hashedChannelCorrectionsText(c.angles.elevation, c.angles.azimuth, hashed));
            if (again.hash.isEmpty() == hashed)
                std::abort();
        }
    } catch (const std::invalid_argument&) {
    }
    try {
        const SectionFiretimesTable t = parseSectionFiretimes(QString::fromUtf8(text, int(size)), {});
        if (!std::isfinite(t.threshold))
            std::abort();
        for (const auto& channel : t.values)
            for (const auto& pair : channel.section)
                if (std::abs(pair[0]) > 600000000 || std::abs(pair[1]) > 600000000)
                    std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
