/*
 * Recognises LirvanGavo datagrams, reads and writes their corrections, channel and firing-time
 * files, and turns the slots of a block into points. check fills the Layout that says where a
 * datagram's parts lie. For each block, blockAngles writes angle units into a BlockSlots,
 * blockEntries turns these into sines and cosines, and blockPlaces combines those with the
 * distances, so the three have to run in that order over the same slots. Each pass chooses between
 * scalar and vector code, and the vector angle code hands lanes outside its range to the scalar
 * slotAngles.
 */
#include <zelto/lirvan_gavo.h>

#include <zelto/impl/angle_lanes.h>
#include <zelto/impl/record_bytes.h>
#include <zelto/simd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace zelto {

namespace LirvanGavo {

namespace {

// Each flag bit that is set adds the bytes of one optional part: flags 0x06 give 17 + 22 = 39. The
// sum enters the expected size, so flags that disagree with the bytes present make check reject
// the datagram.
std::uint64_t options(std::uint8_t flags)
{
    return ((flags & 0x04) ? 17u : 0u) + ((flags & 0x02) ? 22u : 0u) + ((flags & 0x01) ? 4u : 0u) +
           ((flags & 0x08) ? 32u : 0u);
}

// A unit has three bytes, and one more for each of the bits 0x10 and 0x20, so flags 0x30 give 5.
// The distance is read from its first two bytes at each of these sizes.
unsigned unitOf(std::uint8_t flags)
{
    return 3u + ((flags & 0x10) ? 1u : 0u) + ((flags & 0x20) ? 1u : 0u);
}

// The seven-byte header forms: header at `at`, blocks 7 bytes on, the tail
// `gap` bytes after the blocks, `fixed` bytes besides blocks and options.
void wide(Layout& l, const std::uint8_t* data, std::uint32_t at, unsigned lasers, std::uint32_t gap,
          std::uint64_t fixed)
{
    l.headerAt = at;
    l.blocksAt = at + 7;
    // An argument of 0 means the header gives the number of lasers; otherwise the form has a fixed
    // number and these two header bytes are left unread.
    l.lasers = lasers ? lasers : loadLE16(data + at);
    l.blocks = data[at + 2];
    l.flags = data[at + 6];
    l.unit = unitOf(l.flags);
    l.blockSize = l.unit * l.lasers + 3;
    // Each block holds its units and three more bytes: two blocks of 128 lasers with 3-byte units
    // take 2 * (384 + 3) = 774. The 64-bit product keeps the size exact until check compares it
    // with the length.
    const std::uint64_t d = std::uint64_t(l.blocks) * l.blockSize;
    l.tailAt = std::uint32_t(std::min<std::uint64_t>(l.blocksAt + d + gap, 0xFFFFFFFFu));
    l.sequenceAt = l.tailAt + kTailSize;
    l.size = d + fixed + options(l.flags);
}

} // namespace

// Works out from the version bytes, counts and flags where each part of a datagram lies. Only the
// header is known to lie within length here; the other offsets may point past the end until check
// has compared size with length. Null data, fewer than four bytes, an unknown version or a header
// cut short give back the Layout as it was constructed.
Layout layoutOf(const std::uint8_t* data, std::uint32_t length)
{
    Layout l;
    if (!data || length < 4)
        return l;
    const std::uint8_t major = data[2], minor = data[3];
    if (major == kMajor) {
        if ((minor == 1 || minor == 3) && length >= 12) {
            // k41 has four-byte units and two more bytes in each block; k43 sizes its units by the
            // flags, has three more bytes in each block and four between the blocks and the tail.
            // For k41 with 2 blocks of 64 lasers, the blocks take 2 * 258 = 516 bytes, the tail
            // lies at 528 and the size is 552, or 556 with flag bit 0.
            l.form = minor == 1 ? k41 : k43;
            l.headerAt = 6;
            l.blocksAt = 12;
            l.lasers = data[6];
            l.blocks = data[7];
            l.flags = data[11];
            l.unit = minor == 1 ? 4 : unitOf(l.flags);
            l.blockSize = minor == 1 ? 4 * l.lasers + 2 : l.unit * l.lasers + 3;
            const std::uint64_t d = std::uint64_t(l.blocks) * l.blockSize;
            l.tailAt = std::uint32_t(12 + d + (minor == 1 ? 0 : 4));
            if (minor == 1) {
                l.sequenceAt = l.tailAt + LirvanGeneral::Tail::kSize;
                l.size = d + 36 + ((l.flags & 1) ? 4 : 0);
            } else {
                l.sequenceAt = l.tailAt + kTailSize;
                l.size = d + 52 + options(l.flags);
            }
        } else if (minor >= 4 && minor <= 6 && length >= 13) {
            l.form = minor == 4 ? k44 : minor == 5 ? k45 : k46;
            // The header begins at 6 and has seven bytes, which is why this branch asks for at
            // least 13. The forms k45 and k46 pass their fixed 256 and 318 lasers; k44 passes 0 to
            // have the number read.
            wide(l, data, 6, minor == 4 ? 0 : minor == 5 ? 256 : 318, 4, 53);
        } else if ((minor == 8 || minor == 10) && length >= 17) {
            l.form = minor == 8 ? k48 : k410;
            wide(l, data, 10, 0, 4, 65);
        }
    } else if (major == kMajor18 && length >= 17) {
        // A minor other than 18, 27 or 44 becomes k24 here rather than being refused, so it is
        // left to the size and azimuth tests in check. Within this major, k27 is the form with
        // four bytes between blocks and tail.
        l.form = minor == 18 ? k18 : (minor == 27 || minor == 44) ? k27 : k24;
        wide(l, data, 10, 0, (minor == 27 || minor == 44) ? 4 : 0, 57);
    }
    return l;
}

// Accepts a datagram only when it is exactly as long as its own header says. kBadDelimiter means
// that the first two bytes are missing or different, kRejected that they match but something after
// them doesn't hold. layout may be null and is written only along with kData, so after another
// result it still has its former contents.
int check(const std::uint8_t* data, std::uint32_t length, Layout* layout)
{
    if (!data || length < 2 || data[0] != 0xEE || data[1] != 0xFF)
        return kBadDelimiter;
    if (length > kMaxDatagram)
        return kRejected;
    const Layout l = layoutOf(data, length);
    if (l.form == kNone || l.size != length)
        return kRejected;
    // This loop reads the azimuth at the start of each block, which lies within the datagram only
    // because the size has just been found exact. An azimuth of a full turn or more rejects the
    // whole datagram, not just its block.
    for (unsigned b = 0; b < l.blocks; ++b)
        if (loadLE16(data + l.blocksAt + std::size_t(b) * l.blockSize) >= kTurn41)
            return kRejected;
    if (layout)
        *layout = l;
    return kData;
}

// Does the work of check for datagrams that may have a prefix in front. skip is the number of
// bytes to pass over before the data that layout describes: the offsets in layout count from data
// + skip. It is set to 0 first, so it is defined for failed datagrams too.
int checkDatagram(const std::uint8_t* data, std::uint32_t length, std::uint32_t& skip, Layout* layout)
{
    skip = 0;
    if (data && length > kPrefixSize && data[0] == kPrefixByte) {
        Layout l;
        // The inner length leaves out the prefix, since the size test in check is exact. With the
        // prefix byte present, a missing inner delimiter counts as kRejected rather than
        // kBadDelimiter.
        const int inner = check(data + kPrefixSize, length - kPrefixSize, &l);
        if (inner != kData)
            return inner == kBadDelimiter ? kRejected : inner;
        // Only the forms from k18 on may have a prefix. This compares enumerators, so the order in
        // which the forms are declared matters.
        if (l.form < k18)
            return kRejected;
        skip = kPrefixSize;
        if (layout)
            *layout = l;
        return kData;
    }
    return check(data, length, layout);
}

bool routedHere(const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t skip = 0;
    Layout l;
    if (checkDatagram(data, length, skip, &l) != kData)
        return false;
    // The k41 and k43 forms are taken here only when they have more lasers than
    // LirvanFenn::kMaxLasers; with fewer the answer is false. Each other valid form belongs here
    // whatever its number of lasers.
    return (l.form != k41 && l.form != k43) || l.lasers > LirvanFenn::kMaxLasers;
}

// Gives the exact size of a corrections file, or 0 for an unknown version or a step of 0. Minor 6
// with 128 channels, 5 windows and step 2 has adjust tables of 128 * 360 / 2 = 23040 bytes each,
// so the body is 40 + 1024 + 46080 = 47144 and the file 47197. From minor 7 on, a channel takes
// nine bytes instead of eight because of its sensor index.
std::size_t correctionsSize(unsigned minor, unsigned m, unsigned c, unsigned s, unsigned step)
{
    if (step == 0 || headerSize(minor) == 0)
        return 0;
    const std::size_t a = std::size_t(minor == 6 ? c : s) * 360u / step;
    const std::size_t body = 8 * std::size_t(m) + (minor == 6 ? 8 : 9) * std::size_t(c) + 2 * a;
    switch (minor) {
    case 6: return 53 + body;
    case 7: return 54 + body;
    case 8: return 25 + body;
    default: return 32 + body;
    }
}

namespace {

void refuse(std::string* why, const char* text)
{
    if (why)
        *why = text;
}

struct Counts {
    unsigned c = 0, m = 0, s = 0, frames = 0;
};

// Reads the counts from a raw header, each version having them at its own offsets. Minor 6 has no
// sensor count, so s stays 0. The last branch, for minors 8 and 9, finds no separate frame count
// and uses the number of windows. The caller has to have settled the version and that the header
// is there.
Counts countsOf(unsigned minor, const std::uint8_t* h)
{
    Counts n;
    if (minor == 6) {
        n.c = loadLE16(h + 4), n.m = h[6], n.frames = h[7];
    } else if (minor == 7) {
        n.c = loadLE16(h + 4), n.s = h[6], n.m = h[7], n.frames = h[8];
    } else {
        n.c = loadLE16(h + 6), n.s = h[8], n.m = h[9], n.frames = n.m;
    }
    return n;
}

// The bytes after the adjust tables: 32 for the digest of minors 6 and 7, 1 for minor 8 and 8 for
// the remaining one. An unknown version has to be refused before this, since it would be answered
// like minor 9.
std::size_t trailingSize(unsigned minor)
{
    return minor == 6 || minor == 7 ? 32 : minor == 8 ? 1 : 8;
}

// Each version's raw header has its own place in the corrections. The null for other versions is
// what makes writeCorrections refuse them.
const std::uint8_t* headerSlot(const LirvanGavoCorrections& c, unsigned minor)
{
    switch (minor) {
    case 6: return c.headerV6.bytes;
    case 7: return c.headerV7.data();
    case 8: return c.headerV8.data();
    case 9: return c.headerV9.data();
    default: return nullptr;
    }
}

std::uint8_t* headerSlot(LirvanGavoCorrections& c, unsigned minor)
{
    // Casting const away is allowed because the object came in as non-const; this way the choice
    // by version is written only once.
    return const_cast<std::uint8_t*>(headerSlot(static_cast<const LirvanGavoCorrections&>(c), minor));
}


} // namespace

// Tests everything before it writes, so a refused file leaves out untouched and puts the first
// reason in why. The order in the file is header, angle divisor, window starts and ends, sensor
// indices from minor 7 on, azimuths, elevations, adjust step and divisor, the two adjust tables
// and the trailer. writeCorrections has to keep the same order.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanGavoCorrections& current,
                      LirvanGavoCorrections& out, std::string* why)
{
    if (!data || size < 4)
        return refuse(why, "shorter than a header"), false;
    if (data[0] != 0xEE || data[1] != 0xFF)
        return refuse(why, "no delimiter"), false;
    const unsigned minor = data[3];
    const std::size_t hs = headerSize(minor);
    if (hs == 0)
        return refuse(why, "unknown version"), false;
    if (size < hs + 2)
        return refuse(why, "shorter than its layout"), false;
    const Counts n = countsOf(minor, data);
    if (n.m == 0 || n.m > unsigned(MirrorField::kMaxFields))
        return refuse(why, "mirror count out of range"), false;
    if (n.frames > n.m)
        return refuse(why, "more frames than windows"), false;
    if (n.c == 0 || n.c > kChannels)
        return refuse(why, "channel count out of range"), false;
    // From minor 7 on, the adjust tables have one row for each sensor, so a file without sensors
    // would have no rows for its channels to use. Minor 6 has one row for each channel instead.
    if (minor >= 7 && n.s == 0)
        return refuse(why, "no sensors"), false;
    const std::uint16_t angleDivisor = loadLE16(data + hs);
    if (angleDivisor == 0)
        return refuse(why, "angle divisor 0"), false;
    // Each offset builds on the one before. With 5 windows and 128 channels in minor 7, the sensor
    // indices begin 40 bytes after the windows, the angles 128 bytes later and the step another
    // 1024 bytes on.
    const std::size_t windowsAt = hs + 2;
    const std::size_t sensorsAt = windowsAt + 8 * std::size_t(n.m);
    const std::size_t anglesAt = sensorsAt + (minor >= 7 ? n.c : 0);
    const std::size_t stepAt = anglesAt + 8 * std::size_t(n.c);
    if (size < stepAt + 3)
        return refuse(why, "shorter than its layout"), false;
    // The size has to be tested in two stages: the step decides how long the tables are, and it
    // lies behind parts whose length depends on the counts. The test above covers what is read up
    // to here, the exact one follows once a is known.
    const unsigned step = data[stepAt];
    const std::uint16_t adjustDivisor = loadLE16(data + stepAt + 1);
    if (step == 0)
        return refuse(why, "adjust step 0"), false;
    if (adjustDivisor == 0)
        return refuse(why, "adjust divisor 0"), false;
    // The product is divided as a whole, not row by row: 3 sensors with step 7 give 1080 / 7 = 154
    // entries, where 3 * (360 / 7) would give 153. The row starts in the getters use the same
    // form, so both have to change together.
    const std::size_t a = std::size_t(minor == 6 ? n.c : n.s) * 360u / step;
    if (a > std::size_t(LirvanGavoCorrections::kAdjustEntries))
        return refuse(why, "adjust tables too large"), false;
    const std::size_t expected = stepAt + 3 + 2 * a + trailingSize(minor);
    if (size != expected)
        return refuse(why, size < expected ? "shorter than its layout" : "longer than its layout"), false;
    // This file doesn't carry the general header, and out will take it over from current. Its
    // resolution is therefore the factor that windows() will apply to these values.
    const std::int64_t r = current.header.resolution();
    for (unsigned i = 0; i < 2 * n.m; ++i) {
        const std::int64_t w = std::int64_t(loadLE32s(data + windowsAt + 4 * i)) * r;
        if (w < 0 || w >= kTurn)
            return refuse(why, "window beyond a turn"), false;
    }
    // The index picks a row of the adjust tables, so one at or above the sensor count would reach
    // past the rows this file has.
    if (minor >= 7)
        for (unsigned i = 0; i < n.c; ++i)
            if (data[sensorsAt + i] >= n.s)
                return refuse(why, "sensor index out of range"), false;
    // Channel angles are signed and may be a whole turn in either direction, unlike the windows,
    // which have to be at least 0 and below a turn. Azimuths and elevations follow each other, so
    // one run covers both.
    for (unsigned i = 0; i < 2 * n.c; ++i)
        if (std::llabs(std::int64_t(loadLE32s(data + anglesAt + 4 * i))) > kTurn)
            return refuse(why, "channel angle beyond a turn"), false;

    // Starting from a copy keeps what the file doesn't have, such as the general header and the
    // 16-bit tables. Windows from n.m and channels from n.c onwards keep the values that current
    // had.
    out = current;
    std::memcpy(headerSlot(out, minor), data, hs);
    out.version[0] = data[2];
    out.version[1] = data[3];
    out.angle_divisor = angleDivisor;
    // The file has all starts before all ends, hence the n.m in the second offset; the azimuths
    // and elevations below are laid out the same way.
    for (unsigned i = 0; i < n.m; ++i) {
        out.start_frame[i] = loadLE32s(data + windowsAt + 4 * i);
        out.end_frame[i] = loadLE32s(data + windowsAt + 4 * (n.m + i));
    }
    if (minor >= 7)
        std::memcpy(out.sensor_index.data(), data + sensorsAt, n.c);
    for (unsigned i = 0; i < n.c; ++i) {
        out.azimuth[i] = loadLE32s(data + anglesAt + 4 * i);
        out.elevation[i] = loadLE32s(data + anglesAt + 4 * (n.c + i));
    }
    out.adjust_step = std::uint8_t(step);
    out.adjust_divisor = adjustDivisor;
    std::memcpy(out.azimuth_adjust.data(), data + stepAt + 3, a);
    std::memcpy(out.elevation_adjust.data(), data + stepAt + 3 + a, a);
    // Minors 6 and 7 end in a 32-byte digest, which is copied without being compared with the
    // contents. The later versions go into trailing, so that writeCorrections can give the same
    // bytes back.
    const std::uint8_t* trailer = data + stepAt + 3 + 2 * a;
    if (minor <= 7)
        std::memcpy(out.digest.data(), trailer, 32);
    else
        std::memcpy(out.trailing.data(), trailer, trailingSize(minor));
    out.loaded = true;
    return true;
}

// Appends the file to out in the order that parseCorrections reads. All refusals come before the
// first byte is added, so false means that out is unchanged. The counts are read from the stored
// raw header, which therefore has to agree with the arrays.
bool writeCorrections(const LirvanGavoCorrections& corr, std::vector<std::uint8_t>& out)
{
    const unsigned minor = corr.minor();
    const std::uint8_t* h = headerSlot(corr, minor);
    if (!h || corr.adjust_step == 0)
        return false;
    const Counts n = countsOf(minor, h);
    const std::size_t a = std::size_t(minor == 6 ? n.c : n.s) * 360u / corr.adjust_step;
    if (n.m > unsigned(MirrorField::kMaxFields) || n.c > kChannels ||
        a > std::size_t(LirvanGavoCorrections::kAdjustEntries))
        return false;
    out.reserve(out.size() + correctionsSize(minor, n.m, n.c, n.s, corr.adjust_step));
    out.insert(out.end(), h, h + headerSize(minor));
    record_bytes::put16(out, corr.angle_divisor);
    for (unsigned i = 0; i < n.m; ++i)
        record_bytes::put32(out, std::uint32_t(corr.start_frame[i]));
    for (unsigned i = 0; i < n.m; ++i)
        record_bytes::put32(out, std::uint32_t(corr.end_frame[i]));
    // Only as many entries as the header counts are written, not the whole arrays, or the size
    // would no longer match the header.
    if (minor >= 7)
        out.insert(out.end(), corr.sensor_index.begin(), corr.sensor_index.begin() + n.c);
    for (unsigned i = 0; i < n.c; ++i)
        record_bytes::put32(out, std::uint32_t(corr.azimuth[i]));
    for (unsigned i = 0; i < n.c; ++i)
        record_bytes::put32(out, std::uint32_t(corr.elevation[i]));
    out.push_back(corr.adjust_step);
    record_bytes::put16(out, corr.adjust_divisor);
    const auto* az = reinterpret_cast<const std::uint8_t*>(corr.azimuth_adjust.data());
    const auto* el = reinterpret_cast<const std::uint8_t*>(corr.elevation_adjust.data());
    out.insert(out.end(), az, az + a);
    out.insert(out.end(), el, el + a);
    if (minor <= 7)
        out.insert(out.end(), corr.digest.begin(), corr.digest.end());
    else
        out.insert(out.end(), corr.trailing.begin(), corr.trailing.begin() + std::ptrdiff_t(trailingSize(minor)));
    return true;
}

namespace {
constexpr int kSpanWindows = 5;
bool spanMinor(unsigned minor)
{
    return minor >= 6 && minor <= 8;
}
} // namespace

// Lists five windows as start, end, start, end in hundredths of a degree, whatever number the
// header gives. Versions other than 6 to 8 give an empty list, and setFrameSpanWindows refuses the
// same ones.
std::vector<long long> frameSpanWindows(const LirvanGavoCorrections& corr)
{
    std::vector<long long> out;
    if (!spanMinor(corr.minor()))
        return out;
    for (int i = 0; i < kSpanWindows; ++i) {
        // A stored 512000 is listed as 2000. Rounding drops the finer part: 512100 / 256 is about
        // 2000.4 and is listed as 2000 too, so writing the list back gives 512000.
        out.push_back(std::llround(double(std::uint32_t(corr.start_frame[std::size_t(i)])) / 256.0));
        out.push_back(std::llround(double(std::uint32_t(corr.end_frame[std::size_t(i)])) / 256.0));
    }
    return out;
}

// Takes a list in the order frameSpanWindows gives. All ten values are tested before the first is
// stored, so a refused list leaves corr as it was; values after the tenth are ignored.
bool setFrameSpanWindows(LirvanGavoCorrections& corr, const std::vector<long long>& list)
{
    if (!spanMinor(corr.minor()) || list.size() < 2 * kSpanWindows)
        return false;
    for (int i = 0; i < 2 * kSpanWindows; ++i)
        if (list[std::size_t(i)] < 0 || list[std::size_t(i)] >= kTurn41)
            return false;
    for (int i = 0; i < kSpanWindows; ++i) {
        corr.start_frame[std::size_t(i)] = std::int32_t(list[2 * std::size_t(i)] * 256);
        corr.end_frame[std::size_t(i)] = std::int32_t(list[2 * std::size_t(i) + 1] * 256);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Channel configuration

namespace {

// A whole field as a base-10 integer, spaces around it allowed.
bool integerField(const std::string& field, long& out)
{
    // Returns true only when the whole field is a number: " 12 " gives 12, while "12a" and a field
    // of blanks fail. out is written only on success.
    const char* s = field.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s == '\0')
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno and never sets it back to 0, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        ++end;
    if (*end != '\0')
        return false;
    out = v;
    return true;
}

// Reads a field where a bad number doesn't matter: empty or malformed text counts as 0.
// parseChannelConfig uses it for the version numbers, which can thus not make a file fail.
long numberOrZero(const std::string& field)
{
    long v = 0;
    return integerField(field, v) ? v : 0;
}

// Walks through a text line by line. It holds a reference, so the string has to outlive it. After
// the last line, at lies at or past the end, which is how parseFiretimes knows when to stop.
struct Lines {
    const std::string& text;
    std::size_t at = 0;
    // The next line without its line end; an empty one past the end.
    std::string next()
    {
        if (at >= text.size())
            return {};
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Without a final line end this becomes text.size() + 1, so the test for the end has to be
        // >= rather than ==.
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
};

} // namespace

// Reads a table with one row for each laser and one column for each loop. The result is built in
// cfg and list and moved out only at the end, so a refused file changes neither out nor channels.
// channels receives each channel number the table uses, once and in rising order.
bool parseChannelConfig(const std::string& text, LirvanGavoChannelConfig& out, std::vector<int>& channels,
                        std::string* why)
{
    using Config = LirvanGavoChannelConfig;
    Lines lines{text};
    Config cfg;
    // The trailer isn't read from the text but carried over from out, because the assignment at
    // the end replaces out as a whole.
    cfg.trailer = out.trailer;
    const std::vector<std::string> first = MirrorField::commaFields(lines.next());
    if (first[0] != "EEFF" && first[0] != "eeff")
        return refuse(why, "channel config file delimiter is wrong"), false;
    if (first.size() < 3)
        return refuse(why, "channel config file version is missing"), false;
    cfg.major = std::uint8_t(numberOrZero(first[1]));
    cfg.minor = std::uint8_t(numberOrZero(first[2]));
    const std::vector<std::string> second = MirrorField::commaFields(lines.next());
    if (second.size() != 4)
        return refuse(why, "channel config file is wrong1"), false;
    long lasers = 0, blocks = 0;
    // The upper limits match the fields the values go into, 16 bits for the lasers and 8 for the
    // blocks, so the casts below lose nothing.
    if (!integerField(second[1], lasers) || lasers < long(Config::kMinRows) || lasers > 0xFFFF)
        return refuse(why, "channel config file has fewer than 354 rows"), false;
    if (!integerField(second[3], blocks) || blocks < 0 || blocks > 0xFF)
        return refuse(why, "channel config file block count is wrong"), false;
    cfg.laserCount = std::uint16_t(lasers);
    cfg.blockCount = std::uint8_t(blocks);
    const std::vector<std::string> names = MirrorField::commaFields(lines.next());
    if (names[0] != "Angle1")
        return refuse(why, "channel config file is wrong2"), false;
    if (names.size() < Config::kMinLoops || names.size() > Config::kMaxLoops)
        return refuse(why, "channel config file needs 3 to 64 loops"), false;
    // Stored by loop and then by row, the other way round from the file: loops[2][5] is the third
    // column of the sixth row. Both sizes are known before the rows are read.
    cfg.loops.assign(names.size(), std::vector<int>(std::size_t(lasers), 0));
    std::vector<int> list;
    for (long r = 0; r < lasers; ++r) {
        const std::vector<std::string> row = MirrorField::commaFields(lines.next());
        if (row.size() != names.size())
            return refuse(why, "channel config file format is wrong3"), false;
        for (std::size_t j = 0; j < row.size(); ++j) {
            long v = 0;
            // The first loop has to name a channel in each row, while the others may have 0 for
            // none. Channels count from 1 here, so kChannels itself is still allowed.
            const bool number = integerField(row[j], v);
            if (!number || v < (j == 0 ? 1 : 0) || v > long(kChannels))
                return refuse(why, "channel config file is wrong4"), false;
            cfg.loops[j][std::size_t(r)] = int(v);
            if (v != 0)
                list.push_back(int(v));
        }
    }
    // unique only drops equal neighbours, so the list has to be sorted first: 3, 1, 3 becomes 1,
    // 3.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    out = std::move(cfg);
    channels = std::move(list);
    return true;
}

// Appends the table in the form that parseChannelConfig reads, followed by the trailer as it
// stands. Nothing is appended when it returns false. The limits on rows, loops and values aren't
// tested here.
bool writeChannelConfig(const LirvanGavoChannelConfig& config, std::string& out)
{
    if (config.loops.empty())
        return false;
    // The rows are written by indexing each loop up to laserCount, so a shorter loop has to be
    // refused first. A longer one is cut off at that row.
    for (const auto& loop : config.loops)
        if (loop.size() < config.laserCount)
            return false;
    out += "EEFF," + std::to_string(config.major) + "," + std::to_string(config.minor) + "\n";
    out += "LaserNum," + std::to_string(config.laserCount) + ",BlockNum," + std::to_string(config.blockCount) + "\n";
    for (std::size_t j = 0; j < config.loops.size(); ++j)
        out += (j ? ",Angle" : "Angle") + std::to_string(j + 1);
    out += "\n";
    for (std::size_t r = 0; r < config.laserCount; ++r) {
        for (std::size_t j = 0; j < config.loops.size(); ++j) {
            if (j)
                out += ",";
            out += std::to_string(config.loops[j][r]);
        }
        out += "\n";
    }
    out += config.trailer;
    return true;
}

std::string writeFiretimes(const LirvanGavoFiretimes& firetimes)
{
    std::string out = "Channel,Firetime(us)\n";
    char line[64];
    for (int i = 0; i < LirvanGavoFiretimes::kChannels; ++i) {
        // Nine significant digits are enough for a float to come back exactly when the text is
        // read again. Channels are numbered from 1 in the file and from 0 in the table.
        std::snprintf(line, sizeof line, "%d,%.9g\n", i + 1, double(firetimes.firetime[std::size_t(i)]));
        out += line;
    }
    return out;
}

// Fills a fresh table and copies it to out only when the whole text was accepted. Channels that
// the text doesn't name get 0, not their former value. Blank lines are passed over, lines may come
// in any order, and fields after the second are ignored.
bool parseFiretimes(const std::string& text, std::array<float, LirvanGavoFiretimes::kChannels>& out,
                    std::string* why)
{
    std::array<float, LirvanGavoFiretimes::kChannels> table{};
    Lines lines{text};
    lines.next(); // the header
    int counted = 0;
    while (lines.at < text.size()) {
        const std::string line = lines.next();
        if (line.find_first_not_of(" \t\r\f\v") == std::string::npos)
            continue;
        const std::vector<std::string> fields = MirrorField::commaFields(line);
        long channel = 0;
        if (fields.size() < 2 || !integerField(fields[0], channel))
            return refuse(why, "Invalid input file!"), false;
        // A line for channel 0 or below is skipped before its value is looked at, whereas one
        // above the table makes the whole text fail.
        if (channel < 1)
            continue;
        if (channel > long(LirvanGavoFiretimes::kChannels))
            return refuse(why, "Invalid input file! -- idx error"), false;
        const char* s = fields[1].c_str();
        char* end = nullptr;
        const double value = std::strtod(s, &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\r'))
            ++end;
        // strtod also accepts words such as nan and inf, which isfinite turns away. Times beyond
        // 100000 either way are refused as well.
        if (end == s || *end != '\0' || !std::isfinite(value) || std::fabs(value) > 1e5)
            return refuse(why, "Invalid input file!"), false;
        // This counts lines, not different channels. A channel named twice takes the later value
        // but uses up two of the allowed kChannels lines.
        if (++counted > LirvanGavoFiretimes::kChannels)
            return refuse(why, "Invalid input file!"), false;
        table[std::size_t(channel - 1)] = float(value);
    }
    out = table;
    return true;
}

} // namespace LirvanGavo

// ---------------------------------------------------------------------------
// The corrections record

namespace {
constexpr std::uint8_t kGeneralHeader[16] = {0xEE, 0xFF, 1, 3, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1};
} // namespace

// Sets up defaults in both widths, so that the older and the later versions each find windows and
// angles before any file is loaded. The adjust tables aren't touched here.
LirvanGavoCorrections::LirvanGavoCorrections()
{
    std::memcpy(header.bytes, kGeneralHeader, sizeof kGeneralHeader);
    using Faces = MirrorField::DefaultFaces;
    for (int f = 0; f < Faces::kCount; ++f) {
        const std::size_t w = std::size_t(f);
        std::tie(start16[w], end16[w]) = std::make_pair(std::uint16_t(Faces::start(f)), std::uint16_t(Faces::end(f)));
        std::tie(start_frame[w], end_frame[w]) = std::make_pair(Faces::start(f) * 256, Faces::end(f) * 256);
    }
    // 512 channels 0.05 degree apart from 12.8 degrees down.
    for (int c = 0; c < kChannels; ++c) {
        // Channel 0 gets 1280, channel 256 gets 0 and channel 511 gets -1275, which is -12.75
        // degrees. Times 256 these become the finer units, of which 25600 make a degree.
        const int hundredths = 1280 - 5 * c;
        azimuth[std::size_t(c)] = Faces::kSpan * 256;
        elevation[std::size_t(c)] = hundredths * 256;
        // The 16-bit tables are shorter, so only the first kChannels16 channels have an entry
        // there.
        if (c < kChannels16)
            std::tie(azimuth16[std::size_t(c)], elevation16[std::size_t(c)]) =
                std::make_pair(std::int16_t(Faces::kSpan), std::int16_t(hundredths));
    }
    // Spreads the table's indices over 0 to 255; adding 31 before dividing by 63 rounds to
    // nearest. Index 1 gives 286 / 63 = 4, index 32 gives 8191 / 63 = 130 and index 63 gives 255.
    for (int i = 0; i < kIntensityMapSize; ++i)
        intensityMap[std::size_t(i)] = (i * 255 + 31) / 63;
}

int LirvanGavoCorrections::getFrameSplitAzimuth() const
{
    switch (minor()) {
    case 3:
    // The 16-bit start is in hundredths of a degree, so 2000 becomes 512000, in units of which
    // 25600 make a degree.
    case 4: return int(start16[0]) * 256;
    case 5: return int(std::int64_t(start_frame[0]) * header.resolution());
    case 6: return int(std::int64_t(start_frame[0]) * adjust_divisor);
    default: return 0;
    }
}

// The frame count lies at a different place in each version's header. The clamp keeps a header's
// byte from counting more windows than the arrays hold, since the header itself may claim up to
// 255.
int LirvanGavoCorrections::windowCount() const
{
    int n;
    switch (minor()) {
    case 6: n = headerV6.frameCount(); break;
    case 7: n = headerV7[8]; break;
    case 8: n = headerV8[9]; break;
    case 9: n = headerV9[9]; break;
    default: n = header.frameCount(); break;
    }
    return std::clamp(n, 0, kWindows);
}

int LirvanGavoCorrections::mirrorCount() const
{
    switch (minor()) {
    case 6: return headerV6.mirrorCount();
    case 7: return headerV7[7];
    case 8: return headerV8[9];
    case 9: return headerV9[9];
    default: return header.mirrorCount();
    }
}

// Windows in hundredths of a degree, for azimuths of the coarse kind; windows() gives the finer
// ones. All kWindows entries are copied, and count says how many of them matter.
MirrorField::Windows LirvanGavoCorrections::windows41() const
{
    MirrorField::Windows w;
    w.turn = LirvanGavo::kTurn41;
    w.count = windowCount();
    for (int i = 0; i < kWindows; ++i) {
        w.start[std::size_t(i)] = start16[std::size_t(i)];
        w.end[std::size_t(i)] = end16[std::size_t(i)];
    }
    return w;
}

MirrorField::Windows LirvanGavoCorrections::windows() const
{
    MirrorField::Windows w;
    w.turn = LirvanGavo::kTurn;
    w.count = windowCount();
    // The factor comes from the general header for each version, the same one parseCorrections
    // used to test the windows. The products are taken in 64 bits.
    const std::int64_t r = header.resolution();
    for (int i = 0; i < kWindows; ++i) {
        w.start[std::size_t(i)] = std::int64_t(start_frame[std::size_t(i)]) * r;
        w.end[std::size_t(i)] = std::int64_t(end_frame[std::size_t(i)]) * r;
    }
    return w;
}

// Finds the two adjust columns around an azimuth and how far between them it lies. With step 2 and
// an azimuth of 128000, which is 5 degrees, 5 / 2 = 2.5 gives columns 2 and 3 and x = 0.5. A step
// of 0 returns the column as constructed. The result is the same for all channels, so it can be
// worked out once for an azimuth.
MirrorField::AdjustColumn LirvanGavoCorrections::adjustColumn(std::uint32_t a) const
{
    MirrorField::AdjustColumn c;
    if (adjust_step == 0)
        return c;
    const float S = float(adjust_step);
    c.column = std::uint32_t(std::floor(float(a) / 25600.0f / S));
    c.next = c.column + 1;
    c.x = float(std::uint32_t(a - std::uint32_t(adjust_step) * c.column * 25600u)) / 25600.0f / S;
    c.valid = true;
    return c;
}

namespace {
// Turns a raw adjust value into angle units: 50 with a divisor of 100 is half a degree, or 12800.
// A divisor of 0 gives no adjustment instead of a division by zero.
float scaled(float value, std::uint16_t divisor)
{
    return divisor ? value / float(divisor) * 25600.0f : 0.0f;
}
} // namespace

// Version 6 has one table row for each channel, beginning at channel * 360 / adjust_step; channel
// 3 with step 2 begins at entry 540. A channel out of range or a step of 0 gives no adjustment.
float LirvanGavoCorrections::getAzimuthAdjustV6(std::uint16_t channel, std::uint32_t a) const
{
    if (adjust_step == 0 || channel >= kChannels)
        return 0.0f;
    return scaled(sample(azimuth_adjust, std::size_t(channel) * 360 / adjust_step, adjustColumn(a)), adjust_divisor);
}
float LirvanGavoCorrections::getElevationAdjustV6(std::uint16_t channel, std::uint32_t a) const
{
    if (adjust_step == 0 || channel >= kChannels || adjust_divisor == 0)
        return 0.0f;
    // The elevation is multiplied by 25600 before the division, while the azimuth is divided first
    // in scaled. The two orders can round differently, and the vector passes repeat each one, so
    // neither may be rearranged alone.
    return 25600.0f *
           sample(elevation_adjust, std::size_t(channel) * 360 / adjust_step, adjustColumn(a)) / float(adjust_divisor);
}
float LirvanGavoCorrections::getAzimuthAdjustV7(std::uint16_t channel, std::uint32_t a) const
{
    if (adjust_step == 0 || channel >= kChannels)
        return 0.0f;
    // Here a row belongs to a sensor, and the channel reaches it through sensor_index. Channels on
    // one sensor therefore share their adjust values.
    return scaled(sample(azimuth_adjust, std::size_t(sensor_index[channel]) * 360 / adjust_step, adjustColumn(a)),
                  adjust_divisor);
}
float LirvanGavoCorrections::getElevationAdjustV7(std::uint16_t channel, std::uint32_t a) const
{
    if (adjust_step == 0 || channel >= kChannels || adjust_divisor == 0)
        return 0.0f;
    return 25600.0f *
           sample(elevation_adjust, std::size_t(sensor_index[channel]) * 360 / adjust_step, adjustColumn(a)) /
           float(adjust_divisor);
}
float LirvanGavoCorrections::getAzimuthAdjust(std::uint16_t channel, std::uint32_t a) const
{
    const unsigned m = minor();
    // Versions 7 to 9 share the layout by sensor; any other version but 6 gets no adjustment from
    // here. The older two-degree tables are read through the V3 getters instead.
    return m == 6 ? getAzimuthAdjustV6(channel, a) : (m >= 7 && m <= 9) ? getAzimuthAdjustV7(channel, a) : 0.0f;
}
float LirvanGavoCorrections::getElevationAdjust(std::uint16_t channel, std::uint32_t a) const
{
    const unsigned m = minor();
    return m == 6 ? getElevationAdjustV6(channel, a) : (m >= 7 && m <= 9) ? getElevationAdjustV7(channel, a) : 0.0f;
}
float LirvanGavoCorrections::getAzimuthAdjustV3(std::uint8_t channel, std::uint32_t a) const
{
    return sampleV3(azimuth_adjust, channel, LirvanFennCorrections::adjustStepV3(a));
}
std::int8_t LirvanGavoCorrections::getElevationAdjustV3(std::uint8_t channel, std::uint32_t a) const
{
    // The elevation is rounded to a whole number, while the azimuth getter above keeps its
    // fraction. anglesWide43 has to copy this rounding.
    return LirvanFennCorrections::rounded(sampleV3(elevation_adjust, channel, LirvanFennCorrections::adjustStepV3(a)));
}

float LirvanGavoCorrections::azimuthDegrees(int channel) const
{
    if (channel < 0 || channel >= kChannels)
        return 0.0f;
    if (minor() >= 6 && minor() <= 9)
        return angle_divisor ? float(azimuth[std::size_t(channel)]) / float(angle_divisor) : 0.0f;
    return channel < kChannels16 ? float(azimuth16[std::size_t(channel)]) / 100.0f : 0.0f;
}

float LirvanGavoCorrections::elevationDegrees(int channel) const
{
    if (channel < 0 || channel >= kChannels)
        return 0.0f;
    if (minor() >= 6 && minor() <= 9)
        return angle_divisor ? float(elevation[std::size_t(channel)]) / float(angle_divisor) : 0.0f;
    return channel < kChannels16 ? float(elevation16[std::size_t(channel)]) / 100.0f : 0.0f;
}

} // namespace zelto

// ---------------------------------------------------------------------------
// The decoders' passes over a block's slots

namespace zelto {
namespace LirvanGavo {

namespace {

// One slot's angles into the passes' arrays: units 0 for a slot without a
// channel.
template <bool V43>
inline void slotAngles(const BlockRule& b, BlockSlots& s, unsigned q)
{
    if (s.k[q] < 0) {
        // Zero is a valid place in the sine table, so the later passes can treat this slot like
        // any other. The elevation in degrees is left as it was, so it only means something where
        // k is at least 0.
        s.azimuthUnits[q] = s.elevationUnits[q] = 0;
        return;
    }
    const SlotAngles a = slotAnglesOf<V43>(b, unsigned(s.k[q]), s.loopOffset[q]);
    s.azimuthUnits[q] = std::int32_t(a.azimuthUnits);
    s.elevationUnits[q] = std::int32_t(a.elevationUnits);
    s.elevation[q] = a.elevation;
}

template <bool V43>
void anglesNarrow(const BlockRule& b, BlockSlots& s, unsigned from, unsigned n)
{
    const SinCos* pairs = AngleTable::instance().quarter();
    // The table is too large to stay in the cache, so both entries of a slot are requested as soon
    // as its units are known. By the time slotEntries reads them, the rest of the block's angles
    // have been worked out.
    for (unsigned q = from; q < from + n; ++q) {
        slotAngles<V43>(b, s, q);
        prefetchPair(pairs + pairIndex(s.elevationUnits[q]));
        prefetchPair(pairs + pairIndex(s.azimuthUnits[q]));
    }
}

inline void slotEntries(const AngleTable& table, BlockSlots& s, unsigned q)
{
    // Both units have to lie within one turn, from 0 up to but not including kTurn, as the angle
    // passes leave them.
    const SinCos e = table.at(s.elevationUnits[q]), a = table.at(s.azimuthUnits[q]);
    s.sinE[q] = e.sin, s.cosE[q] = e.cos, s.sinA[q] = a.sin, s.cosA[q] = a.cos;
    s.azimuthCalib[q] = float(std::uint32_t(s.azimuthUnits[q])) / 25600.0f;
}

inline void slotPlace(const std::uint8_t* u, float unitMm, BlockSlots& s, unsigned q)
{
    // Writes one point in metres from a distance counted in steps of unitMm: 2500 steps of 4 mm
    // give 10 m. The azimuth is measured from the y axis towards x, so x takes its sine and y its
    // cosine. It needs the sines and cosines from slotEntries.
    const std::uint16_t d = loadLE16(u);
    // A distance of 0 gets plain zeros. Multiplying by a negative sine would give -0.0 instead,
    // and the vector forms mask their results to agree with this.
    if (d == 0) {
        s.distance[q] = s.x[q] = s.y[q] = s.z[q] = 0.0f;
        return;
    }
    const float distance = unitMm * float(d) / 1000.0f;
    const float horizontal = distance * s.cosE[q];
    s.distance[q] = distance;
    s.z[q] = distance * s.sinE[q];
    s.x[q] = s.sinA[q] * horizontal;
    s.y[q] = s.cosA[q] * horizontal;
}

#if defined(ZELTO_ANGLE_LANES_AVX2)
// Tells the rest of the file that the vector forms are compiled in. Whether they run is still
// decided by simd::wide() in the block functions.
#define ZELTO_GAVO_WIDE 1
// AVX2 without fused multiply-add: every lane rounds as the scalar forms.
#define ZELTO_GAVO_AVX2 __attribute__((target("avx2")))
// Sixteen lanes where the processor has AVX-512; this file is built
// without contraction, so they too round as the scalar forms.
#define ZELTO_GAVO_WIDE512 1
// Code with this target may only run on a processor that has these instructions, so calls to it
// have to come after sixteenLanePasses() has said yes.
#define ZELTO_GAVO_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl")))

// The dword of each 64-bit lane of a double-lane mask, as four int lanes.
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline __m128i narrowMask(__m256d m)
{
    // Each 64-bit lane is all ones or all zeros, so either of its halves carries the whole answer;
    // the shuffle picks the lower one.
    const __m256 f = _mm256_castpd_ps(m);
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm256_castps256_ps128(f), _mm256_extractf128_ps(f, 1), _MM_SHUFFLE(2, 0, 2, 0)));
}

// turnUnits of four lanes that lie within three turns from 0 or the turn
// before it; every other lane is marked in `slow` (all ones).
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline __m128i turnUnitsFour(__m256d a, __m128i& slow)
{
    const __m256d zero = _mm256_setzero_pd(), turn = _mm256_set1_pd(double(kTurn));
    const __m128i within = narrowMask(_mm256_and_pd(_mm256_cmp_pd(a, zero, _CMP_GE_OQ),
                                                    _mm256_cmp_pd(a, _mm256_set1_pd(3.0 * kTurn), _CMP_LT_OQ)));
    const __m128i before = narrowMask(
        _mm256_and_pd(_mm256_cmp_pd(a, zero, _CMP_LT_OQ), _mm256_cmp_pd(a, _mm256_set1_pd(-double(kTurn)), _CMP_GE_OQ)));
    const __m128i t = _mm_set1_epi32(kTurn), last = _mm_set1_epi32(kTurn - 1);
    // A value from 0 up to three turns is cut to a whole number and loses a turn at most twice:
    // 2.5 turns becomes 1.5, then 0.5. Cutting first is harmless, because whole turns don't change
    // the fraction.
    __m128i w = _mm256_cvttpd_epi32(a);
    w = _mm_sub_epi32(w, _mm_and_si128(_mm_cmpgt_epi32(w, last), t));
    w = _mm_sub_epi32(w, _mm_and_si128(_mm_cmpgt_epi32(w, last), t));
    const __m256d up = _mm256_add_pd(a, turn);
    // Values less than a turn below 0 get a turn added before the cut, so -0.25 becomes kTurn - 1.
    // A value so close to 0 that the sum rounds to a full turn would land one past the last unit,
    // and the mask turns it into 0.
    const __m128i u = _mm_and_si128(_mm256_cvttpd_epi32(up), narrowMask(_mm256_cmp_pd(up, turn, _CMP_LT_OQ)));
    slow = _mm_or_si128(slow, _mm_andnot_si128(_mm_or_si128(within, before), _mm_set1_epi32(-1)));
    return _mm_blendv_epi8(u, w, within);
}

// n / step for n below 2^18 and a step from 1 to 255: m = ceil(2^26 / step)
// errs by less than n step / 2^26 < 1 / step, short of the next quotient.
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline __m256i rowsOf(__m256i n, __m256i m)
{
    // The multiplication takes only the even 32-bit lanes, so the odd ones are shifted down,
    // multiplied and put back by the blend. With step 7, m is 9586981, and 360 * m / 2^26 is about
    // 51.4, giving 51 just as 360 / 7 does. For this, m has to lie in the low half of each 64-bit
    // lane.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 26);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), 26);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// The adjust sample of eight rows at `at` (row + column) and the next
// entry, `x` of the way; 0 in lanes outside `use`.
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline __m256 samplesOf(const std::int8_t* table, __m256i at, __m256i use,
                                                            __m256 oneLess, __m256 x)
{
    const __m256i g = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(table), at,
                                                  use, 1);
    // One four-byte read brings an entry and its neighbour. Shifting left and then back right with
    // the sign picks out byte 0 here and byte 1 below as signed numbers; the other two bytes are
    // dropped.
    const __m256 lo = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(g, 24), 24));
    const __m256 hi = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(g, 16), 24));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(oneLess, lo), _mm256_mul_ps(x, hi));
    return _mm256_and_ps(v, _mm256_castsi256_ps(use));
}

// Whether the eight channels at `k` run on one by one from its first lane
// (every lane with one), as most groups of every form do: their
// calibration values are then one load each rather than a gather.
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline bool channelRun(__m256i k, std::int32_t first)
{
    // The lanes are compared with first, first + 1 up to first + 7, and all eight have to match. A
    // slot without a channel has -1 and breaks the run, so a run needs no validity mask.
    const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return first >= 0 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(k, run)) == -1;
}

// The values of `table` at the channels of eight lanes (kc: 0 in a lane
// without one), from a run at `first` when `run`.
template <class T>
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline __m256i channelValues(const T* table, __m256i kc, bool run,
                                                                 std::int32_t first)
{
    static_assert(sizeof(T) == 4, "four-byte values");
    // The load takes the values at first to first + 7, which channelRun has shown to be channels
    // in use by the slots. Without a run, each lane fetches its own.
    if (run)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + first));
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), kc, 4);
}

// The angles of the later forms, eight slots at a time, in three stages over
// runs of eight groups: the channels' values, the adjust samples, the
// angles. Each stage's groups depend on nothing of each other, so the
// processor overlaps them; one pass through all three a group would wait
// out each group's whole chain of gathers and divisions. Each group's table
// entries are fetched on the way: the entry pass reads them once the whole
// block's angles are done.
ZELTO_GAVO_AVX2 void anglesWide(const BlockRule& b, BlockSlots& s, unsigned from, unsigned n)
{
    const LirvanGavoCorrections& corr = *b.corr;
    const int* azimuths = corr.azimuth.data();
    const int* elevations = corr.elevation.data();
    // When this is false, at and use are never set, and the second stage tests the same flag
    // before reading them. The adjustments are then zero.
    const bool adjusts = b.mirror && b.rows.any && b.column.valid;
    const bool bySensor = b.rows.sensors != nullptr;
    // A step of 0 becomes 1 only to keep the division in the next line defined.
    const unsigned step = corr.adjust_step ? corr.adjust_step : 1;
    const __m256i m = _mm256_set1_epi64x(std::int64_t(((std::uint64_t(1) << 26) + step - 1) / step));
    const __m256i column = _mm256_set1_epi32(int(b.column.column));
    const __m256 oneLess = _mm256_set1_ps(1.0f - b.column.x), x = _mm256_set1_ps(b.column.x);
    const __m256 divisor = _mm256_set1_ps(b.divisor), units = _mm256_set1_ps(25600.0f);
    // A mirror turns the beam by twice its own angle, hence the factor 2. With A and start each
    // within one turn, the added turn keeps this above 0, and turnUnitsFour takes whole turns off
    // again. It is worked out once, in whole numbers, and each lane only adds its own terms.
    const __m256d c = _mm256_set1_pd(double(2 * (std::int64_t(b.A) - b.start + kTurn)));
    const __m256i rawBase = _mm256_set1_epi32(int(b.A) + kTurn);
    const __m256d perDegree = _mm256_set1_pd(25600.0);
    const __m256i none = _mm256_set1_epi32(-1);
    constexpr int kEntries = LirvanGavoCorrections::kAdjustEntries;
    constexpr unsigned kGroups = 8;

    const unsigned whole = n / 8;
    for (unsigned g0 = 0; g0 < whole; g0 += kGroups) {
        const unsigned groups = std::min(kGroups, whole - g0);
        __m256i valid[kGroups], offset[kGroups], elevation[kGroups], at[kGroups], use[kGroups], slow[kGroups];
        __m256 adjE[kGroups], adjA[kGroups];
        for (unsigned g = 0; g < groups; ++g) {
            const unsigned q = from + 8 * (g0 + g);
            // This is an aligned load, as are the stores below, so from has to put s.k + q on a
            // 32-byte boundary.
            const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.k + q));
            valid[g] = _mm256_cmpgt_epi32(k, none);
            // Lanes without a channel become channel 0, so that the gathers read a real entry.
            // What they compute is blanked by valid when the units are stored.
            const __m256i kc = _mm256_and_si256(k, valid[g]);
            const bool run = channelRun(k, s.k[q]);
            offset[g] = channelValues(azimuths, kc, run, s.k[q]);
            elevation[g] = channelValues(elevations, kc, run, s.k[q]);
            slow[g] = _mm256_setzero_si256();
            if (adjusts) {
                __m256i source = kc;
                if (bySensor) {
                    // A dword read from the last three sensors would pass
                    // the table's end: those lanes go one by one.
                    const __m256i near = _mm256_cmpgt_epi32(kc, _mm256_set1_epi32(int(kChannels) - 4));
                    slow[g] = _mm256_and_si256(near, valid[g]);
                    source = _mm256_and_si256(
                        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                                    reinterpret_cast<const int*>(corr.sensor_index.data()), kc,
                                                    _mm256_andnot_si256(near, valid[g]), 1),
                        _mm256_set1_epi32(0xFF));
                }
                // The place is the start of the row plus the column: source 3 with step 2 starts
                // at 1080 / 2 = 540, and column 10 gives entry 550. The scalar getters start their
                // rows with the same division.
                at[g] = _mm256_add_epi32(rowsOf(_mm256_mullo_epi32(source, _mm256_set1_epi32(360)), m), column);
                // Both entries within the table, and the dword read too;
                // the last two rows' ends go one by one.
                const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(kEntries - 3), at[g]);
                // At kEntries - 2 the two entries exist but a four-byte read would run over the
                // end, so the lane goes to the scalar form. From kEntries - 1 on there is no
                // second entry; such a lane is in neither mask, and its sample is 0.
                const __m256i edge =
                    _mm256_andnot_si256(inside, _mm256_cmpgt_epi32(_mm256_set1_epi32(kEntries - 1), at[g]));
                slow[g] = _mm256_or_si256(slow[g], _mm256_and_si256(edge, valid[g]));
                use[g] = _mm256_and_si256(inside, valid[g]);
            }
        }
        for (unsigned g = 0; g < groups; ++g) {
            adjE[g] = adjA[g] = _mm256_setzero_ps();
            if (adjusts && b.divides) {
                const __m256 valueE = samplesOf(corr.elevation_adjust.data(), at[g], use[g], oneLess, x);
                const __m256 valueA = samplesOf(corr.azimuth_adjust.data(), at[g], use[g], oneLess, x);
                // The two lines differ in order on purpose to match the scalar getters: elevation
                // is scaled and then divided, azimuth divided and then scaled. Making them alike
                // could change the last bit, and the result would then depend on which form ran.
                adjE[g] = _mm256_div_ps(_mm256_mul_ps(units, valueE), divisor);
                adjA[g] = _mm256_mul_ps(_mm256_div_ps(valueA, divisor), units);
            }
        }
        for (unsigned g = 0; g < groups; ++g) {
            const unsigned q = from + 8 * (g0 + g);
            __m128i slowLanes[2], azimuthUnits[2], elevationUnits[2];
            __m128 elevationDegrees[2];
            if (b.mirror) {
                const __m256 loop = _mm256_load_ps(s.loopOffset + q);
                for (int h = 0; h < 2; ++h) {
                    const __m128i el =
                        h ? _mm256_extracti128_si256(elevation[g], 1) : _mm256_castsi256_si128(elevation[g]);
                    const __m128i off = h ? _mm256_extracti128_si256(offset[g], 1) : _mm256_castsi256_si128(offset[g]);
                    const __m128 ae = h ? _mm256_extractf128_ps(adjE[g], 1) : _mm256_castps256_ps128(adjE[g]);
                    const __m128 aa = h ? _mm256_extractf128_ps(adjA[g], 1) : _mm256_castps256_ps128(adjA[g]);
                    const __m128 lo = h ? _mm256_extractf128_ps(loop, 1) : _mm256_castps256_ps128(loop);
                    // The float adjustments are widened and summed in double, where the whole
                    // angle units are exact. The order of the azimuth's additions below is part of
                    // the result as well, because the terms with fractions can round.
                    const __m256d e = _mm256_add_pd(_mm256_cvtepi32_pd(el), _mm256_cvtps_pd(ae));
                    const __m256d az = _mm256_add_pd(
                        _mm256_add_pd(_mm256_sub_pd(c, _mm256_cvtepi32_pd(off)), _mm256_cvtps_pd(aa)),
                        _mm256_cvtps_pd(lo));
                    slowLanes[h] = _mm_setzero_si128();
                    azimuthUnits[h] = turnUnitsFour(az, slowLanes[h]);
                    elevationUnits[h] = turnUnitsFour(e, slowLanes[h]);
                    // The degrees come from the angle before it is folded into a turn, so a
                    // downward beam stays negative: -25600 gives -1.0 here, while its units become
                    // kTurn - 25600.
                    elevationDegrees[h] = _mm256_cvtpd_ps(_mm256_div_pd(e, perDegree));
                }
            } else {
                // offset / 2 rounds towards zero.
                const __m256i half =
                    _mm256_srai_epi32(_mm256_add_epi32(offset[g], _mm256_srli_epi32(offset[g], 31)), 1);
                // The shift above needs the sign bit added first: -3 alone would shift to -2, but
                // -3 + 1 shifts to -1, as division in C++ gives. rawBase has a turn added, so v is
                // usually above 0, and the wrap below takes it off again.
                const __m256i v = _mm256_sub_epi32(rawBase, half);
                const __m256i t = _mm256_set1_epi32(kTurn);
                const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), v);
                const __m256i past = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(kTurn - 1));
                // The wrap adds or takes off a single turn, so it is right from -kTurn up to, but
                // not including, 2 * kTurn. Lanes outside that are marked for the scalar form.
                const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-kTurn), v),
                                                    _mm256_cmpgt_epi32(v, _mm256_set1_epi32(2 * kTurn - 1)));
                slow[g] = _mm256_or_si256(slow[g], _mm256_and_si256(far, valid[g]));
                const __m256i wrapped =
                    _mm256_add_epi32(v, _mm256_sub_epi32(_mm256_and_si256(negative, t), _mm256_and_si256(past, t)));
                for (int h = 0; h < 2; ++h) {
                    const __m128i el =
                        h ? _mm256_extracti128_si256(elevation[g], 1) : _mm256_castsi256_si128(elevation[g]);
                    const __m256d e = _mm256_cvtepi32_pd(el);
                    slowLanes[h] = _mm_setzero_si128();
                    azimuthUnits[h] = h ? _mm256_extracti128_si256(wrapped, 1) : _mm256_castsi256_si128(wrapped);
                    elevationUnits[h] = turnUnitsFour(e, slowLanes[h]);
                    elevationDegrees[h] = _mm256_cvtpd_ps(_mm256_div_pd(e, perDegree));
                }
            }
            // The mask gives slots without a channel the units 0, as slotAngles does. The
            // elevation in degrees is stored unmasked, so such a slot holds a number there that
            // nobody should read.
            _mm256_store_si256(reinterpret_cast<__m256i*>(s.azimuthUnits + q),
                               _mm256_and_si256(_mm256_set_m128i(azimuthUnits[1], azimuthUnits[0]), valid[g]));
            _mm256_store_si256(reinterpret_cast<__m256i*>(s.elevationUnits + q),
                               _mm256_and_si256(_mm256_set_m128i(elevationUnits[1], elevationUnits[0]), valid[g]));
            _mm256_store_ps(s.elevation + q, _mm256_set_m128(elevationDegrees[1], elevationDegrees[0]));
            // Lanes marked slow in any stage are done again from the start by slotAngles, which
            // overwrites what was just stored. Masking with valid keeps empty slots from taking
            // this path.
            const __m256i late =
                _mm256_and_si256(_mm256_or_si256(slow[g], _mm256_set_m128i(slowLanes[1], slowLanes[0])), valid[g]);
            if (__builtin_expect(!_mm256_testz_si256(late, late), 0)) {
                const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(late));
                for (int l = 0; l < 8; ++l)
                    if (lanes & (1 << l))
                        slotAngles<false>(b, s, q + unsigned(l));
            }
        }
    }
    // Slots after the last whole group of eight go one by one. blockAngles pads its count where
    // there is room, so often none are left.
    anglesNarrow<false>(b, s, from + 8 * whole, n - 8 * whole);
}

// wrapNear(v, kTurn) of four exact whole numbers in double lanes: the
// turn before and after are folded, any lane further out is marked in
// `slow`.
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline __m256d wrapNearFour(__m256d v, __m128i& slow)
{
    const __m256d zero = _mm256_setzero_pd(), turn = _mm256_set1_pd(double(kTurn));
    const __m256d negative = _mm256_cmp_pd(v, zero, _CMP_LT_OQ);
    const __m256d past = _mm256_cmp_pd(v, turn, _CMP_GE_OQ);
    const __m256d near = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(-double(kTurn)), _CMP_GE_OQ),
                                       _mm256_cmp_pd(v, _mm256_set1_pd(2.0 * kTurn), _CMP_LT_OQ));
    slow = _mm_or_si128(slow, _mm_andnot_si128(narrowMask(near), _mm_set1_epi32(-1)));
    // At most one of the two masks is set in a lane: -1 becomes kTurn - 1, and kTurn + 5 becomes
    // 5. The values are whole numbers small enough for a double, so nothing is rounded.
    return _mm256_sub_pd(_mm256_add_pd(v, _mm256_and_pd(negative, turn)), _mm256_and_pd(past, turn));
}

// LirvanFenn's two-degree adjust sample of eight rows: entries lo and hi
// of each, `f` of the way (hi is lo + 1 but past a row's last entry).
ZELTO_GAVO_AVX2 ZELTO_ALWAYS_INLINE inline __m256 samplesV3Of(const std::int8_t* table, __m256i row, unsigned lo,
                                                              unsigned hi, __m256 oneLess, __m256 f)
{
    const int* base = reinterpret_cast<const int*>(table);
    const __m256i a = _mm256_i32gather_epi32(base, _mm256_add_epi32(row, _mm256_set1_epi32(int(lo))), 1);
    // When hi directly follows lo, the first read already holds it in its second byte. At the end
    // of a row hi isn't lo + 1, and a second gather is needed.
    const __m256i c = hi == lo + 1 ? _mm256_srli_epi32(a, 8)
                                   : _mm256_i32gather_epi32(base, _mm256_add_epi32(row, _mm256_set1_epi32(int(hi))), 1);
    const __m256 va = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(a, 24), 24));
    const __m256 vc = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(c, 24), 24));
    return _mm256_add_ps(_mm256_mul_ps(oneLess, va), _mm256_mul_ps(f, vc));
}

// The 4.3 angles, eight slots at a time: LirvanFenn's two-degree adjust
// rows, the resolution on every angle and the firing-time shift.
ZELTO_GAVO_AVX2 void anglesWide43(const BlockRule& b, BlockSlots& s, unsigned from, unsigned n)
{
    const LirvanGavoCorrections& corr = *b.corr;
    const int* azimuths = corr.azimuth.data();
    const int* elevations = corr.elevation.data();
    const float* firetimes = b.firetimes->firetime.data();
    const double r = double(b.r);
    // The stored angles are 32-bit and the resolution is small, so their products are exact in
    // double and agree with whole-number arithmetic.
    const __m256d rd = _mm256_set1_pd(r), elevationStep = _mm256_set1_pd(256.0 * r);
    const __m256 azimuthStep = _mm256_set1_ps(float(b.r) * 256.0f);
    // Unlike in anglesWide, no turn is added: this can be negative, and wrapNearFour folds it
    // before the adjustment comes in.
    const __m256d mirrorBase = _mm256_set1_pd(double(2 * (std::int64_t(b.A) - b.start)));
    const __m256d rawBase = _mm256_set1_pd(double(std::int64_t(b.A) + kTurn));
    const unsigned lo = b.step3.lo, hi = b.step3.hi;
    const __m256 oneLess = _mm256_set1_ps(1.0f - b.step3.f), f = _mm256_set1_ps(b.step3.f);
    const __m256 speed = _mm256_set1_ps(float(b.speed));
    const __m256d perDegree = _mm256_set1_pd(25600.0), tenth = _mm256_set1_pd(0.1);
    const __m256d travel = _mm256_set1_pd(2.0 * 6e-6);
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i rowLength = _mm256_set1_epi32(LirvanGavoCorrections::kAdjustRowV3);
    const unsigned whole = n / 8;
    for (unsigned g = 0; g < whole; ++g) {
        const unsigned q = from + 8 * g;
        const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.k + q));
        const __m256i valid = _mm256_cmpgt_epi32(k, none);
        const __m256i kc = _mm256_and_si256(k, valid);
        const bool run = channelRun(k, s.k[q]);
        const __m256i offset = channelValues(azimuths, kc, run, s.k[q]);
        const __m256i elevation = channelValues(elevations, kc, run, s.k[q]);
        __m256 adjE = _mm256_setzero_ps(), adjA = _mm256_setzero_ps();
        if (b.mirror) {
            const __m256i row = _mm256_mullo_epi32(kc, rowLength);
            // lround: the value less its fraction, one further from zero
            // when that fraction is a half or more.
            const __m256 v = samplesV3Of(corr.elevation_adjust.data(), row, lo, hi, oneLess, f);
            // For v = -2.5 the whole part is -2 and the rest is exactly a half, so away, which is
            // 1 with the sign of v, makes it -3. The processor's own rounding to nearest would
            // give the even -2 and differ from the scalar form.
            const __m256 whole = _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256 half = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(v, whole)),
                                              _mm256_set1_ps(0.5f), _CMP_GE_OQ);
            const __m256 away = _mm256_or_ps(_mm256_and_ps(v, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(1.0f));
            adjE = _mm256_add_ps(whole, _mm256_and_ps(half, away));
            // The azimuth sample keeps its fraction, while the elevation above is rounded to a
            // whole number first. This is the same difference as between the two V3 getters.
            adjA = _mm256_mul_ps(azimuthStep, samplesV3Of(corr.azimuth_adjust.data(), row, lo, hi, oneLess, f));
        }
        __m256 shift = _mm256_setzero_ps();
        if (b.shifted)
            shift = _mm256_mul_ps(speed, _mm256_castsi256_ps(channelValues(firetimes, kc, run, s.k[q])));
        __m128i slowLanes[2], azimuthUnits[2], elevationUnits[2];
        __m128 elevationDegrees[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i el = h ? _mm256_extracti128_si256(elevation, 1) : _mm256_castsi256_si128(elevation);
            const __m128i off = h ? _mm256_extracti128_si256(offset, 1) : _mm256_castsi256_si128(offset);
            const __m128 ae = h ? _mm256_extractf128_ps(adjE, 1) : _mm256_castps256_ps128(adjE);
            const __m128 aa = h ? _mm256_extractf128_ps(adjA, 1) : _mm256_castps256_ps128(adjA);
            const __m128 sh = h ? _mm256_extractf128_ps(shift, 1) : _mm256_castps256_ps128(shift);
            slowLanes[h] = _mm_setzero_si128();
            const __m256d o = _mm256_mul_pd(_mm256_cvtepi32_pd(off), rd);
            __m256d e = _mm256_mul_pd(_mm256_cvtepi32_pd(el), rd);
            __m256d az;
            if (b.mirror) {
                // The adjustment is a whole number of hundredths of a degree, and 256 * r turns it
                // into the units of the angle it is added to.
                e = _mm256_add_pd(e, _mm256_mul_pd(_mm256_cvtps_pd(ae), elevationStep));
                // The fold comes first, while the value is still a whole number, and only then the
                // adjustment with its fraction. If that pushes the azimuth out of the turn again,
                // turnUnitsFour brings it back.
                az = _mm256_add_pd(wrapNearFour(_mm256_sub_pd(mirrorBase, o), slowLanes[h]), _mm256_cvtps_pd(aa));
            } else {
                const __m256d halfOffset =
                    _mm256_round_pd(_mm256_mul_pd(o, _mm256_set1_pd(0.5)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                az = wrapNearFour(_mm256_sub_pd(rawBase, halfOffset), slowLanes[h]);
            }
            if (b.shifted) {
                // The shift in degrees is narrowed to float and widened again before it is scaled.
                // The detour is part of the result: without it the last bits could differ from the
                // form that goes slot by slot.
                const __m256d degrees =
                    _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(travel, _mm256_mul_pd(tenth, _mm256_cvtps_pd(sh)))));
                az = _mm256_add_pd(az, _mm256_mul_pd(perDegree, degrees));
            }
            azimuthUnits[h] = turnUnitsFour(az, slowLanes[h]);
            elevationUnits[h] = turnUnitsFour(e, slowLanes[h]);
            elevationDegrees[h] = _mm256_cvtpd_ps(_mm256_div_pd(e, perDegree));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.azimuthUnits + q),
                           _mm256_and_si256(_mm256_set_m128i(azimuthUnits[1], azimuthUnits[0]), valid));
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.elevationUnits + q),
                           _mm256_and_si256(_mm256_set_m128i(elevationUnits[1], elevationUnits[0]), valid));
        _mm256_store_ps(s.elevation + q, _mm256_set_m128(elevationDegrees[1], elevationDegrees[0]));
        const __m256i late = _mm256_and_si256(_mm256_set_m128i(slowLanes[1], slowLanes[0]), valid);
        // slotAngles<true> does the marked lanes again, including the firing-time shift, so the
        // result doesn't depend on which path a slot took.
        if (__builtin_expect(!_mm256_testz_si256(late, late), 0)) {
            const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(late));
            for (int l = 0; l < 8; ++l)
                if (lanes & (1 << l))
                    slotAngles<true>(b, s, q + unsigned(l));
        }
    }
    anglesNarrow<true>(b, s, from + 8 * whole, n - 8 * whole);
}

// The entries worked out from the table's small step tables: a block's
// channels would read the big table at lines far apart, new ones every
// datagram as the azimuth and the adjust samples move, and wait on them.
ZELTO_GAVO_AVX2 void entriesWide(BlockSlots& s, unsigned from, unsigned n)
{
    const AngleTable& table = AngleTable::instance();
    const __m256 perDegree = _mm256_set1_ps(25600.0f);
    unsigned j = 0;
    for (; j + 8 <= n; j += 8) {
        const unsigned q = from + j;
        const __m256i az = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.azimuthUnits + q));
        const __m256i el = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.elevationUnits + q));
        __m256 sines, cosines;
        // foldEight takes the whole turn, so the units have to lie from 0 to kTurn - 1.
        // blockAngles ensures this for the slots, and blockEntries puts 0 into the padding.
        angle_lanes::foldEight<true>(table, el, sines, cosines);
        _mm256_store_ps(s.sinE + q, sines);
        _mm256_store_ps(s.cosE + q, cosines);
        angle_lanes::foldEight<true>(table, az, sines, cosines);
        _mm256_store_ps(s.sinA + q, sines);
        _mm256_store_ps(s.cosA + q, cosines);
        _mm256_store_ps(s.azimuthCalib + q, _mm256_div_ps(_mm256_cvtepi32_ps(az), perDegree));
    }
    // The slots left over read the big table instead of the small ones; both ways are meant to
    // give the same floats.
    for (; j < n; ++j)
        slotEntries(table, s, from + j);
}

// GCC 12 takes the intrinsics' own undefined starting values (in the
// widening inserts and conversions) for reads of uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#if defined(ZELTO_GAVO_WIDE512)
// The products of two lanes' coarse and fine rows.
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline __m512d twoRowProducts(const double* ci, const double* cj,
                                                                   const double* fi, const double* fj)
{
    // A coarse and a fine row have four doubles each, and two lanes are placed side by side. For
    // each lane the first two products add up to its sine and the last two to the sine a quarter
    // turn on, which is its cosine.
    const __m512d c = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_load_pd(ci)), _mm256_load_pd(cj), 1);
    const __m512d f = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_load_pd(fi)), _mm256_load_pd(fj), 1);
    return _mm512_mul_pd(c, f);
}

// computedPairsEight on sixteen lanes: two lanes' rows in one multiply, four
// lanes' sums in one add (the lanes' terms in the order of the eight-lane
// form), and one permute back to lane order. Every lane rounds as there:
// this file is built without contraction into fused multiply-adds.
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline void computedPairsSixteen(const AngleTable& table, __m512i within,
                                                                       __m512& sines, __m512& cosines)
{
    constexpr int kRow = AngleTable::kRowShift, kLow = AngleTable::kFineSteps - 1;
    const double* coarse = reinterpret_cast<const double*>(table.coarseRows());
    const double* fine = reinterpret_cast<const double*>(table.fineRows());
    alignas(64) std::uint32_t r[16];
    // The row numbers are needed as ordinary integers for the addresses, so the lanes go through
    // memory. The upper bits choose the coarse row and the lower bits the fine one, and the factor
    // 4 steps over the doubles of a row.
    _mm512_store_si512(r, within);
    const __m512d error = _mm512_set1_pd(AngleTable::kSumError);
    // Lanes 4k, 4k + 2 (s, s, c, c) and 4k + 1, 4k + 3, rounded below and
    // above.
    __m256 below[4], above[4];
    __mmask8 unsure = 0;
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t* l = r + 4 * k;
        const __m512d a = twoRowProducts(coarse + 4 * (l[0] >> kRow), coarse + 4 * (l[1] >> kRow),
                                         fine + 4 * (l[0] & kLow), fine + 4 * (l[1] & kLow));
        const __m512d b = twoRowProducts(coarse + 4 * (l[2] >> kRow), coarse + 4 * (l[3] >> kRow),
                                         fine + 4 * (l[2] & kLow), fine + 4 * (l[3] & kLow));
        // Adds neighbouring products for four lanes at once. The result lies in the order sine 0,
        // sine 2, cosine 0, cosine 2, sine 1, sine 3, cosine 1, cosine 3, which the permute at the
        // end undoes.
        const __m512d sum = _mm512_add_pd(_mm512_unpacklo_pd(a, b), _mm512_unpackhi_pd(a, b));
        below[k] = _mm512_cvtpd_ps(_mm512_sub_pd(sum, error));
        above[k] = _mm512_cvtpd_ps(_mm512_add_pd(sum, error));
        // If the sum less and plus its possible error round to the same float, that float is
        // certain. If they differ, the sum lies too close to the point between two floats to
        // decide.
        unsure |= _mm256_cmp_ps_mask(below[k], above[k], _CMP_NEQ_UQ);
    }
    // One uncertain value sends all sixteen lanes through computedPair, which settles each of them
    // singly. This is rare enough that sorting out the certain lanes would gain little.
    if (__builtin_expect(unsure != 0, 0)) {
        alignas(64) float sl[16], cl[16];
        for (int l = 0; l < 16; ++l) {
            const SinCos p = table.computedPair(int(r[l]));
            sl[l] = p.sin, cl[l] = p.cos;
        }
        sines = _mm512_load_ps(sl), cosines = _mm512_load_ps(cl);
        return;
    }
    const __m512 first = _mm512_insertf32x8(_mm512_castps256_ps512(below[0]), below[1], 1);
    const __m512 second = _mm512_insertf32x8(_mm512_castps256_ps512(below[2]), below[3], 1);
    // Lanes 0 to 3 have their sines at 0, 4, 1 and 5 of their group of eight, and each following
    // group lies 8 further on. The cosines are two places after the sines. Indices from 16 on
    // refer to second.
    const __m512i sineAt = _mm512_setr_epi32(0, 4, 1, 5, 8, 12, 9, 13, 16, 20, 17, 21, 24, 28, 25, 29);
    const __m512i cosineAt = _mm512_add_epi32(sineAt, _mm512_set1_epi32(2));
    sines = _mm512_permutex2var_ps(first, sineAt, second);
    cosines = _mm512_permutex2var_ps(first, cosineAt, second);
}

// angle_lanes::foldEight<true> on sixteen lanes, by masks.
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline void foldSixteen(const AngleTable& table, __m512i at, __m512& sines,
                                                              __m512& cosines)
{
    constexpr int Q = AngleTable::kQuarter;
    const __m512i quarter = _mm512_set1_epi32(Q);
    const __mmask16 past1 = _mm512_cmpgt_epi32_mask(at, _mm512_set1_epi32(Q - 1));
    const __mmask16 past2 = _mm512_cmpgt_epi32_mask(at, _mm512_set1_epi32(2 * Q - 1));
    const __mmask16 past3 = _mm512_cmpgt_epi32_mask(at, _mm512_set1_epi32(3 * Q - 1));
    // Each boundary passed takes off one quarter, so within ends up from 0 to Q - 1. A lane past
    // the second boundary is past the first as well, and the masks nest.
    __m512i within = _mm512_mask_sub_epi32(at, past1, at, quarter);
    within = _mm512_mask_sub_epi32(within, past2, within, quarter);
    within = _mm512_mask_sub_epi32(within, past3, within, quarter);
    __m512 s, c;
    computedPairsSixteen(table, within, s, c);
    // True in the second and fourth quarters, where sine and cosine change places. Being past one
    // or three boundaries leaves an odd number of ones.
    const __mmask16 odd = __mmask16(past1 ^ past2 ^ past3);
    const __m512 sign = _mm512_set1_ps(-0.0f);
    __m512 fs = _mm512_mask_blend_ps(odd, s, c), fc = _mm512_mask_blend_ps(odd, c, s);
    // The sine is negative in the second half of the turn, the cosine in the second and third
    // quarters. At 200 degrees within is 20 degrees, nothing is swapped, and the results are -sin
    // 20 and -cos 20.
    fs = _mm512_mask_xor_ps(fs, past2, fs, sign);
    fc = _mm512_mask_xor_ps(fc, __mmask16(past1 & ~past3), fc, sign);
    // A lane on an axis takes that axis's entry, picked by its quadrant.
    const __mmask16 axis = _mm512_cmpeq_epi32_mask(within, _mm512_setzero_si512());
    if (__builtin_expect(axis != 0, 0)) {
        const SinCos* a = table.axes();
        const __m512i one = _mm512_set1_epi32(1);
        // The number of boundaries passed is the quadrant, 0 to 3, and so the index into axes().
        // Those entries are taken from the axis's own angle, so they replace the folded values
        // rather than being assumed to equal them.
        const __m512i q = _mm512_add_epi32(_mm512_maskz_mov_epi32(past1, one),
                                           _mm512_add_epi32(_mm512_maskz_mov_epi32(past2, one),
                                                            _mm512_maskz_mov_epi32(past3, one)));
        const __m512 axisSin =
            _mm512_setr_ps(a[0].sin, a[1].sin, a[2].sin, a[3].sin, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512 axisCos =
            _mm512_setr_ps(a[0].cos, a[1].cos, a[2].cos, a[3].cos, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        fs = _mm512_mask_mov_ps(fs, axis, _mm512_permutexvar_ps(q, axisSin));
        fc = _mm512_mask_mov_ps(fc, axis, _mm512_permutexvar_ps(q, axisCos));
    }
    sines = fs;
    cosines = fc;
}

// turnUnitsFour on eight double lanes; every other lane is marked in `slow`.
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline __m256i turnUnitsEight(__m512d a, __mmask8& slow)
{
    const __m512d zero = _mm512_setzero_pd(), turn = _mm512_set1_pd(double(kTurn));
    const __mmask8 within = _mm512_cmp_pd_mask(a, zero, _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(a, _mm512_set1_pd(3.0 * kTurn), _CMP_LT_OQ);
    const __mmask8 before = _mm512_cmp_pd_mask(a, zero, _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(a, _mm512_set1_pd(-double(kTurn)), _CMP_GE_OQ);
    const __m256i t = _mm256_set1_epi32(kTurn), last = _mm256_set1_epi32(kTurn - 1);
    __m256i w = _mm512_cvttpd_epi32(a);
    w = _mm256_sub_epi32(w, _mm256_and_si256(_mm256_cmpgt_epi32(w, last), t));
    w = _mm256_sub_epi32(w, _mm256_and_si256(_mm256_cmpgt_epi32(w, last), t));
    const __m512d up = _mm512_add_pd(a, turn);
    // Zeroes a lane whose sum rounded up to a full turn, for the same reason as in turnUnitsFour.
    const __m256i u = _mm256_maskz_mov_epi32(_mm512_cmp_pd_mask(up, turn, _CMP_LT_OQ), _mm512_cvttpd_epi32(up));
    slow = __mmask8(slow | ~(within | before));
    return _mm256_mask_blend_epi32(within, u, w);
}

// rowsOf on sixteen lanes.
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline __m512i rowsOfSixteen(__m512i n, __m512i m)
{
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(n, m), 26);
    const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(n, 32), m), 26);
    // The mask 0xAAAA takes the odd lanes, whose quotients were shifted back up into place.
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

// samplesOf on sixteen lanes.
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline __m512 samplesOfSixteen(const std::int8_t* table, __m512i at,
                                                                    __mmask16 use, __m512 oneLess, __m512 x)
{
    // Lanes outside use aren't read at all, so their places may lie beyond the table.
    const __m512i g = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), use, at, table, 1);
    const __m512 lo = _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_slli_epi32(g, 24), 24));
    const __m512 hi = _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_slli_epi32(g, 16), 24));
    return _mm512_maskz_mov_ps(use, _mm512_add_ps(_mm512_mul_ps(oneLess, lo), _mm512_mul_ps(x, hi)));
}

ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline __m256i halfOf(__m512i v, int h)
{
    // Gives the lower eight lanes for h = 0 and the upper eight for any other h. The angles are
    // worked out in double, of which one register holds only eight.
    return h ? _mm512_extracti64x4_epi64(v, 1) : _mm512_castsi512_si256(v);
}
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline __m256 halfOf(__m512 v, int h)
{
    return h ? _mm512_extractf32x8_ps(v, 1) : _mm512_castps512_ps256(v);
}

// anglesWide sixteen slots at a time, in the same three stages over runs of
// four groups; the last group of eight and the slots after it as there.
ZELTO_GAVO_AVX512 void anglesSixteen(const BlockRule& b, BlockSlots& s, unsigned from, unsigned n)
{
    const LirvanGavoCorrections& corr = *b.corr;
    const int* azimuths = corr.azimuth.data();
    const int* elevations = corr.elevation.data();
    // The same condition as in anglesWide, and the two functions have to stay alike in each term
    // and in the order of operations, since which one runs depends on the processor.
    const bool adjusts = b.mirror && b.rows.any && b.column.valid;
    const bool bySensor = b.rows.sensors != nullptr;
    const unsigned step = corr.adjust_step ? corr.adjust_step : 1;
    const __m512i m = _mm512_set1_epi64(std::int64_t(((std::uint64_t(1) << 26) + step - 1) / step));
    const __m512i column = _mm512_set1_epi32(int(b.column.column));
    const __m512 oneLess = _mm512_set1_ps(1.0f - b.column.x), x = _mm512_set1_ps(b.column.x);
    const __m512 divisor = _mm512_set1_ps(b.divisor), units = _mm512_set1_ps(25600.0f);
    const __m512d c = _mm512_set1_pd(double(2 * (std::int64_t(b.A) - b.start + kTurn)));
    const __m512i rawBase = _mm512_set1_epi32(int(b.A) + kTurn);
    const __m512d perDegree = _mm512_set1_pd(25600.0);
    const __m512i none = _mm512_set1_epi32(-1);
    const __m512i laneNumbers = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    constexpr int kEntries = LirvanGavoCorrections::kAdjustEntries;
    constexpr unsigned kGroups = 4;

    const unsigned whole = n / 16;
    for (unsigned g0 = 0; g0 < whole; g0 += kGroups) {
        const unsigned groups = std::min(kGroups, whole - g0);
        __m512i offset[kGroups], elevation[kGroups], at[kGroups];
        __mmask16 valid[kGroups], use[kGroups], slow[kGroups];
        __m512 adjE[kGroups], adjA[kGroups];
        for (unsigned g = 0; g < groups; ++g) {
            const unsigned q = from + 16 * (g0 + g);
            // Unaligned loads are used here, because a start that suits groups of eight needn't
            // lie on a 64-byte boundary.
            const __m512i k = _mm512_loadu_si512(s.k + q);
            valid[g] = _mm512_cmpgt_epi32_mask(k, none);
            const __m512i kc = _mm512_maskz_mov_epi32(valid[g], k);
            const std::int32_t first = s.k[q];
            // All sixteen channels have to follow each other for a plain load; one gap or one
            // empty slot sends the group to the gathers.
            const bool run =
                first >= 0 && _mm512_cmpeq_epi32_mask(k, _mm512_add_epi32(_mm512_set1_epi32(first), laneNumbers)) ==
                                  0xFFFF;
            if (run) {
                offset[g] = _mm512_loadu_si512(azimuths + first);
                elevation[g] = _mm512_loadu_si512(elevations + first);
            } else {
                offset[g] = _mm512_i32gather_epi32(kc, azimuths, 4);
                elevation[g] = _mm512_i32gather_epi32(kc, elevations, 4);
            }
            slow[g] = 0;
            use[g] = 0;
            if (adjusts) {
                __m512i source = kc;
                if (bySensor) {
                    // As anglesWide: the last three sensors' lanes one by one.
                    const __mmask16 near = _mm512_cmpgt_epi32_mask(kc, _mm512_set1_epi32(int(kChannels) - 4));
                    slow[g] = __mmask16(near & valid[g]);
                    source = _mm512_and_si512(
                        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), __mmask16(valid[g] & ~near), kc,
                                                    corr.sensor_index.data(), 1),
                        _mm512_set1_epi32(0xFF));
                }
                at[g] = _mm512_add_epi32(rowsOfSixteen(_mm512_mullo_epi32(source, _mm512_set1_epi32(360)), m), column);
                // The limits are those of anglesWide: up to kEntries - 4 a lane is gathered, the
                // next two places go to the scalar form, and from kEntries - 1 on the sample is 0.
                const __mmask16 inside = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(kEntries - 3), at[g]);
                const __mmask16 edge =
                    __mmask16(~inside & _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(kEntries - 1), at[g]));
                slow[g] = __mmask16(slow[g] | (edge & valid[g]));
                use[g] = __mmask16(inside & valid[g]);
            }
        }
        for (unsigned g = 0; g < groups; ++g) {
            adjE[g] = adjA[g] = _mm512_setzero_ps();
            if (adjusts && b.divides) {
                const __m512 valueE = samplesOfSixteen(corr.elevation_adjust.data(), at[g], use[g], oneLess, x);
                const __m512 valueA = samplesOfSixteen(corr.azimuth_adjust.data(), at[g], use[g], oneLess, x);
                // The elevation is scaled before the division and the azimuth after it, as in the
                // scalar getters; the order has to stay.
                adjE[g] = _mm512_div_ps(_mm512_mul_ps(units, valueE), divisor);
                adjA[g] = _mm512_mul_ps(_mm512_div_ps(valueA, divisor), units);
            }
        }
        for (unsigned g = 0; g < groups; ++g) {
            const unsigned q = from + 16 * (g0 + g);
            __mmask8 slowLanes[2] = {0, 0};
            __m256i azimuthUnits[2], elevationUnits[2];
            __m256 elevationDegrees[2];
            if (b.mirror) {
                const __m512 loop = _mm512_loadu_ps(s.loopOffset + q);
                for (int h = 0; h < 2; ++h) {
                    const __m512d e =
                        _mm512_add_pd(_mm512_cvtepi32_pd(halfOf(elevation[g], h)), _mm512_cvtps_pd(halfOf(adjE[g], h)));
                    const __m512d az = _mm512_add_pd(
                        _mm512_add_pd(_mm512_sub_pd(c, _mm512_cvtepi32_pd(halfOf(offset[g], h))),
                                      _mm512_cvtps_pd(halfOf(adjA[g], h))),
                        _mm512_cvtps_pd(halfOf(loop, h)));
                    azimuthUnits[h] = turnUnitsEight(az, slowLanes[h]);
                    elevationUnits[h] = turnUnitsEight(e, slowLanes[h]);
                    elevationDegrees[h] = _mm512_cvtpd_ps(_mm512_div_pd(e, perDegree));
                }
            } else {
                // offset / 2 rounds towards zero.
                const __m512i half =
                    _mm512_srai_epi32(_mm512_add_epi32(offset[g], _mm512_srli_epi32(offset[g], 31)), 1);
                const __m512i v = _mm512_sub_epi32(rawBase, half);
                const __m512i t = _mm512_set1_epi32(kTurn);
                const __mmask16 negative = _mm512_cmpgt_epi32_mask(_mm512_setzero_si512(), v);
                const __mmask16 past = _mm512_cmpgt_epi32_mask(v, _mm512_set1_epi32(kTurn - 1));
                const __mmask16 far = __mmask16(_mm512_cmpgt_epi32_mask(_mm512_set1_epi32(-kTurn), v) |
                                                _mm512_cmpgt_epi32_mask(v, _mm512_set1_epi32(2 * kTurn - 1)));
                slow[g] = __mmask16(slow[g] | (far & valid[g]));
                // Both masks were taken from v before any change, and no value is both below 0 and
                // past the turn, so each lane moves by one turn at most.
                const __m512i wrapped = _mm512_mask_sub_epi32(_mm512_mask_add_epi32(v, negative, v, t), past,
                                                              _mm512_mask_add_epi32(v, negative, v, t), t);
                for (int h = 0; h < 2; ++h) {
                    const __m512d e = _mm512_cvtepi32_pd(halfOf(elevation[g], h));
                    azimuthUnits[h] = halfOf(wrapped, h);
                    elevationUnits[h] = turnUnitsEight(e, slowLanes[h]);
                    elevationDegrees[h] = _mm512_cvtpd_ps(_mm512_div_pd(e, perDegree));
                }
            }
            _mm512_storeu_si512(s.azimuthUnits + q,
                                _mm512_maskz_mov_epi32(valid[g], _mm512_inserti64x4(
                                                                     _mm512_castsi256_si512(azimuthUnits[0]),
                                                                     azimuthUnits[1], 1)));
            _mm512_storeu_si512(s.elevationUnits + q,
                                _mm512_maskz_mov_epi32(valid[g], _mm512_inserti64x4(
                                                                     _mm512_castsi256_si512(elevationUnits[0]),
                                                                     elevationUnits[1], 1)));
            _mm512_storeu_ps(s.elevation + q,
                             _mm512_insertf32x8(_mm512_castps256_ps512(elevationDegrees[0]), elevationDegrees[1], 1));
            // Puts the marks of the two halves together, the upper eight lanes shifted to bits 8
            // to 15, and drops slots without a channel.
            const unsigned late =
                unsigned(slow[g] | slowLanes[0] | (unsigned(slowLanes[1]) << 8)) & unsigned(valid[g]);
            if (__builtin_expect(late != 0, 0))
                for (int l = 0; l < 16; ++l)
                    if (late & (1u << l))
                        slotAngles<false>(b, s, q + unsigned(l));
        }
    }
    // What is left is fewer than sixteen slots: anglesWide takes a group of eight if there is one
    // and passes the rest on to the scalar form.
    if (16 * whole < n)
        anglesWide(b, s, from + 16 * whole, n - 16 * whole);
}

// entriesWide sixteen slots at a time, a last group of eight as there.
ZELTO_GAVO_AVX512 void entriesSixteen(BlockSlots& s, unsigned from, unsigned n)
{
    const AngleTable& table = AngleTable::instance();
    const __m512 perDegree = _mm512_set1_ps(25600.0f);
    unsigned j = 0;
    for (; j + 16 <= n; j += 16) {
        const unsigned q = from + j;
        const __m512i az = _mm512_loadu_si512(s.azimuthUnits + q);
        const __m512i el = _mm512_loadu_si512(s.elevationUnits + q);
        __m512 sines, cosines;
        // Elevation and azimuth are folded one after the other through the same two registers, so
        // the first pair has to be stored before the second call.
        foldSixteen(table, el, sines, cosines);
        _mm512_storeu_ps(s.sinE + q, sines);
        _mm512_storeu_ps(s.cosE + q, cosines);
        foldSixteen(table, az, sines, cosines);
        _mm512_storeu_ps(s.sinA + q, sines);
        _mm512_storeu_ps(s.cosA + q, cosines);
        _mm512_storeu_ps(s.azimuthCalib + q, _mm512_div_ps(_mm512_cvtepi32_ps(az), perDegree));
    }
    if (j < n)
        entriesWide(s, from + j, n - j);
}
#endif

// Reads the dword at each unit: the byte after a unit's third is the next
// unit's, or past the last block the datagram's tail.
ZELTO_GAVO_AVX2 void placesWide(const std::uint8_t* units, unsigned unitSize, float unitMm, BlockSlots& s,
                                unsigned from, unsigned n)
{
    // The distance of each unit from the first, in bytes: 0, 5, 10 up to 35 for five-byte units.
    // Only the gather uses it.
    const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int(unitSize)));
    const __m256 mm = _mm256_set1_ps(unitMm), thousand = _mm256_set1_ps(1000.0f);
    unsigned j = 0;
    // The distances of three- and four-byte units are loads: bytes 0 to 23
    // hold eight three-byte units' (the gather reads as far), 0 to 31 eight
    // four-byte units.
    const __m256i spread3 = _mm256_setr_epi8(0, 1, -1, -1, 3, 4, -1, -1, 6, 7, -1, -1, 9, 10, -1, -1, 4, 5, -1, -1, 7,
                                             8, -1, -1, 10, 11, -1, -1, 13, 14, -1, -1);
    for (; j + 8 <= n; j += 8) {
        const unsigned q = from + j;
        const std::uint8_t* at = units + std::size_t(unitSize) * j;
        __m256i d;
        if (unitSize == 4) {
            d = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), _mm256_set1_epi32(0xFFFF));
        } else if (unitSize == 3) {
            // The second load starts at byte 8, so unit 4, which begins at byte 12, is found at
            // index 4 of the upper half. The two loads end at byte 24, exactly where the eight
            // units do, so nothing after them is read.
            const __m256i both = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)));
            d = _mm256_shuffle_epi8(both, spread3);
        } else {
            d = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(at), steps, 1),
                                 _mm256_set1_epi32(0xFFFF));
        }
        // All ones where there is a distance. Without the mask, 0 times a negative sine would give
        // -0.0, where slotPlace writes plain 0.
        const __m256 some = _mm256_castsi256_ps(_mm256_xor_si256(_mm256_cmpeq_epi32(d, _mm256_setzero_si256()),
                                                                 _mm256_set1_epi32(-1)));
        // The multiplication comes before the division by 1000, as in slotPlace; a single factor
        // of unitMm / 1000 could round differently.
        const __m256 distance = _mm256_div_ps(_mm256_mul_ps(mm, _mm256_cvtepi32_ps(d)), thousand);
        const __m256 horizontal = _mm256_mul_ps(distance, _mm256_load_ps(s.cosE + q));
        _mm256_store_ps(s.distance + q, _mm256_and_ps(distance, some));
        _mm256_store_ps(s.z + q, _mm256_and_ps(_mm256_mul_ps(distance, _mm256_load_ps(s.sinE + q)), some));
        _mm256_store_ps(s.x + q, _mm256_and_ps(_mm256_mul_ps(_mm256_load_ps(s.sinA + q), horizontal), some));
        _mm256_store_ps(s.y + q, _mm256_and_ps(_mm256_mul_ps(_mm256_load_ps(s.cosA + q), horizontal), some));
    }
    // The last few units are read two bytes at a time, so they never reach beyond their own unit.
    for (; j < n; ++j)
        slotPlace(units + std::size_t(unitSize) * j, unitMm, s, from + j);
}

#if defined(ZELTO_GAVO_WIDE512)
// Eight three-byte units' distances, as placesWide reads them.
ZELTO_GAVO_AVX512 ZELTO_ALWAYS_INLINE inline __m256i distancesOfEight3(const std::uint8_t* p, __m256i spread3)
{
    return _mm256_shuffle_epi8(_mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))),
                               spread3);
}

// placesWide sixteen slots at a time for three- and four-byte units (a
// three-byte group's halves read as there); five-byte units and the slots
// after the last whole group go as there.
ZELTO_GAVO_AVX512 void placesSixteen(const std::uint8_t* units, unsigned unitSize, float unitMm, BlockSlots& s,
                                     unsigned from, unsigned n)
{
    if (unitSize != 3 && unitSize != 4)
        return placesWide(units, unitSize, unitMm, s, from, n);
    const __m512 mm = _mm512_set1_ps(unitMm), thousand = _mm512_set1_ps(1000.0f);
    const __m256i spread3 = _mm256_setr_epi8(0, 1, -1, -1, 3, 4, -1, -1, 6, 7, -1, -1, 9, 10, -1, -1, 4, 5, -1, -1, 7,
                                             8, -1, -1, 10, 11, -1, -1, 13, 14, -1, -1);
    unsigned j = 0;
    for (; j + 16 <= n; j += 16) {
        const unsigned q = from + j;
        const std::uint8_t* at = units + std::size_t(unitSize) * j;
        __m512i d;
        if (unitSize == 4) {
            d = _mm512_and_si512(_mm512_loadu_si512(at), _mm512_set1_epi32(0xFFFF));
        } else {
            // The second half begins 24 bytes on, after eight units of three bytes. Each half
            // reads exactly its 24 bytes, so the group stays within its 48.
            d = _mm512_inserti64x4(_mm512_castsi256_si512(distancesOfEight3(at, spread3)),
                                   distancesOfEight3(at + 24, spread3), 1);
        }
        // A lane counts when its distance isn't 0; the others are stored as plain zeros, as in
        // slotPlace.
        const __mmask16 some = _mm512_test_epi32_mask(d, d);
        const __m512 distance = _mm512_div_ps(_mm512_mul_ps(mm, _mm512_cvtepi32_ps(d)), thousand);
        const __m512 horizontal = _mm512_mul_ps(distance, _mm512_loadu_ps(s.cosE + q));
        _mm512_storeu_ps(s.distance + q, _mm512_maskz_mov_ps(some, distance));
        _mm512_storeu_ps(s.z + q, _mm512_maskz_mov_ps(some, _mm512_mul_ps(distance, _mm512_loadu_ps(s.sinE + q))));
        _mm512_storeu_ps(s.x + q, _mm512_maskz_mov_ps(some, _mm512_mul_ps(_mm512_loadu_ps(s.sinA + q), horizontal)));
        _mm512_storeu_ps(s.y + q, _mm512_maskz_mov_ps(some, _mm512_mul_ps(_mm512_loadu_ps(s.cosA + q), horizontal)));
    }
    if (j < n)
        placesWide(units + std::size_t(unitSize) * j, unitSize, unitMm, s, from + j, n - j);
}
#endif

#if defined(ZELTO_GAVO_WIDE512)
// configuredChannelsSixteen's AVX-512 form.
ZELTO_GAVO_AVX512 void channelsSixteen(const int* row, unsigned n, float off, std::int32_t* k,
                                                 float* offset)
{
    unsigned j = 0;
    for (; j + 16 <= n; j += 16) {
        // Channels 1 to 512 are those whose number less one is below 512
        // as an unsigned number.
        const __m512i less = _mm512_sub_epi32(_mm512_loadu_si512(row + j), _mm512_set1_epi32(1));
        const __mmask16 some = _mm512_cmplt_epu32_mask(less, _mm512_set1_epi32(int(kChannels)));
        _mm512_storeu_si512(k + j, _mm512_mask_mov_epi32(_mm512_set1_epi32(-1), some, less));
        _mm512_storeu_ps(offset + j, _mm512_set1_ps(off));
    }
    for (; j < n; ++j) {
        const int channel = row[j];
        k[j] = channel >= 1 && channel <= int(kChannels) ? channel - 1 : -1;
        offset[j] = off;
    }
}
#endif
#pragma GCC diagnostic pop
#endif

} // namespace

// Says whether the eight-lane forms will run, which takes both a build that contains them and
// simd::wide() at run time.
bool widePasses()
{
#if defined(ZELTO_GAVO_WIDE)
    return simd::wide();
#else
    return false;
#endif
}

// Turns a row of a channel configuration, numbered from 1, into channel indices from 0, with -1
// for none, and gives each slot the same offset. Where the AVX-512 form is compiled in it is
// called without asking the processor, so callers have to test sixteenLanePasses() first.
void configuredChannelsSixteen(const int* row, unsigned n, float off, std::int32_t* k, float* offset)
{
#if defined(ZELTO_GAVO_WIDE512)
    channelsSixteen(row, n, off, k, offset);
#else
    for (unsigned j = 0; j < n; ++j) {
        const int channel = row[j];
        k[j] = channel >= 1 && channel <= int(kChannels) ? channel - 1 : -1;
        offset[j] = off;
    }
#endif
}

std::atomic<bool>& sixteenLanesHeldOff()
{
    // A static inside the function is created at its first use, and safely so when several threads
    // arrive together. Callers get a reference, so they can set the switch as well as read it.
    static std::atomic<bool> off{false};
    return off;
}

bool sixteenLanePasses()
{
#if defined(ZELTO_GAVO_WIDE512)
    // The switch is read anew at each call, so a change takes effect from the next pass on.
    // Relaxed order is enough, because no other data is handed over through it.
    return simd::wide() && simd::processorHasAvx512() && !sixteenLanesHeldOff().load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void blockAngles(const BlockRule& rule, bool v43, BlockSlots& s, unsigned from, unsigned n)
{
#if defined(ZELTO_GAVO_WIDE)
    if (simd::wide()) {
        // The last slots as a whole group of eight, the lanes past them
        // without a channel.
        const unsigned padded = (n + 7) & ~7u;
        // 13 slots are padded to 16, so the last five go through the lanes too. This overwrites k
        // and loopOffset in the slots after the last one, so a caller can't keep data there. If
        // the padded group would pass the arrays' end, n stays and the rest is done slot by slot.
        if (from + padded <= BlockSlots::kStride) {
            for (unsigned q = from + n; q < from + padded; ++q)
                s.k[q] = -1, s.loopOffset[q] = 0.0f;
            n = padded;
        }
        // Tested before the sixteen-lane choice, because anglesSixteen only knows the rules of the
        // later forms.
        if (v43)
            return anglesWide43(rule, s, from, n);
#if defined(ZELTO_GAVO_WIDE512)
        if (sixteenLanePasses())
            return anglesSixteen(rule, s, from, n);
#endif
        return anglesWide(rule, s, from, n);
    }
#endif
    if (v43)
        return anglesNarrow<true>(rule, s, from, n);
    anglesNarrow<false>(rule, s, from, n);
}

// Second pass: fills the sines, cosines and azimuthCalib from the units, which blockAngles has to
// have left within one turn.
void blockEntries(BlockSlots& s, unsigned from, unsigned n)
{
#if defined(ZELTO_GAVO_WIDE)
    if (simd::wide()) {
        const unsigned padded = (n + 7) & ~7u;
        if (from + padded <= BlockSlots::kStride) {
            // The padding slots get units of their own here, so this pass doesn't rely on
            // blockAngles having been called with the same n.
            for (unsigned q = from + n; q < from + padded; ++q)
                s.azimuthUnits[q] = s.elevationUnits[q] = 0;
            n = padded;
        }
#if defined(ZELTO_GAVO_WIDE512)
        if (sixteenLanePasses())
            return entriesSixteen(s, from, n);
#endif
        return entriesWide(s, from, n);
    }
#endif
    const AngleTable& table = AngleTable::instance();
    for (unsigned q = from; q < from + n; ++q)
        slotEntries(table, s, q);
}

// Last pass: reads the distances from the datagram and writes distance, x, y and z, using the
// sines and cosines of blockEntries. units points at the unit of slot from, not of slot 0.
void blockPlaces(const std::uint8_t* units, unsigned unitSize, float unitMm, BlockSlots& s, unsigned from,
                 unsigned n)
{
#if defined(ZELTO_GAVO_WIDE)
    // n isn't rounded up here as in the other two passes. Those pad with slots of their own
    // arrays, while extra slots here would read units from the datagram that don't belong to this
    // run.
    if (simd::wide()) {
#if defined(ZELTO_GAVO_WIDE512)
        if (sixteenLanePasses())
            return placesSixteen(units, unitSize, unitMm, s, from, n);
#endif
        return placesWide(units, unitSize, unitMm, s, from, n);
    }
#endif
    for (unsigned j = 0; j < n; ++j)
        slotPlace(units + std::size_t(unitSize) * j, unitMm, s, from + j);
}

} // namespace LirvanGavo
} // namespace zelto
