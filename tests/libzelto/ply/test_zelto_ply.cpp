// The PLY reader against files of every format and scalar type the tests
// write, and against broken, truncated and lying files.
#include "ply_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

using namespace zelto::ply;
using namespace zelto::ply::testing;

namespace {

// Reads until the reader returns 0, which happens at the end of the vertices and also at a fault.
// The two look alike here, so callers check fault() afterwards.
std::vector<Vertex> readAll(Reader& r, std::size_t chunk = 7)
{
    std::vector<Vertex> out;
    std::vector<Vertex> buf(chunk);
    for (std::size_t n; (n = r.read(buf.data(), buf.size())) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    return out;
}

const char* formatName(Format f)
{
    return f == Format::Ascii ? "ascii" : f == Format::BinaryBigEndian ? "big-endian" : "little-endian";
}

} // namespace

// Every format, coordinate and intensity type, with faces around the
// vertices and lists inside them: the same points come back.
TEST(PlyReader, ReadsEveryFormatAndScalarType)
{
    // Each coordinate is exactly representable as a float, so the text and binary forms can be
    // compared with plain equality further down.
    const std::vector<Point> points = {
        {1.5, -2.25, 3.0, 200}, {0, 0, 0, 0}, {-100.125, 50.5, 0.0625, 255}, {7, -8, 9, 17},
        {12.75, 0.5, -0.5, 1},   {2, 4, 8, 64},
    };
    struct IntensityCase {
        Scalar type;
        double value;   // written for every point
        int expected;   // read back
    };
    // Intensities come back as integers: 12.6 rounds to 13, 70000 is limited to 65535 and -5 to 0.
    // Without an intensity property the reader gives 0, whatever value the points carry.
    const IntensityCase intensities[] = {
        {Scalar::UInt8, 200, 200}, {Scalar::UInt16, 300, 300}, {Scalar::Float32, 12.6, 13},
        {Scalar::Float64, 70000, 65535}, {Scalar::Int16, -5, 0}, {Scalar::None, 99, 0},
    };
    int cases = 0;
    for (Format f : {Format::Ascii, Format::BinaryLittleEndian, Format::BinaryBigEndian})
        for (Scalar c : {Scalar::Float32, Scalar::Float64})
            for (const IntensityCase& ic : intensities)
                for (int layout = 0; layout < 4; ++layout) {
                    // Layout 0 is plain, 1 puts faces first, 2 has a list inside the vertex and
                    // faces after, and 3 combines faces first, the list and the extra scalar.
                    // Properties the reader doesn't need thus appear before, between and after the
                    // coordinates.
                    Shape s;
                    s.format = f;
                    s.coordinate = c;
                    s.intensity = ic.type;
                    s.facesBefore = layout == 1 || layout == 3;
                    s.facesAfter = layout == 2;
                    s.listInVertex = layout == 2 || layout == 3;
                    s.extraScalar = layout == 3;
                    std::vector<Point> written = points;
                    // The case's value replaces the intensities listed in points, so one expected
                    // number holds for each vertex read back.
                    for (Point& p : written)
                        p.intensity = ic.value;
                    const std::string bytes = plyBytes(s, written);
                    SCOPED_TRACE(std::string(formatName(f)) + " " + typeName(c) + " intensity " +
                                 (ic.type == Scalar::None ? "none" : typeName(ic.type)) + " layout " +
                                 std::to_string(layout));
                    Reader r;
                    ASSERT_TRUE(r.openBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                        << r.fault();
                    EXPECT_EQ(r.vertexCount(), points.size());
                    EXPECT_EQ(r.hasIntensity(), ic.type != Scalar::None);
                    const std::vector<Vertex> got = readAll(r);
                    // Reading to the announced end must leave no fault, even when face data still
                    // follows the vertices as in layout 2.
                    EXPECT_EQ(r.fault(), "");
                    ASSERT_EQ(got.size(), points.size());
                    for (std::size_t i = 0; i < points.size(); ++i) {
                        EXPECT_EQ(got[i].x, float(points[i].x)) << i;
                        EXPECT_EQ(got[i].y, float(points[i].y)) << i;
                        EXPECT_EQ(got[i].z, float(points[i].z)) << i;
                        EXPECT_EQ(got[i].intensity, ic.expected) << i;
                    }
                    ++cases;
                }
    // 144 combinations. The count fails if a list or a loop bound above is shortened without this
    // line being changed.
    EXPECT_EQ(cases, 3 * 2 * 6 * 4);
}

// Integer coordinates of each width and sign convert too.
TEST(PlyReader, IntegerCoordinatesConvert)
{
    // All values lie between -128 and 127, so the same points fit the narrowest type, Int8.
    const std::vector<Point> points = {{1, -2, 3, 4}, {-100, 100, 0, 5}};
    for (Scalar c : {Scalar::Int8, Scalar::Int16, Scalar::Int32})
        for (Format f : {Format::Ascii, Format::BinaryLittleEndian, Format::BinaryBigEndian}) {
            Shape s;
            s.format = f;
            s.coordinate = c;
            const std::string bytes = plyBytes(s, points);
            Reader r;
            ASSERT_TRUE(r.openBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            const std::vector<Vertex> got = readAll(r);
            // The size is asserted before the elements are indexed; a short read would otherwise
            // go past the end of got.
            ASSERT_EQ(got.size(), 2u) << typeName(c) << " " << formatName(f);
            EXPECT_EQ(got[1].x, -100.0f);
            EXPECT_EQ(got[1].y, 100.0f);
            EXPECT_EQ(got[0].z, 3.0f);
        }
}

// Broken files are refused or read as far as they hold, always with a
// reason; a count the bytes cannot hold is never believed.
TEST(PlyReader, BrokenFilesAreReported)
{
    const std::vector<Point> three = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    Shape le;
    const std::string good = plyBytes(le, three);
    Shape ascii;
    ascii.format = Format::Ascii;
    Shape facesFirst;
    facesFirst.facesBefore = true;
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        std::size_t vertices; // read before the fault
        const char* fault;    // a part of the reason
    };
    const std::string header = "ply\nformat binary_little_endian 1.0\n";
    const std::string withFaces = plyBytes(facesFirst, three);
    // The 11 is the length of "end_header\n". Five more bytes keep the first face's list count and
    // one of its three indices, so the data stops in the middle of that list.
    const std::string facesCut = withFaces.substr(0, withFaces.find("end_header\n") + 11 + 5);
    // Faults in the header, or in faces ahead of the vertices, make openBytes itself fail. Faults
    // among the vertices let it succeed and show up while reading: "truncated" loses 3 bytes of
    // its last 13-byte vertex, so two whole ones remain. The huge counts still deliver the three
    // vertices that are present.
    const Case cases[] = {
        {"empty", "", false, 0, "header does not end"},
        {"not ply", "plx\nformat ascii 1.0\nend_header\n", false, 0, "not a PLY file"},
        {"no end", header + "element vertex 1\nproperty float x\n", false, 0, "header does not end"},
        {"no format", "ply\nelement vertex 0\nproperty float x\nend_header\n", false, 0, "no format"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", false, 0, "unknown format"},
        {"property first", header + "property float x\nend_header\n", false, 0, "before any element"},
        {"unknown type", header + "element vertex 1\nproperty float128 x\nend_header\n", false, 0, "unknown property"},
        {"float list count", header + "element vertex 1\nproperty list float int a\nend_header\n", false, 0, "list count type"},
        {"bad count", header + "element vertex -4\nend_header\n", false, 0, "bad element count"},
        {"no vertex", header + "element face 0\nend_header\n", false, 0, "no vertex element"},
        {"no z", header + "element vertex 1\nproperty float x\nproperty float y\nend_header\n", false, 0, "no x, y and z"},
        {"truncated", good.substr(0, good.size() - 3), true, 2, "ends after 2 of 3 vertices"},
        {"huge count", plyBytes(le, three, 4000000000000ull), true, 3, "ends after 3 of 4000000000000"},
        {"ascii huge count", plyBytes(ascii, three, 1ull << 60), true, 3, "ends after 3 of"},
        {"ascii bad value", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                            "property float z\nend_header\n1 2 3\n4 five 6\n", true, 1, "bad value in vertex 1"},
        {"ascii list count", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty list uchar int l\n"
                             "property float y\nproperty float z\nend_header\n1 -2 3 4\n", true, 0, "bad list count"},
        {"faces cut", facesCut, false, 0, "ends inside the element \"face\""},
        {"faces lie", header + "element face 99999999999\nproperty list uchar int v\nelement vertex 1\n"
                               "property float x\nproperty float y\nproperty float z\nend_header\n\x03", false, 0,
         "ends inside the element \"face\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        const bool opened = r.openBytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(opened, c.opens) << r.fault();
        // This also runs after a refused open, where the reader has to return no vertices and keep
        // its reason.
        const std::vector<Vertex> got = readAll(r);
        EXPECT_EQ(got.size(), c.vertices);
        EXPECT_FALSE(r.fault().empty());
        // Only a part of the message is compared, so its wording may grow around the expected
        // text.
        EXPECT_NE(r.fault().find(c.fault), std::string::npos) << r.fault();
    }
}

// Files from disk: one reader reads a large file and then a small one
// (the small one's points only); missing paths and folders are reported.
TEST(PlyReader, ReadsFilesOneAfterTheOther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<Point> many(5000), few = {{1, 1, 1, 1}, {2, 2, 2, 2}};
    // The index goes into x, and the remainder keeps the intensity within the uchar that a default
    // Shape writes.
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = {double(i), 1, 2, double(i % 256)};
    const std::string big = dir.filePath("1.ply").toStdString(), small = dir.filePath("2.ply").toStdString();
    ASSERT_TRUE(writeFile(big, plyBytes(Shape{}, many)));
    ASSERT_TRUE(writeFile(small, plyBytes(Shape{}, few)));
    Reader r;
    ASSERT_TRUE(r.open(big)) << r.fault();
    // 5000 vertices don't fit into one chunk of 4096, so the large file takes more than one read.
    EXPECT_EQ(readAll(r, 4096).size(), 5000u);
    // The reader is opened again with no reset in between. Neither the vertex count nor buffered
    // data of the first file may show up in the second.
    ASSERT_TRUE(r.open(small)) << r.fault();
    const std::vector<Vertex> got = readAll(r, 4096);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].x, 2.0f);
    EXPECT_EQ(r.fault(), "");

    EXPECT_FALSE(r.open(dir.filePath("missing.ply").toStdString()));
    EXPECT_NE(r.fault().find("cannot be opened"), std::string::npos) << r.fault();
    // After a failed open the reader must return 0 without touching the destination, which is why
    // a null pointer can be passed with a count of 10.
    EXPECT_EQ(r.read(nullptr, 10), 0u);
    EXPECT_FALSE(r.open(dir.path().toStdString()));
    EXPECT_NE(r.fault().find("no regular file"), std::string::npos) << r.fault();
}

// Mutated files (bytes flipped, cut, repeated) never read past the bytes
// nor more vertices than announced; run for a bounded time.
TEST(PlyReader, SurvivesMutatedFiles)
{
    std::vector<std::string> seeds;
    const std::vector<Point> points = {{1, 2, 3, 4}, {-5, 6.5, 7, 8}, {9, 10, 11, 300}};
    // Three formats times three layouts give nine seeds: plain, with faces first, and with a list
    // inside the vertex.
    for (Format f : {Format::Ascii, Format::BinaryLittleEndian, Format::BinaryBigEndian})
        for (int layout = 0; layout < 3; ++layout) {
            Shape s;
            s.format = f;
            s.facesBefore = layout == 1;
            s.listInVertex = layout == 2;
            s.intensity = layout == 2 ? Scalar::Float32 : Scalar::UInt8;
            seeds.push_back(plyBytes(s, points));
        }
    // The variable sets the run time in seconds, fractions included: 0.5 runs for 500 ms. Unset or
    // empty means two seconds. Text that isn't a number counts as 0, so the loop doesn't run and
    // the final check on inputs fails.
    const char* v = std::getenv("NIMBULO_FUZZ_SECONDS");
    const double seconds = v && *v ? std::atof(v) : 2.0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    // The fixed seed repeats the same sequence of mutations, but how far a run gets along it
    // depends on the machine's speed.
    std::mt19937 rng(42);
    long inputs = 0, read = 0;
    // One reader serves all inputs, so anything left over from a broken file would meet the next
    // one.
    Reader r;
    std::vector<Vertex> buf(64);
    while (std::chrono::steady_clock::now() < until) {
        std::string m = seeds[rng() % seeds.size()];
        // One to four changes are applied to each seed. The loop stops once a cut has emptied the
        // string, because the remainder by m.size() would then divide by zero.
        for (int k = 0, n = 1 + int(rng() % 4); k < n && !m.empty(); ++k) {
            const std::size_t at = rng() % m.size();
            switch (rng() % 4) {
            case 0: m[at] = char(rng()); break;
            case 1: m.resize(at); break;
            // Inserts up to 15 bytes in front of themselves, so a piece of the header or data
            // appears twice.
            case 2: m.insert(at, m.substr(at, rng() % 16)); break;
            // These 15 characters are the ones numbers and line breaks are made of, so counts and
            // ASCII values often change while still parsing.
            default: m[at] = "0123456789 \n-.e"[rng() % 15]; break;
            }
        }
        ++inputs;
        // A copy of the exact size, so the sanitizers see any read past it.
        std::vector<std::uint8_t> bytes(m.begin(), m.end());
        // A refusal is a valid outcome for a mutated file; it has already been counted in inputs.
        if (!r.openBytes(bytes.data(), bytes.size()))
            continue;
        std::uint64_t total = 0;
        for (std::size_t n; (n = r.read(buf.data(), buf.size())) > 0;)
            total += n;
        // Three rules hold for each opened file: no more vertices than announced, a running count
        // that agrees with what read returned, and a reason whenever fewer arrive.
        ASSERT_LE(total, r.vertexCount());
        ASSERT_EQ(total, r.verticesRead());
        ASSERT_TRUE(total == r.vertexCount() || !r.fault().empty());
        read += long(total);
    }
    std::printf("[ fuzz ] ply: %ld inputs, %ld vertices read\n", inputs, read);
    // Guards against a run that passes only because it tried almost nothing.
    EXPECT_GT(inputs, 100);
}
