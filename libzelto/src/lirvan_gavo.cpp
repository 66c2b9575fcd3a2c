#include <zelto/lirvan_gavo.h>

#include <zelto/impl/record_bytes.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelto {

namespace LirvanGavo {

namespace {

std::uint64_t options(std::uint8_t flags)
{
    return ((flags & 0x04) ? 17u : 0u) + ((flags & 0x02) ? 22u : 0u) + ((flags & 0x01) ? 4u : 0u) +
           ((flags & 0x08) ? 32u : 0u);
}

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
    l.lasers = lasers ? lasers : loadLE16(data + at);
    l.blocks = data[at + 2];
    l.flags = data[at + 6];
    l.unit = unitOf(l.flags);
    l.blockSize = l.unit * l.lasers + 3;
    const std::uint64_t d = std::uint64_t(l.blocks) * l.blockSize;
    l.tailAt = std::uint32_t(std::min<std::uint64_t>(l.blocksAt + d + gap, 0xFFFFFFFFu));
    l.sequenceAt = l.tailAt + kTailSize;
    l.size = d + fixed + options(l.flags);
}

} // namespace

Layout layoutOf(const std::uint8_t* data, std::uint32_t length)
{
    Layout l;
    if (!data || length < 4)
        return l;
    const std::uint8_t major = data[2], minor = data[3];
    if (major == kMajor) {
        if ((minor == 1 || minor == 3) && length >= 12) {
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
            wide(l, data, 6, minor == 4 ? 0 : minor == 5 ? 256 : 318, 4, 53);
        } else if ((minor == 8 || minor == 10) && length >= 17) {
            l.form = minor == 8 ? k48 : k410;
            wide(l, data, 10, 0, 4, 65);
        }
    } else if (major == kMajor18 && length >= 17) {
        l.form = minor == 18 ? k18 : (minor == 27 || minor == 44) ? k27 : k24;
        wide(l, data, 10, 0, (minor == 27 || minor == 44) ? 4 : 0, 57);
    }
    return l;
}

int check(const std::uint8_t* data, std::uint32_t length, Layout* layout)
{
    if (!data || length < 2 || data[0] != 0xEE || data[1] != 0xFF)
        return kBadDelimiter;
    if (length > kMaxDatagram)
        return kRejected;
    const Layout l = layoutOf(data, length);
    if (l.form == kNone || l.size != length)
        return kRejected;
    for (unsigned b = 0; b < l.blocks; ++b)
        if (loadLE16(data + l.blocksAt + std::size_t(b) * l.blockSize) >= kTurn41)
            return kRejected;
    if (layout)
        *layout = l;
    return kData;
}

int checkDatagram(const std::uint8_t* data, std::uint32_t length, std::uint32_t& skip, Layout* layout)
{
    skip = 0;
    if (data && length > kPrefixSize && data[0] == kPrefixByte) {
        Layout l;
        const int inner = check(data + kPrefixSize, length - kPrefixSize, &l);
        if (inner != kData)
            return inner == kBadDelimiter ? kRejected : inner;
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
    return (l.form != k41 && l.form != k43) || l.lasers > LirvanFenn::kMaxLasers;
}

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

std::size_t trailingSize(unsigned minor)
{
    return minor == 6 || minor == 7 ? 32 : minor == 8 ? 1 : 8;
}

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
    return const_cast<std::uint8_t*>(headerSlot(static_cast<const LirvanGavoCorrections&>(c), minor));
}


} // namespace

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
    if (minor >= 7 && n.s == 0)
        return refuse(why, "no sensors"), false;
    const std::uint16_t angleDivisor = loadLE16(data + hs);
    if (angleDivisor == 0)
        return refuse(why, "angle divisor 0"), false;
    const std::size_t windowsAt = hs + 2;
    const std::size_t sensorsAt = windowsAt + 8 * std::size_t(n.m);
    const std::size_t anglesAt = sensorsAt + (minor >= 7 ? n.c : 0);
    const std::size_t stepAt = anglesAt + 8 * std::size_t(n.c);
    if (size < stepAt + 3)
        return refuse(why, "shorter than its layout"), false;
    const unsigned step = data[stepAt];
    const std::uint16_t adjustDivisor = loadLE16(data + stepAt + 1);
    if (step == 0)
        return refuse(why, "adjust step 0"), false;
    if (adjustDivisor == 0)
        return refuse(why, "adjust divisor 0"), false;
    const std::size_t a = std::size_t(minor == 6 ? n.c : n.s) * 360u / step;
    if (a > std::size_t(LirvanGavoCorrections::kAdjustEntries))
        return refuse(why, "adjust tables too large"), false;
    const std::size_t expected = stepAt + 3 + 2 * a + trailingSize(minor);
    if (size != expected)
        return refuse(why, size < expected ? "shorter than its layout" : "longer than its layout"), false;
    const std::int64_t r = current.header.resolution();
    for (unsigned i = 0; i < 2 * n.m; ++i) {
        const std::int64_t w = std::int64_t(loadLE32s(data + windowsAt + 4 * i)) * r;
        if (w < 0 || w >= kTurn)
            return refuse(why, "window beyond a turn"), false;
    }
    if (minor >= 7)
        for (unsigned i = 0; i < n.c; ++i)
            if (data[sensorsAt + i] >= n.s)
                return refuse(why, "sensor index out of range"), false;
    for (unsigned i = 0; i < 2 * n.c; ++i)
        if (std::llabs(std::int64_t(loadLE32s(data + anglesAt + 4 * i))) > kTurn)
            return refuse(why, "channel angle beyond a turn"), false;

    out = current;
    std::memcpy(headerSlot(out, minor), data, hs);
    out.version[0] = data[2];
    out.version[1] = data[3];
    out.angle_divisor = angleDivisor;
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
    const std::uint8_t* trailer = data + stepAt + 3 + 2 * a;
    if (minor <= 7)
        std::memcpy(out.digest.data(), trailer, 32);
    else
        std::memcpy(out.trailing.data(), trailer, trailingSize(minor));
    out.loaded = true;
    return true;
}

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

std::vector<long long> frameSpanWindows(const LirvanGavoCorrections& corr)
{
    std::vector<long long> out;
    if (!spanMinor(corr.minor()))
        return out;
    for (int i = 0; i < kSpanWindows; ++i) {
        out.push_back(std::llround(double(std::uint32_t(corr.start_frame[std::size_t(i)])) / 256.0));
        out.push_back(std::llround(double(std::uint32_t(corr.end_frame[std::size_t(i)])) / 256.0));
    }
    return out;
}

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
    const char* s = field.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s == '\0')
        return false;
    char* end = nullptr;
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

long numberOrZero(const std::string& field)
{
    long v = 0;
    return integerField(field, v) ? v : 0;
}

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
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
};

} // namespace

bool parseChannelConfig(const std::string& text, LirvanGavoChannelConfig& out, std::vector<int>& channels,
                        std::string* why)
{
    using Config = LirvanGavoChannelConfig;
    Lines lines{text};
    Config cfg;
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
    cfg.loops.assign(names.size(), std::vector<int>(std::size_t(lasers), 0));
    std::vector<int> list;
    for (long r = 0; r < lasers; ++r) {
        const std::vector<std::string> row = MirrorField::commaFields(lines.next());
        if (row.size() != names.size())
            return refuse(why, "channel config file format is wrong3"), false;
        for (std::size_t j = 0; j < row.size(); ++j) {
            long v = 0;
            const bool number = integerField(row[j], v);
            if (!number || v < (j == 0 ? 1 : 0) || v > long(kChannels))
                return refuse(why, "channel config file is wrong4"), false;
            cfg.loops[j][std::size_t(r)] = int(v);
            if (v != 0)
                list.push_back(int(v));
        }
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    out = std::move(cfg);
    channels = std::move(list);
    return true;
}

bool writeChannelConfig(const LirvanGavoChannelConfig& config, std::string& out)
{
    if (config.loops.empty())
        return false;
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
        std::snprintf(line, sizeof line, "%d,%.9g\n", i + 1, double(firetimes.firetime[std::size_t(i)]));
        out += line;
    }
    return out;
}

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
        if (channel < 1)
            continue;
        if (channel > long(LirvanGavoFiretimes::kChannels))
            return refuse(why, "Invalid input file! -- idx error"), false;
        const char* s = fields[1].c_str();
        char* end = nullptr;
        const double value = std::strtod(s, &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\r'))
            ++end;
        if (end == s || *end != '\0' || !std::isfinite(value) || std::fabs(value) > 1e5)
            return refuse(why, "Invalid input file!"), false;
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
        const int hundredths = 1280 - 5 * c;
        azimuth[std::size_t(c)] = Faces::kSpan * 256;
        elevation[std::size_t(c)] = hundredths * 256;
        if (c < kChannels16)
            std::tie(azimuth16[std::size_t(c)], elevation16[std::size_t(c)]) =
                std::make_pair(std::int16_t(Faces::kSpan), std::int16_t(hundredths));
    }
    for (int i = 0; i < kIntensityMapSize; ++i)
        intensityMap[std::size_t(i)] = (i * 255 + 31) / 63;
}

int LirvanGavoCorrections::getFrameSplitAzimuth() const
{
    switch (minor()) {
    case 3:
    case 4: return int(start16[0]) * 256;
    case 5: return int(std::int64_t(start_frame[0]) * header.resolution());
    case 6: return int(std::int64_t(start_frame[0]) * adjust_divisor);
    default: return 0;
    }
}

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
    const std::int64_t r = header.resolution();
    for (int i = 0; i < kWindows; ++i) {
        w.start[std::size_t(i)] = std::int64_t(start_frame[std::size_t(i)]) * r;
        w.end[std::size_t(i)] = std::int64_t(end_frame[std::size_t(i)]) * r;
    }
    return w;
}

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
float scaled(float value, std::uint16_t divisor)
{
    return divisor ? value / float(divisor) * 25600.0f : 0.0f;
}
} // namespace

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
    return 25600.0f *
           sample(elevation_adjust, std::size_t(channel) * 360 / adjust_step, adjustColumn(a)) / float(adjust_divisor);
}
float LirvanGavoCorrections::getAzimuthAdjustV7(std::uint16_t channel, std::uint32_t a) const
{
    if (adjust_step == 0 || channel >= kChannels)
        return 0.0f;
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
