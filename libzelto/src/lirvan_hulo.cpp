/*
 * Converts one sensor family's calibration between its binary record and LirvanHuloCorrections,
 * answers angle lookups from it, and reads and writes the matching channel table as
 * comma-separated text. The minor version steers nearly everything: it selects which stored header
 * array supplies the counts, and whether adjust rows are found by channel or through a sensor
 * index. A lookup runs in two steps, adjustColumn for the azimuth and then adjustAt for the
 * channel. Both parsers check their whole input before touching the caller's object, and both
 * writers emit the layout their parser expects.
 */
#include <zelto/lirvan_hulo.h>
#include <zelto/impl/record_bytes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace zelto {

namespace {

// Angles are held as integers with 25600 units to a degree. The default faces each span 60 degrees
// and start 72 degrees apart from 6, so they cover 6 to 66, 78 to 138, and so on up to 294 to 354.
constexpr std::int64_t kDegree = 25600;
constexpr int kFaces = 5;
constexpr std::int64_t kFaceSpan = 60 * kDegree;
constexpr std::int64_t kFacePitch = 72 * kDegree;
constexpr std::int64_t kFirstFace = 6 * kDegree;

// Returns false so that a check can refuse and set its reason in one statement; a null why drops
// the text.
bool refuse(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

using record_bytes::put16;
using record_bytes::put32;
using record_bytes::putBytes;
using record_bytes::Reader;

// The counts a header of minor 6, 7 or 8 names.
struct Counts {
    unsigned m = 0, c = 0, k = 0, frames = 0;
    std::size_t headerSize = 0;
};

// Reads up to h[9], so the caller must have the full header for this minor in hand. Other minors
// give all zeros.
Counts countsOf(unsigned minor, const std::uint8_t* h)
{
    Counts n;
    switch (minor) {
    case 6:
        n = {h[6], loadLE16(h + 4), 0, h[7], 16};
        break;
    case 7:
        n = {h[7], loadLE16(h + 4), h[6], h[8], 17};
        break;
    case 8:
        // This header names no frame count: every window is searched.
        n = {h[9], loadLE16(h + 6), h[8], h[9], 19};
        break;
    default: break;
    }
    return n;
}

// N of a layout; the step is at least 1.
std::size_t adjustLengthOf(unsigned minor, const Counts& n, unsigned step)
{
    // Minor 6 has one adjust row per channel, the later minors one per sensor. Multiplying before
    // dividing matters when the step does not divide 360: three rows at step 7 give 1080 / 7 = 154
    // entries, not 3 * 51 = 153.
    const std::size_t rows = minor == 6 ? n.c : n.k;
    return rows * 360u / step;
}

} // namespace

// Builds a usable default for all three minors, so that the count methods find sensible headers
// whichever minor is selected before a record is loaded.
LirvanHuloCorrections::LirvanHuloCorrections()
{
    const LirvanHuloCorrectionsHeader h;
    std::memcpy(headerV6.data(), h.bytes, headerV6.size());
    // Minor 7 and 8 copies name the same shape with one adjust row.
    const std::uint8_t v7[17] = {0xEE, 0xFF, 1, 7, 0x68, 0x01, 1, 5, 5};
    // The channel count is little-endian, so 0x68, 0x01 is 360. In minor 8 it sits two bytes later
    // than in minor 7, and bytes not listed are zero.
    const std::uint8_t v8[19] = {0xEE, 0xFF, 1, 8, 0, 0, 0x68, 0x01, 1, 5};
    std::memcpy(headerV7.data(), v7, sizeof v7);
    std::memcpy(headerV8.data(), v8, sizeof v8);
    for (int f = 0; f < kFaces; ++f) {
        const std::int64_t start = kFirstFace + f * kFacePitch;
        start_frame[std::size_t(f)] = std::uint32_t(start);
        end_frame[std::size_t(f)] = std::uint32_t(start + kFaceSpan);
    }
    for (int c = 0; c < kChannels; ++c) {
        // The mirror doubles the face's travel: offsetting every channel by
        // one face span centres the view ahead.
        azimuth[std::size_t(c)] = std::int32_t(kFaceSpan);
        // Channel 0 is the highest at +12.5 degrees and the angles fall evenly; the last channel
        // stays one step above -12.5.
        elevation[std::size_t(c)] = std::int32_t(std::lround((12.5 - 25.0 * c / kChannels) * double(kDegree)));
    }
    // Spreads the codes over 0 to 255 with both ends exact. The product comes first because i /
    // (kIntensityCodes - 1) alone would truncate to 0 for every code but the last.
    for (int i = 0; i < kIntensityCodes; ++i)
        intensityMap[std::size_t(i)] = i * 255 / (kIntensityCodes - 1);
}

unsigned LirvanHuloCorrections::mirrorCount() const
{
    switch (minorVersion) {
    case 6: return headerV6[6];
    case 7: return headerV7[7];
    case 8: return headerV8[9];
    default: return 0;
    }
}

unsigned LirvanHuloCorrections::channelCount() const
{
    switch (minorVersion) {
    case 6: return loadLE16(headerV6.data() + 4);
    case 7: return loadLE16(headerV7.data() + 4);
    case 8: return loadLE16(headerV8.data() + 6);
    default: return 0;
    }
}

unsigned LirvanHuloCorrections::sensorCount() const
{
    switch (minorVersion) {
    case 7: return headerV7[6];
    case 8: return headerV8[8];
    default: return 0;
    }
}

int LirvanHuloCorrections::windowCount() const
{
    unsigned frames = 0;
    switch (minorVersion) {
    case 6: frames = headerV6[7]; break;
    case 7: frames = headerV7[8]; break;
    case 8: frames = headerV8[9]; break;
    default: return 0;
    }
    // The smallest of the three limits wins: a header with 5 frames but 4 mirrors gives at most 4.
    // The kWindows bound keeps the count inside the window arrays whatever the header bytes hold.
    return int(std::min({frames, mirrorCount(), unsigned(kWindows)}));
}

std::size_t LirvanHuloCorrections::adjustLength() const
{
    if (adjustStep == 0 || minorVersion < 6 || minorVersion > 8)
        return 0;
    const std::size_t rows = minorVersion == 6 ? channelCount() : sensorCount();
    // One row at step 2 gives 180 entries. The clamp keeps lookups inside the tables even if the
    // header or step was set by other means than parseCorrections.
    return std::min<std::size_t>(rows * 360u / adjustStep, kAdjustEntries);
}

// Finds the pair of table columns around an azimuth and the fraction between them. At step 2, 3
// degrees is 76800 units and a span is 51200, so column is 1, x is 0.5 and next is 2. The result
// depends on the step, so it belongs to this object's tables only.
LirvanHuloCorrections::AdjustColumn LirvanHuloCorrections::adjustColumn(std::uint32_t azimuth) const
{
    AdjustColumn out;
    if (minorVersion < 6 || minorVersion > 8 || adjustStep == 0 || adjustScale == 0)
        return out;
    const unsigned step = adjustStep;
    const unsigned columns = 360u / step;
    if (columns == 0)
        return out;
    const std::uint32_t a = azimuth % std::uint32_t(LirvanHulo::kTurn);
    const unsigned span = step * 25600u;
    // The wrap matters when the step does not divide 360: step 7 has 51 columns covering 357
    // degrees, so an azimuth of 358 falls in column 51, which becomes 0.
    out.column = (a / span) % columns;
    out.x = float(a - span * (a / span)) / 25600.0f / float(step);
    // The last column interpolates towards the row's own first one, a turn on.
    out.next = (out.column + 1) % columns;
    out.valid = true;
    return out;
}

float LirvanHuloCorrections::adjustAt(const std::array<std::int8_t, kAdjustEntries>& t, std::uint16_t channel,
                                      const AdjustColumn& c) const
{
    // adjustColumn sets valid only after finding step and scale nonzero, and the divisions below
    // rely on that.
    if (!c.valid || channel >= kChannels)
        return 0.0f;
    unsigned rowIndex;
    if (minorVersion == 6) {
        if (channel >= channelCount())
            return 0.0f;
        rowIndex = channel;
    } else {
        rowIndex = sensorIndex[channel];
        // An index without a row yields no adjustment instead of a value from beyond the rows in
        // use.
        if (rowIndex >= sensorCount())
            return 0.0f;
    }
    const unsigned columns = 360u / adjustStep;
    // The row start uses the same multiply-then-divide as the table length. At step 7, row 3
    // starts at 154, so rows are not always exactly columns entries apart.
    const std::size_t base = std::size_t(rowIndex) * 360u / adjustStep;
    // For a row within the count this can fail only when adjustLength was clamped to the table
    // size.
    if (base + columns > adjustLength())
        return 0.0f;
    // Table entries are signed bytes in 1/adjustScale degree. An interpolated 50 at scale 100 is
    // half a degree and returns 12800.
    return c.of(t.data() + base) / float(adjustScale) * 25600.0f;
}

// Gathers what a row lookup needs in one object, under the same conditions as adjustColumn. The
// zero-step test has to come before the divider is built from the step.
LirvanHuloCorrections::AdjustRows LirvanHuloCorrections::adjustRows() const
{
    AdjustRows out;
    if (minorVersion < 6 || minorVersion > 8 || adjustStep == 0 || adjustScale == 0 || 360u / adjustStep == 0)
        return out;
    out.perStep = MirrorField::RowDivider(adjustStep);
    out.length = adjustLength();
    out.byChannel = minorVersion == 6;
    out.rows = out.byChannel ? channelCount() : sensorCount();
    out.columns = 360u / adjustStep;
    out.scale = float(adjustScale);
    out.valid = true;
    return out;
}

float LirvanHuloCorrections::getAzimuthAdjust(std::uint16_t channel, std::uint32_t a) const
{
    // The column does not depend on the channel, so code handling many channels at one azimuth can
    // call adjustColumn once and reuse it.
    return azimuthAdjustAt(channel, adjustColumn(a));
}

float LirvanHuloCorrections::getElevationAdjust(std::uint16_t channel, std::uint32_t a) const
{
    return elevationAdjustAt(channel, adjustColumn(a));
}

std::uint32_t LirvanHuloCorrections::getFrameSplitAzimuth() const
{
    switch (minorVersion) {
    case 3:
    // The older start counts in 256 units, a hundredth of a degree: 600 becomes 153600, which is 6
    // degrees.
    case 4: return std::uint32_t(olderStart) * 256u;
    case 5: return start_frame[0] * resolutionByte;
    case 6: return start_frame[0] * adjustScale;
    default: return 0;
    }
}

MirrorField::Windows LirvanHuloCorrections::windows() const
{
    MirrorField::Windows w;
    w.turn = LirvanHulo::kTurn;
    w.count = windowCount();
    // Held in 64 bits so that the products below cannot wrap as a 32-bit multiplication could.
    const std::int64_t r = resolutionByte;
    for (int i = 0; i < kWindows; ++i) {
        w.start[std::size_t(i)] = std::int64_t(start_frame[std::size_t(i)]) * r;
        w.end[std::size_t(i)] = std::int64_t(end_frame[std::size_t(i)]) * r;
    }
    return w;
}

// Scales by the record's own resolution, so a raw 1536000 at 25600 is 60 degrees. A bad channel or
// a zero resolution gives 0.
float LirvanHuloCorrections::azimuthDegrees(int channel) const
{
    if (channel < 0 || channel >= kChannels || resolution == 0)
        return 0.0f;
    return float(azimuth[std::size_t(channel)]) / float(resolution);
}

float LirvanHuloCorrections::elevationDegrees(int channel) const
{
    if (channel < 0 || channel >= kChannels || resolution == 0)
        return 0.0f;
    return float(elevation[std::size_t(channel)]) / float(resolution);
}

namespace LirvanHulo {

// Decodes a record of minor 6, 7 or 8. On refusal out is left as it was; on success it starts as a
// copy of current, so anything the record does not carry keeps its current value.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanHuloCorrections& current,
                      LirvanHuloCorrections& out, std::string* why)
{
    if (!data || size < 4)
        return refuse(why, "shorter than a header");
    if (data[0] != 0xEE || data[1] != 0xFF)
        return refuse(why, "no delimiter");
    const unsigned minor = data[3];
    if (minor < 6 || minor > 8)
        return refuse(why, "unknown version");
    const std::size_t headerSize = minor == 6 ? 16 : minor == 7 ? 17 : 19;
    // The count bytes lie at different places in each header, so the full header must be present
    // before countsOf reads it.
    if (size < headerSize)
        return refuse(why, "shorter than a header");
    const Counts n = countsOf(minor, data);
    if (n.m > unsigned(MirrorField::kMaxFields))
        return refuse(why, "more windows than the record holds");
    if (n.c == 0 || n.c > kMaxChannels)
        return refuse(why, "channel count out of range");
    if (minor != 6 && n.k == 0)
        return refuse(why, "no adjust rows");
    // The step and scale sit after the per-channel tables; their place is
    // known from the counts alone.
    const std::size_t stepAt = headerSize + 2 + 8 * std::size_t(n.m) + (minor == 6 ? 8 : 9) * std::size_t(n.c);
    // The sum covers 2 bytes of resolution, 8 per window and 8 per channel, plus a sensor byte per
    // channel from minor 7. With minor 6, 5 windows and 360 channels the step is at 16 + 2 + 40 +
    // 2880 = 2938, and 3 bytes are needed there for step and scale.
    if (size < stepAt + 3)
        return refuse(why, "shorter than its layout");
    const unsigned step = data[stepAt];
    const unsigned scale = loadLE16(data + stepAt + 1);
    // adjustLengthOf divides by the step, so zero must be refused before the length is computed.
    if (step == 0)
        return refuse(why, "no adjust step");
    if (scale == 0)
        return refuse(why, "no adjust scale");
    const std::size_t length = adjustLengthOf(minor, n, step);
    if (length > std::size_t(LirvanHuloCorrections::kAdjustEntries))
        return refuse(why, "adjust tables longer than the record holds");
    const std::size_t expected = correctionsSize(minor, n.m, n.c, length);
    // The size must match exactly. This is what keeps the unchecked reads further down within the
    // data, and it also refuses trailing bytes.
    if (size != expected)
        return refuse(why, size < expected ? "shorter than its layout" : "longer than its layout");

    // Validate every value before anything is written.
    const std::uint8_t* body = data + headerSize;
    const unsigned resolution = loadLE16(body);
    if (resolution == 0)
        return refuse(why, "no resolution");
    const std::int64_t turn = 360 * std::int64_t(resolution);
    const std::uint8_t* windows = body + 2;
    // Starts and ends are two consecutive blocks, so one loop over 2 * m values covers both. Each
    // must be below a turn in the record's resolution and also below kTurn.
    for (unsigned i = 0; i < 2 * n.m; ++i)
        if (std::int64_t(loadLE32(windows + 4 * i)) >= turn || std::int64_t(loadLE32(windows + 4 * i)) >= kTurn)
            return refuse(why, "window beyond a turn");
    const std::uint8_t* sensors = windows + 8 * n.m;
    // Guarantees that every loaded sensor index names an existing adjust row, as adjustAt expects.
    if (minor != 6)
        for (unsigned i = 0; i < n.c; ++i)
            if (sensors[i] >= n.k)
                return refuse(why, "sensor index without an adjust row");
    const std::uint8_t* angles = sensors + (minor == 6 ? 0 : n.c);
    for (unsigned i = 0; i < 2 * n.c; ++i) {
        const std::int64_t v = loadLE32s(angles + 4 * i);
        // Azimuths and elevations are signed, and exactly one turn either way is accepted. The
        // 64-bit value lets llabs handle the lowest 32-bit number without overflow.
        if (std::llabs(v) > turn || std::llabs(v) > kTurn)
            return refuse(why, "channel angle beyond a turn");
    }

    // Nothing below can refuse, so out is never left half filled. Array entries past the record's
    // counts keep what current held.
    out = current;
    out.majorVersion = data[2];
    out.minorVersion = std::uint8_t(minor);
    switch (minor) {
    case 6: std::memcpy(out.headerV6.data(), data, 16); break;
    case 7: std::memcpy(out.headerV7.data(), data, 17); break;
    default: std::memcpy(out.headerV8.data(), data, 19); break;
    }
    // The reader only moves forward, so these reads must stay in record order, which
    // writeCorrections repeats.
    Reader in{body};
    out.resolution = in.u16();
    for (unsigned i = 0; i < n.m; ++i)
        out.start_frame[i] = in.u32();
    for (unsigned i = 0; i < n.m; ++i)
        out.end_frame[i] = in.u32();
    if (minor != 6)
        in.bytes(out.sensorIndex.data(), n.c);
    for (unsigned i = 0; i < n.c; ++i)
        out.azimuth[i] = std::int32_t(in.u32());
    for (unsigned i = 0; i < n.c; ++i)
        out.elevation[i] = std::int32_t(in.u32());
    out.adjustStep = in.u8();
    out.adjustScale = in.u16();
    in.bytes(out.azimuth_adjust.data(), length);
    in.bytes(out.elevation_adjust.data(), length);
    if (minor == 8)
        out.endByte = in.u8();
    else
        in.bytes(out.signature.data(), out.signature.size());
    out.correctionsLoaded = true;
    return true;
}

// Appends the record to out, or returns false before adding anything. The counts come from the
// stored header, which is written unchanged, so a new shape must be set there as well as in the
// arrays.
bool writeCorrections(const LirvanHuloCorrections& corr, std::vector<std::uint8_t>& out)
{
    const unsigned minor = corr.minorVersion;
    // A zero step is refused here because the table length is found by dividing by it.
    if (minor < 6 || minor > 8 || corr.adjustStep == 0)
        return false;
    const std::uint8_t* h = minor == 6 ? corr.headerV6.data() : minor == 7 ? corr.headerV7.data() : corr.headerV8.data();
    const Counts n = countsOf(minor, h);
    const std::size_t length = adjustLengthOf(minor, n, corr.adjustStep);
    if (n.m > unsigned(MirrorField::kMaxFields) || n.c > kMaxChannels ||
        length > std::size_t(LirvanHuloCorrections::kAdjustEntries))
        return false;
    out.reserve(out.size() + correctionsSize(minor, n.m, n.c, length));
    putBytes(out, h, n.headerSize);
    put16(out, corr.resolution);
    for (unsigned i = 0; i < n.m; ++i)
        put32(out, corr.start_frame[i]);
    for (unsigned i = 0; i < n.m; ++i)
        put32(out, corr.end_frame[i]);
    if (minor != 6)
        putBytes(out, corr.sensorIndex.data(), n.c);
    for (unsigned i = 0; i < n.c; ++i)
        put32(out, std::uint32_t(corr.azimuth[i]));
    for (unsigned i = 0; i < n.c; ++i)
        put32(out, std::uint32_t(corr.elevation[i]));
    out.push_back(corr.adjustStep);
    put16(out, corr.adjustScale);
    putBytes(out, corr.azimuth_adjust.data(), length);
    putBytes(out, corr.elevation_adjust.data(), length);
    if (minor == 8)
        out.push_back(corr.endByte);
    else
        putBytes(out, corr.signature.data(), corr.signature.size());
    return true;
}

namespace {
constexpr int kSpanWindows = 5;
}

// Lists start and end in turn for each window, in hundredths of a degree: the default first face,
// 153600 to 1689600, gives 600 and 6600. Other minors give an empty list.
std::vector<long long> frameSpanWindows(const LirvanHuloCorrections& corr)
{
    std::vector<long long> out;
    if (corr.minorVersion < 6 || corr.minorVersion > 8)
        return out;
    for (int i = 0; i < kSpanWindows; ++i) {
        const std::size_t w = std::size_t(i);
        out.push_back(std::llround(double(float(corr.start_frame[w]) / 256.0f)));
        out.push_back(std::llround(double(float(corr.end_frame[w]) / 256.0f)));
    }
    return out;
}

// Inverse of frameSpanWindows. It checks all ten values before storing one, so a refused list
// changes nothing; entries after the tenth are ignored. Stored values become multiples of 256, so
// a start of 153700 that is read as 600 comes back as 153600.
bool setFrameSpanWindows(LirvanHuloCorrections& corr, const std::vector<long long>& list)
{
    if (corr.minorVersion < 6 || corr.minorVersion > 8 || list.size() < 2 * kSpanWindows)
        return false;
    for (int i = 0; i < 2 * kSpanWindows; ++i)
        if (list[std::size_t(i)] < 0 || list[std::size_t(i)] >= kTurn / 256)
            return false;
    for (int i = 0; i < kSpanWindows; ++i) {
        const std::size_t w = std::size_t(i);
        corr.start_frame[w] = std::uint32_t(list[2 * w]) * 256u;
        corr.end_frame[w] = std::uint32_t(list[2 * w + 1]) * 256u;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Channel configuration

namespace {

constexpr unsigned kMinLoops = 3;
constexpr unsigned kMaxLoops = 16;
constexpr unsigned kMinRows = 354;

std::string trimmed(const std::string& s)
{
    const char* ws = " \t\r\n";
    const std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A decimal integer filling the whole (trimmed) part.
bool toInt(const std::string& part, long& out)
{
    const std::string t = trimmed(part);
    // Needed because strtol would leave end on the terminator of an empty string, and the part
    // would pass as 0.
    if (t.empty())
        return false;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    out = std::strtol(t.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Lines as a text stream reads them: without their line end.
struct Lines {
    const std::string& text;
    std::size_t at = 0;
    bool next(std::string& line)
    {
        if (at >= text.size())
            return false;
        const std::size_t end = text.find('\n', at);
        line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }
};

} // namespace

// Reads a delimiter line, a size line, a heading and then one line per row. The work is done on a
// copy, so out and channels change only on success.
bool parseChannelConfig(const std::string& text, LirvanHuloChannelConfig& out, std::vector<int>& channels,
                        std::string* why)
{
    Lines lines{text};
    std::string line;
    if (!lines.next(line))
        return refuse(why, "channel config file delimiter is wrong");
    const std::vector<std::string> first = MirrorField::commaFields(line);
    const std::string delimiter = trimmed(first[0]);
    if ((delimiter != "EEFF" && delimiter != "eeff") || first.size() < 3)
        return refuse(why, "channel config file delimiter is wrong");
    // Starting from out keeps what this parser does not read, such as trailerText.
    LirvanHuloChannelConfig config = out;
    long v = 0;
    // A version part that is not a number becomes 0 and does not refuse the file; the block count
    // below is treated the same way.
    config.major = std::uint8_t(toInt(first[1], v) ? v : 0);
    config.minor = std::uint8_t(toInt(first[2], v) ? v : 0);

    if (!lines.next(line))
        return refuse(why, "channel config file is wrong1");
    const std::vector<std::string> second = MirrorField::commaFields(line);
    if (second.size() != 4)
        return refuse(why, "channel config file is wrong1");
    long rows = 0, blocks = 0;
    if (!toInt(second[1], rows) || rows < long(kMinRows) || rows > long(kMaxChannels))
        return refuse(why, "channel config file is wrong1");
    config.laserNum = std::uint16_t(rows);
    config.blockNumber = std::uint8_t(toInt(second[3], blocks) ? blocks : 0);

    if (!lines.next(line))
        return refuse(why, "channel config file is wrong2");
    const std::vector<std::string> third = MirrorField::commaFields(line);
    if (trimmed(third[0]) != "Angle1")
        return refuse(why, "channel config file is wrong2");
    // The number of heading fields sets the number of loops, and every row must then have exactly
    // that many.
    const std::size_t loops = third.size();
    if (loops < kMinLoops || loops > kMaxLoops)
        return refuse(why, "channel config file is wrong2");

    // Indexed by loop first and row second, the transpose of the text.
    config.table.assign(loops, std::vector<int>(std::size_t(rows), 0));
    // The set drops repeats and sorts, so channels ends up as an ascending list of distinct
    // numbers.
    std::set<int> list;
    for (long r = 0; r < rows; ++r) {
        if (!lines.next(line))
            return refuse(why, "channel config file format is wrong3");
        const std::vector<std::string> parts = MirrorField::commaFields(line);
        if (parts.size() != loops)
            return refuse(why, "channel config file format is wrong3");
        for (std::size_t k = 0; k < loops; ++k) {
            long c = 0;
            // The first loop must name a channel in every row, while later ones may hold 0. A row
            // of 5,0,7 adds 5 and 7 to the list.
            const long lowest = k == 0 ? 1 : 0;
            if (!toInt(parts[k], c) || c < lowest || c > long(kMaxChannels))
                return refuse(why, "channel config file is wrong4");
            config.table[k][std::size_t(r)] = int(c);
            if (c != 0)
                list.insert(int(c));
        }
    }
    out = std::move(config);
    channels.assign(list.begin(), list.end());
    return true;
}

// Writes the text parseChannelConfig reads, with laserNum deciding the number of rows and the
// table's outer size the number of loops.
std::string writeChannelConfig(const LirvanHuloChannelConfig& config)
{
    std::string s = "EEFF," + std::to_string(config.major) + "," + std::to_string(config.minor) + "\n";
    s += "LaserNum," + std::to_string(config.laserNum) + ",BlockNum," + std::to_string(config.blockNumber) + "\n";
    const std::size_t loops = config.table.size();
    for (std::size_t k = 0; k < loops; ++k)
        s += (k ? ",Angle" : "Angle") + std::to_string(k + 1);
    s += "\n";
    for (std::size_t r = 0; r < config.laserNum; ++r) {
        for (std::size_t k = 0; k < loops; ++k) {
            if (k)
                s += ",";
            // A row the table does not hold (none after a failed import) is 0.
            s += std::to_string(r < config.table[k].size() ? config.table[k][r] : 0);
        }
        s += "\n";
    }
    // The trailer goes out as stored, after the last row's line end.
    s += config.trailerText;
    return s;
}

} // namespace LirvanHulo

} // namespace zelto
