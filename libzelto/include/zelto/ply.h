#pragma once

// PLY point files: the "vertex" element's x, y, z and intensity, read from
// ASCII, binary little-endian and binary big-endian files. Every scalar type
// converts to the vertex's fields; list properties and the other elements
// (faces, edges) are stepped over. A file is outside input: every count of
// its header is checked against the bytes that follow it, and what cannot
// be read is reported as a fault, never assumed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelto::ply {

struct Vertex {
    float x = 0, y = 0, z = 0;
    // The file's intensity rounded and clamped to 0..65535; 0 without one.
    std::uint16_t intensity = 0;
};

enum class Format : std::uint8_t { Ascii, BinaryLittleEndian, BinaryBigEndian };
enum class Scalar : std::uint8_t { None, Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Bytes of one binary value of the type (0 for None).
unsigned scalarSize(Scalar s);

struct Property {
    std::string name;
    Scalar type = Scalar::None;      // the value type (of a list's items)
    Scalar countType = Scalar::None; // a list's count type; None: a scalar
    bool isList() const { return countType != Scalar::None; }
};

struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
};

struct Header {
    Format format = Format::Ascii;
    std::vector<Element> elements;
    std::size_t bodyOffset = 0; // the first byte after "end_header" and its line end
};

// The header of the bytes; an empty string when it is one, else why not.
std::string parseHeader(const std::uint8_t* data, std::size_t size, Header& out);

// Reads the vertices of one file after the other. The file's bytes go into
// a buffer the reader keeps, so playing a folder allocates only while files
// grow.
class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Files larger than this are read up to it; the rest counts as missing.
    static constexpr std::size_t kMaxFileBytes = std::size_t(1) << 30;

    // Reads the file and its header; false (and fault()) when it cannot be
    // read or holds no PLY vertices with x, y and z.
    bool open(const std::string& path);
    // The same over bytes the caller keeps while reading.
    bool openBytes(const std::uint8_t* data, std::size_t size);

    // The vertex count the header announces.
    std::uint64_t vertexCount() const { return announced_; }
    // Whether the vertices carry an intensity.
    bool hasIntensity() const { return intensity_.type != Scalar::None; }
    // Up to n next vertices into out; fewer only at the end of the vertices
    // or when the body ends or holds a bad value (fault() then says so).
    std::size_t read(Vertex* out, std::size_t n);
    std::uint64_t verticesRead() const { return done_; }

    // Empty while the file reads well; otherwise the reason.
    const std::string& fault() const { return fault_; }

private:
    struct Field {
        Scalar type = Scalar::None;
        std::size_t offset = 0; // in a fixed-size binary vertex
        int index = -1;         // the property's position
    };
    bool start();
    bool skipBinaryElement(const Element& e);
    bool skipAsciiElement(const Element& e);
    std::size_t readBinaryFixed(Vertex* out, std::size_t n);
    std::size_t readWalking(Vertex* out, std::size_t n);
    bool fail(std::string why);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    Header header_;
    const Element* vertex_ = nullptr;
    std::uint64_t announced_ = 0;
    std::uint64_t done_ = 0;
    std::size_t stride_ = 0; // 0: the vertex has a list, walked value by value
    Field x_, y_, z_, intensity_;
    std::vector<double> values_; // one walked vertex's scalars
    std::string fault_;
    bool partial_ = false; // the file was larger than kMaxFileBytes
};

} // namespace zelto::ply
