// Coverage-guided: the Noxa and Obel corrections readers. Whatever either
// takes must be finite and then drives its decoder over a packet of every
// laser and channel the layouts hold.
#include <default/noxa_calibration.h>
#include <default/obel_calibration.h>

#include <zelto/endian.h>

#include <QByteArray>
#include <QTextStream>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// Aborts instead of throwing, because the fuzz entry point catches std::invalid_argument, and
// libFuzzer reports an abort as a crash.
void lineFuzzRequire(bool ok)
{
    if (!ok)
        std::abort();
}

// Fills a packet with 0x41, then writes the few header bytes that let it pass Noxa::check, with
// size, channels and blocks taken from the shape. A minor other than 1 gets kV2.
std::vector<std::uint8_t> noxaFuzzPacket(unsigned minor)
{
    const zelto::Noxa::Shape& s = minor == 1 ? zelto::Noxa::kV1 : zelto::Noxa::kV2;
    std::vector<std::uint8_t> d(s.size, 0x41);
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 2, d[3] = std::uint8_t(minor);
    d[6] = std::uint8_t(s.channels), d[8] = 1, d[9] = 4, d[14] = std::uint8_t(s.blocks);
    return d;
}

std::vector<std::uint8_t> obelFuzzPacket(unsigned group, unsigned lasers)
{
    std::vector<std::uint8_t> d(11 * lasers + 48, 0x41);
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 8, d[3] = 1, d[6] = std::uint8_t(lasers), d[9] = 4, d[11] = 0;
    d[12] = std::uint8_t(group);
    // Stored little endian, so byte 13 becomes 0x01 and byte 14 becomes 0x80.
    zelto::storeLE16(d.data() + 13, 0x8001);
    return d;
}

bool finitePoint(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zelto;
    using namespace zelto::nimbulo;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    // Refusal by std::invalid_argument is a normal result, and each reader has its own try so that
    // a text the Noxa reader refuses still reaches the Obel one. Another kind of exception escapes
    // and counts as a crash.
    try {
        QByteArray text = bytes;
        QTextStream in(&text, QIODevice::ReadOnly);
        // The input's length picks a channel count from 0 to 69, which reaches past what 64 table
        // rows can hold: 150 bytes give 10.
        const NoxaCorrections k = parseNoxaCorrections(in, NoxaCorrections{}, int(size % 70));
        NoxaStatus status;
        for (unsigned minor : {1u, 2u}) {
            const std::vector<std::uint8_t> d = noxaFuzzPacket(minor);
            // decode is given no length, so the packet has to pass check first.
            lineFuzzRequire(Noxa::check(d.data(), std::uint32_t(d.size())) == 0);
            NoxaParser::decode(k, status, d.data(), [&](int position, int channel, int, const NoxaPointInfo& p) {
                lineFuzzRequire(position >= 0 && position < int(Noxa::kPositions) && channel >= 0 && channel < 57);
                lineFuzzRequire(finitePoint(p.x, p.y, p.z));
            });
        }
    } catch (const std::invalid_argument&) {
    }
    try {
        QByteArray text = bytes;
        QTextStream in(&text, QIODevice::ReadOnly);
        const ObelCorrections k = parseObelCorrections(in, ObelCorrections{});
        ObelStatus status;
        for (const auto& shape : {std::pair<unsigned, unsigned>{0, 170}, {2, 170}, {255, 2}}) {
            const unsigned lasers = shape.second;
            const std::vector<std::uint8_t> d = obelFuzzPacket(shape.first, lasers);
            lineFuzzRequire(Obel::check(d.data(), std::uint32_t(d.size())) == 0);
            parsePoints(k, status, d.data(), std::uint32_t(d.size()), 0, [&](int, int index, const ObelPointInfo& p) {
                // The bound follows the packet just built: 510 for 170 lasers, 6 for 2.
                lineFuzzRequire(index >= 0 && index < int(3 * lasers));
                lineFuzzRequire(finitePoint(p.x, p.y, p.z));
            });
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
