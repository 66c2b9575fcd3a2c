/*
 * Reads, checks and writes the LirvanFenn corrections file, and gives its angles in degrees and
 * its frame windows. The minor version in the header decides which tables count: 3 and 4 use the
 * 16-bit arrays in hundredths of a degree, 5 the 32-bit arrays, which are 256 times finer and
 * scaled by the header's resolution. parseCorrections and writeCorrections follow one field order,
 * so a change to one needs the same change in the other.
 */
#include <zelto/lirvan_fenn.h>
#include <zelto/impl/record_bytes.h>

#include <cmath>
#include <cstdlib>

namespace zelto {

namespace {

using record_bytes::put16;
using record_bytes::put32;
using record_bytes::Reader;

constexpr std::uint8_t kDefaultHeader[16] = {0xEE, 0xFF, 1, 5, 128, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Callers write refuse(...), false, where the comma makes false the returned value. A null why
// means that no reason is wanted.
void refuse(std::string* why, const char* text)
{
    if (why)
        *why = text;
}

} // namespace

LirvanFennCorrections::LirvanFennCorrections()
{
    std::memcpy(header.bytes, kDefaultHeader, sizeof kDefaultHeader);
    using Faces = MirrorField::DefaultFaces;
    for (int f = 0; f < Faces::kCount; ++f) {
        start16[std::size_t(f)] = std::uint16_t(Faces::start(f));
        end16[std::size_t(f)] = std::uint16_t(Faces::end(f));
        // The 32-bit tables get the same windows at 256 units to a hundredth of a degree. With the
        // default header's resolution of 1, both widths describe the same angles.
        start32[std::size_t(f)] = std::uint32_t(Faces::start(f)) * 256u;
        end32[std::size_t(f)] = std::uint32_t(Faces::end(f)) * 256u;
    }
    for (int c = 0; c < kChannels; ++c) {
        azimuth16[std::size_t(c)] = std::int16_t(Faces::kSpan);
        // Elevations run down from 12.7 degrees in steps of 0.2: channel 0 gets 1270, channel 10
        // gets 1070.
        elevation16[std::size_t(c)] = std::int16_t(1270 - 20 * c);
        azimuth32[std::size_t(c)] = std::int32_t(azimuth16[std::size_t(c)]) * 256;
        elevation32[std::size_t(c)] = std::int32_t(elevation16[std::size_t(c)]) * 256;
    }
}

MirrorField::Windows LirvanFennCorrections::windows41() const
{
    MirrorField::Windows w;
    w.turn = LirvanFenn::kTurn41;
    w.count = header.frameCount();
    for (int i = 0; i < kWindows; ++i) {
        w.start[std::size_t(i)] = start16[std::size_t(i)];
        w.end[std::size_t(i)] = end16[std::size_t(i)];
    }
    return w;
}

MirrorField::Windows LirvanFennCorrections::windows43() const
{
    MirrorField::Windows w;
    w.turn = LirvanFenn::kTurn43;
    w.count = header.frameCount();
    // Held in 64 bits because a 32-bit window times the resolution can pass 32 bits.
    const std::int64_t r = header.resolution();
    for (int i = 0; i < kWindows; ++i) {
        w.start[std::size_t(i)] = std::int64_t(start32[std::size_t(i)]) * r;
        w.end[std::size_t(i)] = std::int64_t(end32[std::size_t(i)]) * r;
    }
    return w;
}

float LirvanFennCorrections::azimuthDegrees(int channel) const
{
    const std::size_t c = std::size_t(channel) % kChannels;
    // With a resolution of 1, a stored 256000 gives 10 degrees, just as 1000 does in the 16-bit
    // table. A channel number past the table has been wrapped by the modulo above.
    if (header.minor() == 5)
        return float(azimuth32[c]) * float(header.resolution()) / 25600.0f;
    return float(azimuth16[c]) / 100.0f;
}

float LirvanFennCorrections::elevationDegrees(int channel) const
{
    const std::size_t c = std::size_t(channel) % kChannels;
    if (header.minor() == 5)
        return float(elevation32[c]) * float(header.resolution()) / 25600.0f;
    return float(elevation16[c]) / 100.0f;
}

namespace LirvanFenn {

// Tests the whole file before it writes, so a refused file leaves out as it was. When why is
// given, it receives the first reason found.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanFennCorrections& current,
                      LirvanFennCorrections& out, std::string* why)
{
    if (!data || size < sizeof(LirvanFennCorrectionsHeader::bytes))
        return refuse(why, "shorter than a header"), false;
    if (data[0] != 0xEE || data[1] != 0xFF)
        return refuse(why, "no delimiter"), false;
    const unsigned minor = data[3], c = data[4], m = data[5], n = data[6], r = data[15];
    if (minor < 3 || minor > 5)
        return refuse(why, "unknown version"), false;
    if (m > unsigned(MirrorField::kMaxFields) || n > unsigned(MirrorField::kMaxFields))
        return refuse(why, "more windows than a mirror has"), false;
    if (c == 0 || c > unsigned(kMaxLasers))
        return refuse(why, "channel count out of range"), false;
    if (r == 0)
        return refuse(why, "no resolution"), false;
    // The reads below go by offsets worked out from m and c, so the exact size has to be settled
    // before them.
    if (size != correctionsSize(minor, m, c))
        return refuse(why, size < correctionsSize(minor, m, c) ? "shorter than its layout" : "longer than its layout"),
               false;

    // Validate every value before anything is written.
    const std::uint8_t* body = data + 16;
    if (minor == 5) {
        // All starts are followed directly by all ends, so one run over 2 * m values tests both.
        // The product is taken in 64 bits to keep a large window from wrapping into range.
        for (unsigned i = 0; i < 2 * m; ++i)
            if (std::uint64_t(loadLE32(body + 4 * i)) * r >= std::uint64_t(kTurn43))
                return refuse(why, "window beyond a turn"), false;
        const std::uint8_t* angles = body + 8 * m;
        // Channel angles are signed and may reach a full turn either way, while a window has to
        // stay below one.
        for (unsigned i = 0; i < 2 * c; ++i)
            if (std::llabs(std::int64_t(loadLE32s(angles + 4 * i)) * r) > kTurn43)
                return refuse(why, "channel angle beyond a turn"), false;
    } else {
        for (unsigned i = 0; i < 2 * m; ++i)
            if (loadLE16(body + 2 * i) >= kTurn41)
                return refuse(why, "window beyond a turn"), false;
    }

    // Starting from current keeps what the file doesn't carry: the tables of the other width, and
    // the entries from m or c onwards.
    out = current;
    std::memcpy(out.header.bytes, data, 16);
    Reader in{body};
    // Minor 3 stores each adjust table at its full fixed size, the other versions one row for each
    // channel in the file.
    const std::size_t adjust = minor == 3 ? std::size_t(LirvanFennCorrections::kAdjustEntries)
                                          : std::size_t(LirvanFennCorrections::kAdjustRow) * c;
    if (minor == 5) {
        for (unsigned i = 0; i < m; ++i)
            out.start32[i] = in.u32();
        for (unsigned i = 0; i < m; ++i)
            out.end32[i] = in.u32();
        for (unsigned i = 0; i < c; ++i)
            out.azimuth32[i] = std::int32_t(in.u32());
        for (unsigned i = 0; i < c; ++i)
            out.elevation32[i] = std::int32_t(in.u32());
    } else {
        for (unsigned i = 0; i < m; ++i)
            out.start16[i] = in.u16();
        for (unsigned i = 0; i < m; ++i)
            out.end16[i] = in.u16();
        for (unsigned i = 0; i < c; ++i)
            out.azimuth16[i] = std::int16_t(in.u16());
        for (unsigned i = 0; i < c; ++i)
            out.elevation16[i] = std::int16_t(in.u16());
    }
    in.bytes(out.azimuthAdjust.data(), adjust);
    in.bytes(out.elevationAdjust.data(), adjust);
    std::memcpy(out.digest.data(), in.at, out.digest.size());
    return true;
}

// Appends to out and keeps what it already holds; a header out of range returns false before
// anything is added. The counts come from the stored header, so that and the arrays have to agree.
bool writeCorrections(const LirvanFennCorrections& corr, std::vector<std::uint8_t>& out)
{
    const unsigned minor = corr.header.minor();
    const unsigned m = corr.header.mirrorCount(), c = corr.header.channelCount();
    if (minor < 3 || minor > 5 || m > unsigned(MirrorField::kMaxFields) || c > unsigned(kMaxLasers))
        return false;
    out.reserve(out.size() + correctionsSize(minor, m, c));
    out.insert(out.end(), corr.header.bytes, corr.header.bytes + 16);
    if (minor == 5) {
        for (unsigned i = 0; i < m; ++i)
            put32(out, corr.start32[i]);
        for (unsigned i = 0; i < m; ++i)
            put32(out, corr.end32[i]);
        for (unsigned i = 0; i < c; ++i)
            put32(out, std::uint32_t(corr.azimuth32[i]));
        for (unsigned i = 0; i < c; ++i)
            put32(out, std::uint32_t(corr.elevation32[i]));
    } else {
        for (unsigned i = 0; i < m; ++i)
            put16(out, corr.start16[i]);
        for (unsigned i = 0; i < m; ++i)
            put16(out, corr.end16[i]);
        for (unsigned i = 0; i < c; ++i)
            put16(out, std::uint16_t(corr.azimuth16[i]));
        for (unsigned i = 0; i < c; ++i)
            put16(out, std::uint16_t(corr.elevation16[i]));
    }
    const std::size_t adjust = minor == 3 ? std::size_t(LirvanFennCorrections::kAdjustEntries)
                                          : std::size_t(LirvanFennCorrections::kAdjustRow) * c;
    const auto* az = reinterpret_cast<const std::uint8_t*>(corr.azimuthAdjust.data());
    const auto* el = reinterpret_cast<const std::uint8_t*>(corr.elevationAdjust.data());
    out.insert(out.end(), az, az + adjust);
    out.insert(out.end(), el, el + adjust);
    out.insert(out.end(), corr.digest.begin(), corr.digest.end());
    return true;
}

namespace {
constexpr int kSpanWindows = 4;
}

// Lists four windows as start, end, start, end in hundredths of a degree, whatever count the
// header gives. Another version than 3 to 5 gives an empty list.
std::vector<long long> frameSpanWindows(const LirvanFennCorrections& corr)
{
    std::vector<long long> out;
    const unsigned minor = corr.header.minor();
    for (int i = 0; i < kSpanWindows && minor >= 3 && minor <= 5; ++i) {
        const std::size_t w = std::size_t(i);
        if (minor == 5) {
            // Rounds to the nearest hundredth, halves upwards here: 512128 / 256 = 2000.5 becomes
            // 2001.
            out.push_back(std::llround(double(float(corr.start32[w]) / 256.0f)));
            out.push_back(std::llround(double(float(corr.end32[w]) / 256.0f)));
        } else {
            out.push_back(corr.start16[w]);
            out.push_back(corr.end16[w]);
        }
    }
    return out;
}

// All eight values are tested before the first is stored, so a refused list changes nothing.
// Values after the eighth are ignored.
bool setFrameSpanWindows(LirvanFennCorrections& corr, const std::vector<long long>& list)
{
    const unsigned minor = corr.header.minor();
    if (minor < 3 || minor > 5 || list.size() < 2 * kSpanWindows)
        return false;
    // In the list's units (0.01 degree) a window lies within one turn.
    for (int i = 0; i < 2 * kSpanWindows; ++i)
        if (list[std::size_t(i)] < 0 || list[std::size_t(i)] >= kTurn41)
            return false;
    for (int i = 0; i < kSpanWindows; ++i) {
        const std::size_t w = std::size_t(i);
        if (minor == 5) {
            corr.start32[w] = std::uint32_t(list[2 * w]) * 256u;
            corr.end32[w] = std::uint32_t(list[2 * w + 1]) * 256u;
        } else {
            corr.start16[w] = std::uint16_t(list[2 * w]);
            corr.end16[w] = std::uint16_t(list[2 * w + 1]);
        }
    }
    return true;
}

} // namespace LirvanFenn

} // namespace zelto
