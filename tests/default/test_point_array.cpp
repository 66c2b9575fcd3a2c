/*
 * Checks the memory layout of the vertex record, the index checks of the fixed-size point
 * container and the values its elements start with. Access by row and column goes to row * stride
 * + column, where the stride comes from setPointsPerPacket and may differ from the template's row
 * length. getPoint checks just that flat index, so a column outside its row can still reach a
 * valid element.
 */
#include <default/point_array.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using zelto::nimbulo::ArrayContainer;
using zelto::nimbulo::PointXYZIJ;

TEST(PointArray, DefaultVertexIsHiddenAndTwentyBytes)
{
    const PointXYZIJ v;
    EXPECT_EQ(v.x, 0.f);
    EXPECT_EQ(v.y, 0.f);
    EXPECT_EQ(v.z, 0.f);
    EXPECT_EQ(v.i, -1.f);
    EXPECT_EQ(v.j, -1.f);

    // The scene reads five little-endian floats at offsets 0, 4, 8, 12, 16.
    const PointXYZIJ p{1.5f, -2.f, 3.25f, 7.f, 9.f};
    std::uint8_t bytes[20];
    std::memcpy(bytes, &p, sizeof p);
    const float expected[] = {1.5f, -2.f, 3.25f, 7.f, 9.f};
    for (int k = 0; k < 5; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, &expected[k], 4);
        // Shifting the bits gives the expected bytes whatever the host's byte order: 1.5f is
        // 0x3FC00000 and must be stored as 00 00 C0 3F.
        const std::uint8_t le[] = {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16),
                                   std::uint8_t(bits >> 24)};
        EXPECT_EQ(std::memcmp(bytes + 4 * k, le, 4), 0) << "field " << k;
    }
}

// The Mavo stack's point array: 10000 rows of 384.
using Mavo = ArrayContainer<int, 10000, 384>;

// Turns the outcome into text, so that success and failure fit one comparison. Other exception
// types pass through and fail the test.
std::string thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no exception";
}

TEST(PointArray, IndicesAreCheckedIn64Bits)
{
    auto a = std::make_unique<Mavo>();
    const std::string oneD = "getPoint: (1D)Index out of range";
    const std::string twoD = "getPoint: (2D)Index out of range";
    const std::string emplace = "emplaceAt: (2D)Index out of range";

    struct Case {
        const char* name;
        // With a stride of 400 the 3840000 elements make 9600 rows: (9599, 399) is index 3839999,
        // the last one, and row 9600 is out.
        int stride;
        std::function<void(Mavo&)> access;
        std::string error;  // empty: the access succeeds
    };
    // With stride 384, getPoint(1, -1) is index 383 and succeeds, while getPoint(0, -1) is -1 and
    // throws. The emplaceAt row of 2^63 would land on element 5 if only the wrapped sum were
    // checked.
    const Case cases[] = {
        {"1D -1", 384, [](Mavo& m) { m.getPoint(-1); }, oneD},
        {"1D N*M", 384, [](Mavo& m) { m.getPoint(Mavo::kCount); }, oneD},
        {"1D last", 384, [](Mavo& m) { m.getPoint(Mavo::kCount - 1); }, ""},
        {"2D last", 384, [](Mavo& m) { m.getPoint(9999, 383); }, ""},
        {"2D row N", 384, [](Mavo& m) { m.getPoint(10000, 0); }, twoD},
        {"2D stride 400, last row fits", 400, [](Mavo& m) { m.getPoint(9599, 399); }, ""},
        {"2D stride 400, row 9600", 400, [](Mavo& m) { m.getPoint(9600, 0); }, twoD},
        // 11184811 * 384 wraps to 128 in 32 bits.
        {"2D row that wraps 32 bits", 384, [](Mavo& m) { m.getPoint(11184811, 0); }, twoD},
        {"2D negative column", 384, [](Mavo& m) { m.getPoint(1, -1); }, ""},
        {"2D negative index", 384, [](Mavo& m) { m.getPoint(0, -1); }, twoD},
        {"emplace last", 384, [](Mavo& m) { m.emplaceAt(9999, 383, 5); }, ""},
        {"emplace row N", 384, [](Mavo& m) { m.emplaceAt(10000, 0, 5); }, emplace},
        {"emplace negative stride", -1, [](Mavo& m) { m.emplaceAt(1, 0, 5); }, emplace},
        // 2^63 * 2 wraps to 0 in 64 bits.
        {"emplace row that wraps 64 bits", 2,
         [](Mavo& m) { m.emplaceAt(std::uint64_t(1) << 63, 5, 5); }, emplace},
        {"emplace huge column", 384, [](Mavo& m) { m.emplaceAt(0, ~std::uint64_t(0), 5); }, emplace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The container is shared by all cases, so each one sets its stride again.
        a->setPointsPerPacket(c.stride);
        EXPECT_EQ(thrown([&] { c.access(*a); }), c.error.empty() ? "no exception" : c.error);
    }
    // Failed writes touched nothing; the successful ones wrote their element.
    long long sum = 0;
    for (int k = 0; k < Mavo::kCount; ++k)
        sum += a->data()[k];
    // One case writes successfully, a 5 into the last element. A sum of 5 shows that no rejected
    // write left its own 5 elsewhere.
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(a->data()[Mavo::kCount - 1], 5);
}

TEST(PointArray, ElementsStartAsDefaultVertices)
{
    auto a = std::make_unique<ArrayContainer<PointXYZIJ, 4, 3>>();
    EXPECT_EQ(a->pointsPerPacket(), 3);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(a->getPoint(k).i, -1.f);
    a->emplaceAt(1, 2, PointXYZIJ{1, 2, 3, 4, 5});
    EXPECT_EQ(a->getPoint(1, 2).z, 3.f);
    // Index 1 * 3 + 2 = 5. Comparing addresses shows that getPoint returns a reference into the
    // array behind data(), not a copy.
    EXPECT_EQ(&a->getPoint(1, 2), a->data() + 5);
}

} // namespace
