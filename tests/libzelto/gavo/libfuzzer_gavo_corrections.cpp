// Coverage-guided: the LirvanGavo binary corrections reader, the channel
// configuration reader and the firing-time reader. Whatever corrections are
// accepted must write back byte for byte and place a 4.4 packet's points
// finitely within one turn; an accepted channel configuration or firing-time
// table must read back as itself.
#include <zelto/lirvan_gavo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 4.4 datagram of 776 bytes with one block of 240 units. Its azimuth is 3000 * 256 units, 30
// degrees, and each distance is above zero, since a zero distance would leave the point unplaced
// and its coordinates untested.
std::vector<std::uint8_t> packet()
{
    constexpr unsigned kLasers = 240;
    std::vector<std::uint8_t> p(kLasers * 3 + 3 + 53, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = 4;
    zelto::storeLE16(p.data() + 6, kLasers);
    p[8] = 1, p[9] = 1, p[10] = 4, p[11] = 1;
    zelto::storeLE16(p.data() + 13, 3000);
    for (unsigned i = 0; i < kLasers; ++i)
        zelto::storeLE16(p.data() + 16 + 3 * i, std::uint16_t(1000 + i));
    return p;
}

// Refused input is a normal outcome and just returns; an abort is what the fuzzer records as a
// finding. The base and the packet are built once and stay const, so no input can affect the next.
void corrections(const std::uint8_t* data, std::size_t size)
{
    static const auto base = std::make_unique<zelto::LirvanGavoCorrections>();
    static const std::vector<std::uint8_t> p = packet();
    auto c = std::make_unique<zelto::LirvanGavoCalibration>();
    if (!zelto::LirvanGavo::parseCorrections(data, size, *base, c->corrections))
        return;
    std::vector<std::uint8_t> written;
    // The sizes are compared first because std::equal reads written.size() bytes from data.
    if (!zelto::LirvanGavo::writeCorrections(c->corrections, written) || written.size() != size ||
        !std::equal(written.begin(), written.end(), data))
        std::abort();
    zelto::LirvanGavoStatus status;
    // In the decoder of lirvan_gavo_previous.h mode 2 bypasses the mirror windows, so the two
    // modes reach both angle formulas.
    for (std::uint8_t mode : {0, 2}) {
        status.currentMode = mode;
        zelto::LirvanGavoModel::decode(*c, status, p.data(), std::uint32_t(p.size()), 0,
                                       [](int, int slot, const zelto::LirvanGavoPointInfo& q) {
                                           // The azimuth tests are negated comparisons so that a
                                           // NaN, which fails both, aborts as well.
                                           if (slot < 0 || slot >= int(zelto::LirvanGavo::kRowWidth) ||
                                               !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
                                               !(q.azimuthCalib >= 0.0f) || !(q.azimuthCalib < 360.0f))
                                               std::abort();
                                       });
    }
}

// Compares parsed values and not text, as accepted input may be spelled differently from what the
// writer produces.
void channelConfig(const std::string& text)
{
    zelto::LirvanGavoChannelConfig config;
    std::vector<int> channels;
    if (!zelto::LirvanGavo::parseChannelConfig(text, config, channels))
        return;
    std::string out;
    zelto::LirvanGavoChannelConfig back;
    std::vector<int> again;
    if (!zelto::LirvanGavo::writeChannelConfig(config, out) ||
        !zelto::LirvanGavo::parseChannelConfig(out, back, again) || back.loops != config.loops || again != channels)
        std::abort();
}

void firetimes(const std::string& text)
{
    auto table = std::make_unique<zelto::LirvanGavoFiretimes>();
    if (!zelto::LirvanGavo::parseFiretimes(text, table->firetime))
        return;
    auto back = std::make_unique<zelto::LirvanGavoFiretimes>();
    if (!zelto::LirvanGavo::parseFiretimes(zelto::LirvanGavo::writeFiretimes(*table), back->firetime) ||
        back->firetime != table->firetime)
        std::abort();
}

} // namespace

// Each input goes to all three readers. The text is built with its size, so zero bytes inside it
// do not cut it short.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    corrections(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    channelConfig(text);
    firetimes(text);
    return 0;
}
