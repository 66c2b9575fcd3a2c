/*
 * Reads vertices with x, y, z and an optional intensity from PLY data, either ASCII or binary of
 * both byte orders. open() loads a file into the reader's own buffer and openBytes() uses the
 * caller's bytes; both end in start(), which parses the header, locates the wanted properties and
 * moves pos_ past the elements before the vertices. read() then hands out vertices in batches, by
 * a fixed stride where the layout allows it and value by value otherwise. The first failure is
 * kept in fault_ and stops all further reading until the next open.
 */
#include <zelto/endian.h>
#include <zelto/ply.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace zelto::ply {

namespace {

// A header longer than this is no point file worth reading.
constexpr std::size_t kMaxHeaderBytes = std::size_t(1) << 20;

// Accepts both the C-like names and the sized ones. An unknown name gives None, which parseHeader
// turns into an error, so the body readers do not meet a property of size zero.
Scalar scalarOf(std::string_view t)
{
    struct Name {
        const char* name;
        Scalar type;
    };
    static const Name names[] = {
        {"char", Scalar::Int8},     {"int8", Scalar::Int8},       {"uchar", Scalar::UInt8},
        {"uint8", Scalar::UInt8},   {"short", Scalar::Int16},     {"int16", Scalar::Int16},
        {"ushort", Scalar::UInt16}, {"uint16", Scalar::UInt16},   {"int", Scalar::Int32},
        {"int32", Scalar::Int32},   {"uint", Scalar::UInt32},     {"uint32", Scalar::UInt32},
        {"float", Scalar::Float32}, {"float32", Scalar::Float32}, {"double", Scalar::Float64},
        {"float64", Scalar::Float64},
    };
    for (const Name& n : names)
        if (t == n.name)
            return n.type;
    return Scalar::None;
}

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The words of one header line.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(std::uint8_t(line[i])))
            ++i;
        const std::size_t b = i;
        while (i < line.size() && !isSpace(std::uint8_t(line[i])))
            ++i;
        if (i > b)
            out.push_back(line.substr(b, i - b));
    }
    return out;
}

// Every type here fits a double exactly, 32-bit integers included, so one return type serves them
// all. The caller must have checked that scalarSize(t) bytes are left at p.
double load(Scalar t, const std::uint8_t* p, bool big)
{
    switch (t) {
    case Scalar::Int8:
        return double(std::int8_t(p[0]));
    case Scalar::UInt8:
        return double(p[0]);
    case Scalar::Int16:
        return double(big ? loadBE16s(p) : loadLE16s(p));
    case Scalar::UInt16:
        return double(big ? loadBE16(p) : loadLE16(p));
    case Scalar::Int32:
        return double(big ? loadBE32s(p) : loadLE32s(p));
    case Scalar::UInt32:
        return double(big ? loadBE32(p) : loadLE32(p));
    case Scalar::Float32:
        return double(big ? loadBEf32(p) : loadLEf32(p));
    case Scalar::Float64:
        return big ? loadBEf64(p) : loadLEf64(p);
    case Scalar::None:
        break;
    }
    return 0.0;
}

// A double beyond a float's range becomes the infinity of its sign.
float toFloat(double v)
{
    // The largest finite float, as a double. Casting a value beyond the float range is undefined
    // in C++, hence the tests before the cast; NaN fails both of them and stays NaN.
    constexpr double kMax = 3.4028234663852886e38;
    if (v > kMax)
        return HUGE_VALF;
    if (v < -kMax)
        return -HUGE_VALF;
    return float(v);
}

// Rounds and clamps but does not scale: 12.5 becomes 13, 0.4 becomes 0 and 70000 becomes 65535.
std::uint16_t toIntensity(double v)
{
    if (!(v > 0.0)) // also NaN
        return 0;
    if (v >= 65535.0)
        return 65535;
    return std::uint16_t(std::lround(v));
}

// A list's count as the file gives it; false when it is no count.
bool toCount(double v, std::uint64_t& count)
{
    // The negated comparison also turns away NaN. The upper bound is the largest uint32 value, so
    // an infinity from an ASCII body fails too, as does a fraction such as 2.5.
    if (!(v >= 0.0) || v > 4294967295.0 || v != std::floor(v))
        return false;
    count = std::uint64_t(v);
    return true;
}

} // namespace

// The result is used as a divisor when bodies are checked against the bytes left, so a new Scalar
// value needs its size here.
unsigned scalarSize(Scalar s)
{
    switch (s) {
    case Scalar::Int8:
    case Scalar::UInt8:
        return 1;
    case Scalar::Int16:
    case Scalar::UInt16:
        return 2;
    case Scalar::Int32:
    case Scalar::UInt32:
    case Scalar::Float32:
        return 4;
    case Scalar::Float64:
        return 8;
    case Scalar::None:
        break;
    }
    return 0;
}

// Returns an empty string on success, otherwise the reason. The names are copied into out, so the
// Header does not depend on data afterwards; on failure out may be partly filled.
std::string parseHeader(const std::uint8_t* data, std::size_t size, Header& out)
{
    out = Header{};
    const std::size_t limit = std::min(size, kMaxHeaderBytes);
    std::size_t pos = 0;
    bool first = true, formatSeen = false;
    while (true) {
        std::size_t end = pos;
        while (end < limit && data[end] != '\n')
            ++end;
        // A line counts only if its newline lies within the limit, so a header cut off in its last
        // line is an error even if that line reads end_header.
        if (end >= limit)
            return size > kMaxHeaderBytes ? "the header does not end within 1 MiB" : "the header does not end";
        std::string_view line(reinterpret_cast<const char*>(data + pos), end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = end + 1;
        const std::vector<std::string_view> w = words(line);
        if (first) {
            if (w.size() != 1 || w[0] != "ply")
                return "not a PLY file";
            first = false;
            continue;
        }
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info")
            continue;
        if (w[0] == "end_header") {
            if (!formatSeen)
                return "the header gives no format";
            // The body starts right after the newline of end_header. A binary body may begin with
            // a byte that looks like white space, so nothing more is skipped.
            out.bodyOffset = pos;
            return {};
        }
        if (w[0] == "format") {
            if (w.size() != 3 || w[2] != "1.0")
                return "unknown format line";
            if (w[1] == "ascii")
                out.format = Format::Ascii;
            else if (w[1] == "binary_little_endian")
                out.format = Format::BinaryLittleEndian;
            else if (w[1] == "binary_big_endian")
                out.format = Format::BinaryBigEndian;
            else
                return "unknown format";
            formatSeen = true;
        } else if (w[0] == "element") {
            if (w.size() != 3)
                return "bad element line";
            Element e;
            e.name = std::string(w[1]);
            const auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), e.count);
            // The number must fill the whole word: 12x is refused, and so is a count too large for
            // its type.
            if (r.ec != std::errc() || r.ptr != w[2].data() + w[2].size())
                return "bad element count";
            out.elements.push_back(std::move(e));
        } else if (w[0] == "property") {
            if (out.elements.empty())
                return "a property before any element";
            Property p;
            if (w.size() == 5 && w[1] == "list") {
                p.countType = scalarOf(w[2]);
                p.type = scalarOf(w[3]);
                p.name = std::string(w[4]);
                // A list counts with an integer.
                if (p.countType == Scalar::None || p.countType == Scalar::Float32 ||
                    p.countType == Scalar::Float64)
                    return "bad list count type";
            } else if (w.size() == 3) {
                p.type = scalarOf(w[1]);
                p.name = std::string(w[2]);
            } else {
                return "bad property line";
            }
            if (p.type == Scalar::None)
                return "unknown property type";
            // A property belongs to the latest element line, and the order of the lines is the
            // order of the values in the body.
            out.elements.back().properties.push_back(std::move(p));
        } else {
            return "unknown header line";
        }
    }
}

Reader::Reader() = default;
Reader::~Reader() = default;

// Keeps the first reason, since later failures tend to follow from it. The constant false lets
// callers return the result directly.
bool Reader::fail(std::string why)
{
    if (fault_.empty())
        fault_ = std::move(why);
    return false;
}

bool Reader::open(const std::string& path)
{
    // The results of an earlier open are dropped before anything can fail, so a failed open leaves
    // no vertices to read.
    data_ = nullptr;
    size_ = 0;
    fault_.clear();
    announced_ = done_ = 0;
    vertex_ = nullptr;
    partial_ = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot be opened: " + std::string(std::strerror(errno)));
    // The check is made on the open descriptor, so it concerns the very file that is read below.
    // Directories and devices are turned away because their size says nothing about their content.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("is no regular file");
    }
    const std::uint64_t want = std::uint64_t(std::max<off_t>(st.st_size, 0));
    const std::size_t bytes = std::size_t(std::min<std::uint64_t>(want, kMaxFileBytes));
    // The buffer only grows and is used again by later opens. If the allocation fails, capacity_
    // becomes 0 to match the empty pointer.
    if (bytes > capacity_) {
        buffer_.reset(new (std::nothrow) std::uint8_t[bytes]);
        capacity_ = buffer_ ? bytes : 0;
        if (!buffer_) {
            ::close(fd);
            return fail("too large to read");
        }
    }
    // The file may shrink while it is read: what arrived is what there is.
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(fd, buffer_.get() + got, bytes - got);
        // A read interrupted by a signal is tried again; any other error ends the loop like the
        // end of the file does.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    partial_ = want > kMaxFileBytes;
    data_ = buffer_.get();
    size_ = got;
    return start();
}

// The bytes are not copied: they must stay valid and unchanged until the last read(). A null
// pointer counts as empty data and fails in the header.
bool Reader::openBytes(const std::uint8_t* data, std::size_t size)
{
    fault_.clear();
    announced_ = done_ = 0;
    vertex_ = nullptr;
    partial_ = false;
    data_ = data;
    size_ = data ? size : 0;
    return start();
}

bool Reader::start()
{
    const std::string why = parseHeader(data_, size_, header_);
    if (!why.empty())
        return fail(why);
    pos_ = header_.bodyOffset;
    for (const Element& e : header_.elements)
        if (e.name == "vertex") {
            // Points into header_.elements, so header_ must not be changed while vertices are
            // read. Of several elements with this name the first one counts.
            vertex_ = &e;
            break;
        }
    if (!vertex_)
        return fail("holds no vertex element");
    x_ = y_ = z_ = intensity_ = Field{};
    bool lists = false;
    std::size_t offset = 0;
    for (std::size_t k = 0; k < vertex_->properties.size(); ++k) {
        const Property& p = vertex_->properties[k];
        lists = lists || p.isList();
        Field f{p.type, offset, int(k)};
        // A list cannot serve as a coordinate or intensity, whatever its name. Where a name occurs
        // twice, the index test keeps the first property.
        if (!p.isList()) {
            if (p.name == "x" && x_.index < 0)
                x_ = f;
            else if (p.name == "y" && y_.index < 0)
                y_ = f;
            else if (p.name == "z" && z_.index < 0)
                z_ = f;
            else if (p.name == "intensity" && intensity_.index < 0)
                intensity_ = f;
        }
        // Floats x, y, z and a uchar intensity get the offsets 0, 4, 8 and 12, and a stride of 13.
        // With a list among the properties these offsets mean nothing, but then the stride is 0
        // and they are not used.
        offset += scalarSize(p.type);
    }
    if (x_.index < 0 || y_.index < 0 || z_.index < 0)
        return fail("its vertices have no x, y and z");
    // Zero is the mark for read() to walk value by value. A real stride cannot be zero, because x,
    // y and z were found and take at least a byte each.
    stride_ = lists || header_.format == Format::Ascii ? 0 : offset;
    values_.assign(vertex_->properties.size(), 0.0);
    for (const Element& e : header_.elements) {
        // Compares addresses, not names, to stop at the very element chosen above. Elements after
        // it are not looked at.
        if (&e == vertex_)
            break;
        if (!(header_.format == Format::Ascii ? skipAsciiElement(e) : skipBinaryElement(e)))
            return false;
    }
    // Set only once everything before the vertices was skipped, so a failed start announces none.
    announced_ = vertex_->count;
    return true;
}

bool Reader::skipBinaryElement(const Element& e)
{
    const bool big = header_.format == Format::BinaryBigEndian;
    std::size_t fixed = 0;
    bool lists = false;
    for (const Property& p : e.properties) {
        lists = lists || p.isList();
        fixed += p.isList() ? 0 : scalarSize(p.type);
    }
    const std::size_t left = size_ - pos_;
    if (!lists) {
        // Dividing the bytes left avoids the overflow that count times size could give with a huge
        // count. With 100 bytes left and 12 per instance, 8 instances pass and 9 fail. An element
        // without properties takes no bytes, whatever its count.
        if (fixed != 0 && e.count > left / fixed)
            return fail("ends inside the element \"" + e.name + "\"");
        pos_ += std::size_t(e.count) * fixed;
        return true;
    }
    // Each instance takes at least its lists' counts: the walk ends with the bytes.
    for (std::uint64_t i = 0; i < e.count; ++i)
        for (const Property& p : e.properties) {
            const std::size_t cs = scalarSize(p.isList() ? p.countType : p.type);
            if (size_ - pos_ < cs)
                return fail("ends inside the element \"" + e.name + "\"");
            if (!p.isList()) {
                pos_ += cs;
                continue;
            }
            std::uint64_t n = 0;
            if (!toCount(load(p.countType, data_ + pos_, big), n))
                return fail("a bad list count in the element \"" + e.name + "\"");
            pos_ += cs;
            const std::size_t is = scalarSize(p.type);
            // The item size is not zero, as parseHeader refuses unknown types. The division keeps
            // a huge count from wrapping the product and moving pos_ backwards.
            if (n > (size_ - pos_) / is)
                return fail("ends inside the element \"" + e.name + "\"");
            pos_ += std::size_t(n) * is;
        }
    return true;
}

namespace {

// The next whitespace-separated word of an ASCII body at pos; empty at the end.
std::string_view nextWord(const std::uint8_t* data, std::size_t size, std::size_t& pos)
{
    while (pos < size && isSpace(data[pos]))
        ++pos;
    const std::size_t b = pos;
    while (pos < size && !isSpace(data[pos]))
        ++pos;
    return std::string_view(reinterpret_cast<const char*>(data + b), pos - b);
}

bool parseNumber(std::string_view w, double& v)
{
    // std::from_chars does not accept a leading plus sign, though it does accept a minus.
    if (!w.empty() && w.front() == '+')
        w.remove_prefix(1);
    if (w.empty())
        return false;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // Out of range reads as the infinity it is closest to.
    if (r.ec == std::errc::result_out_of_range && r.ptr == w.data() + w.size()) {
        v = w.front() == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

} // namespace

bool Reader::skipAsciiElement(const Element& e)
{
    // Without properties there is nothing to consume, and the loop below would only count up to a
    // number taken from the header.
    if (e.properties.empty())
        return true;
    for (std::uint64_t i = 0; i < e.count; ++i)
        for (const Property& p : e.properties) {
            double v = 0;
            // Values are taken word by word and line breaks are mere white space, so an instance
            // may span lines. Each value needs a word of its own, so a huge count ends with the
            // data.
            if (!parseNumber(nextWord(data_, size_, pos_), v))
                return fail(pos_ >= size_ ? "ends inside the element \"" + e.name + "\""
                                          : "a bad value in the element \"" + e.name + "\"");
            if (!p.isList())
                continue;
            std::uint64_t n = 0;
            if (!toCount(v, n))
                return fail("a bad list count in the element \"" + e.name + "\"");
            for (std::uint64_t k = 0; k < n; ++k)
                if (!parseNumber(nextWord(data_, size_, pos_), v))
                    return fail(pos_ >= size_ ? "ends inside the element \"" + e.name + "\""
                                              : "a bad value in the element \"" + e.name + "\"");
        }
    return true;
}

// Returns how many vertices were stored, which may be fewer than asked for. Those stored before a
// failure are good, so the caller should use them and then look at the fault.
std::size_t Reader::read(Vertex* out, std::size_t n)
{
    if (!vertex_ || !fault_.empty() || done_ >= announced_)
        return 0;
    n = std::size_t(std::min<std::uint64_t>(n, announced_ - done_));
    const std::size_t got = stride_ ? readBinaryFixed(out, n) : readWalking(out, n);
    done_ += got;
    // With 200 of 5000 vertices left and data for 150, the batch returns 150 and the fault says
    // that it ends after 4950 of 5000. A fault already set by readWalking is more exact and stays.
    if (got < n && fault_.empty())
        fail("ends after " + std::to_string(done_) + " of " + std::to_string(announced_) + " vertices");
    // Runs once at most, since a set fault makes later calls return at the top. It tells the user
    // that the data may have ended because of the size limit and not in the file itself.
    if (partial_ && !fault_.empty())
        fault_ += " (read up to 1 GiB)";
    return got;
}

std::size_t Reader::readBinaryFixed(Vertex* out, std::size_t n)
{
    const bool big = header_.format == Format::BinaryBigEndian;
    // Takes whole vertices only; a partial one at the end is left, and read() reports the
    // shortfall. This one check covers every load in the loop.
    n = std::min(n, (size_ - pos_) / stride_);
    const std::uint8_t* p = data_ + pos_;
    // The common layout: float coordinates of the machine's byte order.
    const bool plain = !big && x_.type == Scalar::Float32 && y_.type == Scalar::Float32 && z_.type == Scalar::Float32;
    for (std::size_t i = 0; i < n; ++i, p += stride_) {
        Vertex& v = out[i];
        if (plain) {
            v.x = loadLEf32(p + x_.offset);
            v.y = loadLEf32(p + y_.offset);
            v.z = loadLEf32(p + z_.offset);
        } else {
            v.x = toFloat(load(x_.type, p + x_.offset, big));
            v.y = toFloat(load(y_.type, p + y_.offset, big));
            v.z = toFloat(load(z_.type, p + z_.offset, big));
        }
        // An 8-bit value is within range as it is and skips the conversion; other types are
        // rounded and clamped. Without an intensity property the value is 0.
        v.intensity = intensity_.type == Scalar::UInt8 ? p[intensity_.offset]
                      : intensity_.index >= 0          ? toIntensity(load(intensity_.type, p + intensity_.offset, big))
                                                       : std::uint16_t(0);
    }
    pos_ += n * stride_;
    return n;
}

// Handles ASCII bodies and binary ones with lists, where a vertex's size is known only after
// walking it. Returning i drops the vertex in progress: its values were gathered in values_ and
// out[i] was not touched.
std::size_t Reader::readWalking(Vertex* out, std::size_t n)
{
    const bool ascii = header_.format == Format::Ascii;
    const bool big = header_.format == Format::BinaryBigEndian;
    const std::vector<Property>& props = vertex_->properties;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < props.size(); ++k) {
            const Property& p = props[k];
            double v = 0;
            const Scalar first = p.isList() ? p.countType : p.type;
            if (ascii) {
                if (!parseNumber(nextWord(data_, size_, pos_), v)) {
                    // Only a bad word with more data behind it is named here; when the data ran
                    // out, the short count lets read() report it. The vertex number counts from
                    // zero over all batches.
                    if (pos_ < size_)
                        fail("a bad value in vertex " + std::to_string(done_ + i));
                    return i;
                }
            } else {
                const std::size_t s = scalarSize(first);
                if (size_ - pos_ < s)
                    return i;
                v = load(first, data_ + pos_, big);
                pos_ += s;
            }
            // For a list this holds its count, which no field refers to; storing it keeps values_
            // indexed like the properties.
            values_[k] = v;
            if (!p.isList())
                continue;
            std::uint64_t count = 0;
            if (!toCount(v, count)) {
                fail("a bad list count in vertex " + std::to_string(done_ + i));
                return i;
            }
            if (ascii) {
                // The items are parsed just to get past them, since their width in the text is not
                // known beforehand.
                for (std::uint64_t c = 0; c < count; ++c)
                    if (!parseNumber(nextWord(data_, size_, pos_), v)) {
                        if (pos_ < size_)
                            fail("a bad value in vertex " + std::to_string(done_ + i));
                        return i;
                    }
            } else {
                const std::size_t s = scalarSize(p.type);
                if (count > (size_ - pos_) / s)
                    return i;
                pos_ += std::size_t(count) * s;
            }
        }
        // Written only after the last property was read, because x, y, z and intensity may stand
        // in any order and a later property may still fail.
        Vertex& o = out[i];
        o.x = toFloat(values_[std::size_t(x_.index)]);
        o.y = toFloat(values_[std::size_t(y_.index)]);
        o.z = toFloat(values_[std::size_t(z_.index)]);
        o.intensity = intensity_.index >= 0 ? toIntensity(values_[std::size_t(intensity_.index)]) : 0;
    }
    return n;
}

} // namespace zelto::ply
