/*
 * Builds complete PLY files in memory from a Shape and a list of Points. plyBytes writes the
 * header as text, then passes each face and vertex value through a Body, which encodes it as ASCII
 * or as binary in either byte order. The header's property order and the body's value order are
 * written by separate code that follows the same Shape flags, so a change to one needs the same
 * change in the other. writeFile puts finished bytes on disk.
 */
#pragma once
// PLY files the tests write: any format, coordinate and intensity type,
// with faces before or after the vertices and list properties inside them.

#include <zelto/endian.h>
#include <zelto/ply.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::ply::testing {

struct Shape {
    Format format = Format::BinaryLittleEndian;
    Scalar coordinate = Scalar::Float32;
    Scalar intensity = Scalar::UInt8; // None: no intensity
    bool facesBefore = false;         // a "face" element ahead of the vertices
    bool facesAfter = false;
    bool listInVertex = false;         // a list property between y and z
    bool extraScalar = false;          // an unused "confidence" ushort first
};

// Values stay doubles until Body::value narrows them to the scalar type the Shape asks for.
struct Point {
    double x, y, z, intensity;
};

// None has no PLY name and yields "?", so plyBytes tests for it before it declares an intensity
// property.
inline const char* typeName(Scalar s)
{
    switch (s) {
    case Scalar::Int8: return "char";
    case Scalar::UInt8: return "uchar";
    case Scalar::Int16: return "short";
    case Scalar::UInt16: return "ushort";
    case Scalar::Int32: return "int";
    case Scalar::UInt32: return "uint";
    case Scalar::Float32: return "float";
    case Scalar::Float64: return "double";
    case Scalar::None: break;
    }
    return "?";
}

// Collects the data that follows the header. Call endLine after the last value of each element: in
// ASCII it ends the row, in binary it adds no bytes.
class Body {
public:
    explicit Body(Format f) : format_(f) {}
    void value(Scalar t, double v)
    {
        if (format_ == Format::Ascii) {
            std::ostringstream s;
            s.precision(17);
            // Seventeen significant digits are enough to read a double back exactly. Integer types
            // drop the fraction first, so 12.6 would be written as 12.
            if (t == Scalar::Float32 || t == Scalar::Float64)
                s << v;
            else
                s << (long long)v;
            text_ += (atLineStart_ ? "" : " ") + s.str();
            atLineStart_ = false;
            return;
        }
        const bool big = format_ == Format::BinaryBigEndian;
        std::uint8_t b[8] = {};
        unsigned n = scalarSize(t);
        switch (t) {
        case Scalar::Int8: b[0] = std::uint8_t(std::int8_t(v)); break;
        case Scalar::UInt8: b[0] = std::uint8_t(v); break;
        // Negative values go through the signed type first, because converting a negative double
        // straight to an unsigned type is undefined. For example -100 becomes 0xFF9C, stored as FF
        // 9C in big-endian and 9C FF in little-endian.
        case Scalar::Int16: big ? storeBE16(b, std::uint16_t(std::int16_t(v))) : storeLE16(b, std::uint16_t(std::int16_t(v))); break;
        case Scalar::UInt16: big ? storeBE16(b, std::uint16_t(v)) : storeLE16(b, std::uint16_t(v)); break;
        case Scalar::Int32: big ? storeBE32(b, std::uint32_t(std::int32_t(v))) : storeLE32(b, std::uint32_t(std::int32_t(v))); break;
        case Scalar::UInt32: big ? storeBE32(b, std::uint32_t(v)) : storeLE32(b, std::uint32_t(v)); break;
        case Scalar::Float32: {
            float f = float(v);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            big ? storeBE32(b, u) : storeLE32(b, u);
            break;
        }
        case Scalar::Float64: {
            std::uint64_t u;
            std::memcpy(&u, &v, 8);
            big ? storeBE64(b, u) : storeLE64(b, u);
            break;
        }
        case Scalar::None: n = 0; break;
        }
        // The explicit length keeps zero bytes, which are common in binary values, from ending the
        // append early.
        text_.append(reinterpret_cast<const char*>(b), n);
    }
    void endLine()
    {
        if (format_ == Format::Ascii)
            text_ += "\n";
        atLineStart_ = true;
    }
    const std::string& bytes() const { return text_; }

private:
    Format format_;
    std::string text_;
    bool atLineStart_ = true;
};

// The default for announced stands for the real number of points. Another value changes only the
// header, which lets a test promise more vertices than the body holds.
inline std::string plyBytes(const Shape& s, const std::vector<Point>& points, std::uint64_t announced = ~0ull)
{
    const char* format = s.format == Format::Ascii                ? "ascii"
                         : s.format == Format::BinaryBigEndian    ? "binary_big_endian"
                                                                  : "binary_little_endian";
    const std::uint64_t count = announced == ~0ull ? points.size() : announced;
    std::string h = std::string("ply\nformat ") + format + " 1.0\ncomment written by the tests\n";
    // This text must match writeFaces below: two faces, each with a counted index list and a flags
    // byte.
    const std::string faces = "element face 2\nproperty list uchar int vertex_indices\nproperty uchar flags\n";
    if (s.facesBefore)
        h += faces;
    h += "element vertex " + std::to_string(count) + "\n";
    if (s.extraScalar)
        h += "property ushort confidence\n";
    const std::string c = typeName(s.coordinate);
    h += "property " + c + " x\nproperty " + c + " y\n";
    if (s.listInVertex)
        h += "property list uchar float normals\n";
    h += "property " + c + " z\n";
    if (s.intensity != Scalar::None)
        h += std::string("property ") + typeName(s.intensity) + " intensity\n";
    if (s.facesAfter)
        h += faces;
    h += "end_header\n";
    Body b(s.format);
    // Face 1 comes out as 3, 1, 2, 3, 7. In binary a face takes 1 + 3 * 4 + 1 = 14 bytes.
    auto writeFaces = [&] {
        for (int f = 0; f < 2; ++f) {
            b.value(Scalar::UInt8, 3);
            for (int k = 0; k < 3; ++k)
                b.value(Scalar::Int32, f + k);
            b.value(Scalar::UInt8, 7);
            b.endLine();
        }
    };
    if (s.facesBefore)
        writeFaces();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (s.extraScalar)
            b.value(Scalar::UInt16, 999);
        b.value(s.coordinate, p.x);
        b.value(s.coordinate, p.y);
        if (s.listInVertex) {
            // List lengths cycle through 0, 1 and 2, so binary vertices differ in size and a
            // reader can't use a fixed stride. Point 2 writes the count 2, then 0 and 0.25.
            const int n = int(i % 3);
            b.value(Scalar::UInt8, n);
            for (int k = 0; k < n; ++k)
                b.value(Scalar::Float32, 0.25 * k);
        }
        b.value(s.coordinate, p.z);
        if (s.intensity != Scalar::None)
            b.value(s.intensity, p.intensity);
        b.endLine();
    }
    if (s.facesAfter)
        writeFaces();
    return h + b.bytes();
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, since buffered data may fail only when it is flushed.
    return std::fclose(f) == 0 && ok;
}

} // namespace zelto::ply::testing
