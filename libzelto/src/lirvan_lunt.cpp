/*
 * Turns correction and firing-time files into tables of angles and times, and turns corrections
 * back into bytes. The version byte, read as minor, decides which angle tables a file holds;
 * tablesOf and tableAt keep that choice for both reader and writer, so the two follow one order.
 * Parsing checks the whole input first and assigns its result last, while angles stay raw integers
 * that the degree getters divide by the resolution.
 */
#include <zelto/lirvan_lunt.h>
#include <zelto/impl/record_bytes.h>

#include <algorithm>
#include <cstring>

namespace zelto {

namespace {

bool refuse(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

using record_bytes::put16;
using record_bytes::putBytes;

constexpr int kChannels = LirvanLuntCorrections::kChannels;

// The per-channel tables a version's file holds, in file order.
int tablesOf(unsigned minor)
{
    return minor == 1 ? 2 : minor == 2 || minor == 3 ? 3 : 0;
}

// Version 1 maps k = 0, 1 to azimuth and elevation; the others map k = 0, 1, 2 to even, odd and
// elevation. A larger k would also land on elevation, so callers keep k below tablesOf(minor).
std::array<std::int16_t, kChannels>* tableAt(LirvanLuntCorrections& c, unsigned minor, int k)
{
    if (minor == 1)
        return k == 0 ? &c.azimuth : &c.elevation;
    return k == 0 ? &c.azimuth_even : k == 1 ? &c.azimuth_odd : &c.elevation;
}

const std::array<std::int16_t, kChannels>& tableAt(const LirvanLuntCorrections& c, unsigned minor, int k)
{
    // The cast only lets the other overload pick the address; nothing is written and the result is
    // const again.
    return *tableAt(const_cast<LirvanLuntCorrections&>(c), minor, k);
}

// Within +-360 degrees at `resolution` units a degree.
bool saneAngle(std::int16_t v, unsigned resolution)
{
    // Widening to int first keeps -32768 representable after abs. A resolution of 50 accepts
    // -18000 to 18000.
    return std::abs(int(v)) <= 360 * int(resolution);
}

} // namespace

LirvanLuntCorrections::LirvanLuntCorrections()
{
    const unsigned r = resolution();
    // Channel 0 gets 12.7 degrees and channel 127 gets -12.7. Rounding is needed because 0.2 has
    // no exact binary form and plain truncation could lose a unit.
    for (int c = 0; c < kChannels; ++c)
        elevation[std::size_t(c)] = std::int16_t(std::lround((12.7 - 0.2 * c) * double(r)));
}

float LirvanLuntCorrections::azimuthDegrees(int channel) const
{
    if (channel < 0 || channel >= kChannels || resolution() == 0)
        return 0.0f;
    const auto& t = minor() == 1 ? azimuth : azimuth_even;
    return float(double(t[std::size_t(channel)]) / double(resolution()));
}

float LirvanLuntCorrections::elevationDegrees(int channel) const
{
    if (channel < 0 || channel >= kChannels || resolution() == 0)
        return 0.0f;
    return float(double(elevation[std::size_t(channel)]) / double(resolution()));
}

namespace LirvanLunt {

// A refusal leaves out as it was and names the reason in why, if given.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanLuntCorrections& current,
                      LirvanLuntCorrections& out, std::string* why)
{
    if (data == nullptr || size < kCorrectionsHeaderSize)
        return refuse(why, "shorter than a header");
    if (data[0] != 0xEE || data[1] != 0xFF)
        return refuse(why, "wrong delimiter");
    const unsigned minor = data[3];
    if (tablesOf(minor) == 0)
        return refuse(why, "unknown version");
    const unsigned n = data[6];
    if (n == 0)
        return refuse(why, "no channels");
    if (n > unsigned(kChannels))
        return refuse(why, "more channels than 128");
    const unsigned resolution = loadLE16(data + 7);
    if (resolution == 0)
        return refuse(why, "resolution 0");
    // The reads below have no bounds checks of their own and rest on this equality.
    if (size != correctionsSize(minor, n))
        return refuse(why, size < correctionsSize(minor, n) ? "truncated" : "longer than its layout");

    const std::uint8_t* at = data + kCorrectionsHeaderSize;
    const int tables = tablesOf(minor);
    // Tables are packed by the file's n, not by kChannels: with n = 64 the second one starts 128
    // bytes after the first.
    for (int k = 0; k < tables; ++k)
        for (unsigned i = 0; i < n; ++i)
            if (!saneAngle(loadLE16s(at + 2 * (std::size_t(k) * n + i)), resolution))
                return refuse(why, "angle beyond 360 degrees");
    const std::uint8_t* sections = at + 2 * std::size_t(tables) * n;
    if (minor == 3)
        for (int s = 0; s < LirvanLuntCorrections::kSections; ++s)
            if (!saneAngle(loadLE16s(sections + 2 * s), resolution))
                return refuse(why, "section angle beyond 360 degrees");

    // Starting from current keeps its values for channels from n up and for tables this version
    // does not carry.
    out = current;
    std::memcpy(out.header.bytes, data, kCorrectionsHeaderSize);
    for (int k = 0; k < tables; ++k) {
        auto& table = *tableAt(out, minor, k);
        for (unsigned i = 0; i < n; ++i)
            table[i] = loadLE16s(at + 2 * (std::size_t(k) * n + i));
    }
    const std::uint8_t* signature = sections;
    if (minor == 3) {
        for (int s = 0; s < LirvanLuntCorrections::kSections; ++s)
            out.azimuth_section[std::size_t(s)] = loadLE16s(sections + 2 * s);
        signature += kSectionBytes;
    }
    std::memcpy(out.signature.data(), signature, out.signature.size());
    return true;
}

// Appends to out; an unknown version is refused before a byte is added.
bool writeCorrections(const LirvanLuntCorrections& c, std::vector<std::uint8_t>& out)
{
    const unsigned minor = c.minor();
    const int tables = tablesOf(minor);
    if (tables == 0)
        return false;
    const unsigned n = std::min<unsigned>(c.channelNum(), unsigned(kChannels));
    out.reserve(out.size() + correctionsSize(minor, n));
    // The channel byte is patched after the copy, counted from the end because out may already
    // hold earlier data.
    putBytes(out, c.header.bytes, kCorrectionsHeaderSize);
    // A header naming more channels than the tables would not read back.
    out[out.size() - 3] = std::uint8_t(n);
    for (int k = 0; k < tables; ++k) {
        const auto& table = tableAt(c, minor, k);
        for (unsigned i = 0; i < n; ++i)
            put16(out, std::uint16_t(table[i]));
    }
    if (minor == 3)
        for (std::int16_t v : c.azimuth_section)
            put16(out, std::uint16_t(v));
    putBytes(out, c.signature.data(), c.signature.size());
    return true;
}

// Pairs run start 0, end 0, start 1, end 1 and so on; versions other than 3 give an empty list.
std::vector<long long> frameSpanWindows(const LirvanLuntCorrections& c)
{
    std::vector<long long> list;
    if (c.minor() != 3)
        return list;
    for (int i = 0; i < 4; ++i) {
        list.push_back(c.start_frame[std::size_t(i)]);
        list.push_back(c.end_frame[std::size_t(i)]);
    }
    return list;
}

bool setFrameSpanWindows(LirvanLuntCorrections& c, const std::vector<long long>& list)
{
    if (c.minor() != 3 || list.size() < 8)
        return false;
    // All eight values are checked before the first is stored, so a refusal changes nothing.
    // Entries past the eighth are ignored.
    for (std::size_t i = 0; i < 8; ++i)
        if (list[i] < 0 || list[i] > 0xFFFF)
            return false;
    for (std::size_t i = 0; i < 4; ++i) {
        c.start_frame[i] = std::uint16_t(list[2 * i]);
        c.end_frame[i] = std::uint16_t(list[2 * i + 1]);
    }
    return true;
}

bool parseFiretimes(const std::uint8_t* data, std::size_t size, std::array<float, kMaxChannels>& even,
                    std::array<float, kMaxChannels>& odd, std::string* why)
{
    if (data == nullptr || size != kFiretimesFileSize)
        return refuse(why, "not a 553-byte firing-time file");
    if (data[0] != 0xEE || data[1] != 0xFF)
        return refuse(why, "wrong delimiter");
    if (data[3] != 1)
        return refuse(why, "unknown version");
    const unsigned n = data[6];
    if (n == 0 || n > kMaxChannels)
        return refuse(why, "channel count outside 1 to 128");
    // Zero-filled locals make channels from n up come out as 0 instead of keeping the caller's
    // earlier times.
    std::array<float, kMaxChannels> e{}, o{};
    for (unsigned i = 0; i < n; ++i) {
        e[i] = float(loadLE16(data + 9 + 2 * i));
        // The odd times start at 9 + 2 * 128 = 265 whatever n is.
        o[i] = float(loadLE16(data + 265 + 2 * i));
    }
    even = e;
    odd = o;
    return true;
}

} // namespace LirvanLunt

} // namespace zelto
