#include "assert_regex.h"

#include <zelto/impl/ring2D_ex>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using nimbulo::test::assertPattern;

const std::string kRing2DFile = "libzelto/include/zelto/impl/ring2D_ex";

struct Header {
    std::int64_t us = 0;
};
struct Vertex {
    float x = 0.f;
    float colour = -1.f;
};

using Small = zelto::Ring2D_ex<Header, 8, Vertex, 4>;

// A vertex whose rows stay untouched until a batch first reaches them.
struct LazyVertex {
    float x = 0.f;
    float colour = -1.f;
};

} // namespace

template <>
struct zelto::ring_lazy_rows<LazyVertex> : std::true_type {};

namespace {

// Ring index of the oldest row, read back through its first element.
template <class R>
std::uint64_t headOf(R& ring)
{
    return std::uint64_t(&ring.peek_front(0) - ring.data2()) / ring.stride();
}

// Adds a batch of `rows` rows of stride t; header and elements carry the
// row's number, starting at `first`.
template <class R>
void addBatch(R& ring, std::uint64_t rows, std::uint64_t t, std::int64_t first)
{
    ring.prepare_emplace_back(rows, t);
    for (std::uint64_t i = 0; i < rows; ++i) {
        ring.emplace_back_at(i, Header{first + std::int64_t(i)});
        for (std::uint64_t j = 0; j < t; ++j)
            ring.emplace_back_at(i, j, Vertex{float(first + std::int64_t(i)), float(j)});
    }
    ring.finish_emplace_back();
}

TEST(Ring2D, BatchesDropOnlyWhatTheyNeed)
{
    struct Case {
        const char* name;
        std::uint64_t filled;  // rows already in the ring
        std::uint64_t batch;   // s
        std::uint64_t dropped; // rows that prepare_emplace_back drops
    };
    const Case cases[] = {
        {"full ring, full batch drops every row", 8, 8, 8},
        {"empty batch drops nothing", 8, 0, 0},
        {"size + s == N drops nothing", 5, 3, 0},
        {"size + s == N + 1 drops one row", 5, 4, 1},
        {"empty ring", 0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_unique<Small>();
        if (c.filled)
            addBatch(*ring, c.filled, 4, 0);
        ring->prepare_emplace_back(c.batch, 4);
        EXPECT_EQ(ring->size(), c.filled - c.dropped);
        if (!ring->empty()) {
            EXPECT_EQ(ring->peek_front().us, std::int64_t(c.dropped));
        }
        ring->finish_emplace_back();
        EXPECT_EQ(ring->size(), c.filled - c.dropped + c.batch);
    }
}

TEST(Ring2D, BatchWrapsAcrossTheEndOfTheRows)
{
    using Big = zelto::Ring2D_ex<Header, 4096, Vertex, 2>;
    auto ring = std::make_unique<Big>();
    // Reach head 4000 with 4090 rows.
    addBatch(*ring, 4000, 2, 0);
    for (int k = 0; k < 4000; ++k)
        ring->eff_pop_front();
    addBatch(*ring, 4090, 2, 10000);
    ASSERT_EQ(ring->size(), 4090u);
    ASSERT_EQ(headOf(*ring), 4000u);

    ring->prepare_emplace_back(10, 2);
    EXPECT_EQ(ring->size(), 4086u);
    EXPECT_EQ(headOf(*ring), 4004u);
    EXPECT_EQ(ring->peek_front().us, 10004);
    EXPECT_EQ(&ring->peek_back_at(0, 0) - ring->data2(), 3994 * 2);
    EXPECT_EQ(&ring->peek_back_at(9, 1) - ring->data2(), 4003 * 2 + 1);
    ring->finish_emplace_back();
    EXPECT_EQ(ring->size(), 4096u);
}

TEST(Ring2D, MisuseStops)
{
    auto ring = std::make_unique<Small>();
    EXPECT_DEATH(ring->prepare_emplace_back(9, 4), assertPattern("s <= N && t <= M", kRing2DFile));
    EXPECT_DEATH(ring->prepare_emplace_back(2, 5), assertPattern("s <= N && t <= M", kRing2DFile));
    EXPECT_DEATH((void)ring->peek_front(), assertPattern("!empty()", kRing2DFile));
    EXPECT_DEATH((void)ring->pop_front(), assertPattern("!empty()", kRing2DFile));
    EXPECT_DEATH((void)ring->peek_front(0), assertPattern("!empty() && j < _2D_size", kRing2DFile));

    ring->prepare_emplace_back(2, 3);
    EXPECT_DEATH(ring->emplace_back_at(2, Header{1}), assertPattern("i < _emplace_size", kRing2DFile));
    EXPECT_DEATH(ring->emplace_back_at(2, 0, Vertex{}),
                 assertPattern("(i < _emplace_size) && (j < _2D_size)", kRing2DFile));
    EXPECT_DEATH(ring->emplace_back_at(0, 3, Vertex{}),
                 assertPattern("(i < _emplace_size) && (j < _2D_size)", kRing2DFile));
    EXPECT_DEATH((void)ring->peek_back_at(1, 3),
                 assertPattern("(i < _emplace_size) && (j < _2D_size)", kRing2DFile));

    // An open batch is not counted yet.
    EXPECT_TRUE(ring->empty());
    EXPECT_DEATH((void)ring->peek_front(), assertPattern("!empty()", kRing2DFile));
    ring->finish_emplace_back();
    EXPECT_FALSE(ring->empty());
    EXPECT_DEATH((void)ring->peek_front(3), assertPattern("!empty() && j < _2D_size", kRing2DFile));

    // Closing one batch twice would count rows the ring cannot hold.
    ring->prepare_emplace_back(6, 3);
    ring->finish_emplace_back();
    EXPECT_DEATH(ring->finish_emplace_back(), assertPattern("size_ + _emplace_size <= N", kRing2DFile));
}

TEST(Ring2D, PopFrontHandsOverTheOldestHeader)
{
    auto ring = std::make_unique<Small>();
    addBatch(*ring, 3, 4, 100);
    const Vertex* row0 = &ring->peek_front(0);
    const Header* header0 = &ring->peek_front();

    EXPECT_EQ(ring->pop_front().us, 100);
    EXPECT_EQ(header0->us, 0) << "a zero header stays behind";
    EXPECT_EQ(row0[2].x, 100.f) << "the row's elements stay as they were";
    EXPECT_EQ(ring->peek_front().us, 101);
    EXPECT_EQ(ring->peek_front(3).colour, 3.f);
    EXPECT_EQ(ring->size(), 2u);
}

TEST(Ring2D, RowsDropWhenTheStrideChanges)
{
    using R = zelto::Ring2D_ex<Header, 8, Vertex, 8>;
    auto ring = std::make_unique<R>();
    addBatch(*ring, 6, 4, 0);
    ring->eff_pop_front();  // head 1

    // Rows written at stride 4 would be read back from the wrong places at
    // stride 8: they leave the ring, and the elements they used no longer
    // hold vertices to draw.
    ring->prepare_emplace_back(2, 8);
    EXPECT_TRUE(ring->empty());
    for (std::uint64_t k = 0; k < 8 * 8; ++k) {
        ASSERT_EQ(ring->data2()[k].x, 0.f) << k;
        ASSERT_EQ(ring->data2()[k].colour, -1.f) << k;
    }
    for (std::uint64_t i = 0; i < 2; ++i) {
        ring->emplace_back_at(i, Header{50 + std::int64_t(i)});
        for (std::uint64_t j = 0; j < 8; ++j)
            ring->emplace_back_at(i, j, Vertex{50.f + float(i), float(j)});
    }
    ring->finish_emplace_back();
    EXPECT_EQ(ring->size(), 2u);
    EXPECT_EQ(ring->peek_front().us, 50);
    EXPECT_EQ(ring->peek_front(7).colour, 7.f);
    EXPECT_EQ(&ring->peek_front(0) - ring->data2(), 0);

    // The same stride again keeps the rows.
    ring->prepare_emplace_back(1, 8);
    EXPECT_EQ(ring->size(), 2u);
    EXPECT_EQ(ring->peek_front().us, 50);
}

// Lazy rows get their defaults when a batch first reaches them, no sooner;
// a stride change resets only what was used; the rows' storage is zero
// pages until then.
TEST(Ring2D, LazyRowsHoldDefaultsFromTheirFirstBatch)
{
    using R = zelto::Ring2D_ex<Header, 8, LazyVertex, 4>;
    auto ring = std::make_unique<R>();
    EXPECT_EQ(ring->materialized(), 0u);
    for (std::uint64_t k = 0; k < 8 * 4; ++k)
        ASSERT_EQ(ring->data2()[k].colour, 0.f) << "calloc'd, not touched: " << k;

    ring->prepare_emplace_back(3, 4);
    EXPECT_EQ(ring->materialized(), 12u);
    for (std::uint64_t k = 0; k < 12; ++k)
        ASSERT_EQ(ring->data2()[k].colour, -1.f) << k;
    EXPECT_EQ(ring->data2()[12].colour, 0.f);
    ring->peek_back_at(2, 3) = LazyVertex{7.f, 7.f};
    ring->finish_emplace_back();

    // A batch that wraps past the last row reaches every row.
    for (int k = 0; k < 3; ++k)
        ring->eff_pop_front();
    ring->prepare_emplace_back(6, 4);
    EXPECT_EQ(ring->materialized(), 32u);
    EXPECT_EQ(ring->data2()[11].colour, 7.f) << "rows already used keep their values";
    EXPECT_EQ(ring->data2()[31].colour, -1.f);
    ring->finish_emplace_back();

    // A larger stride: the used elements go back to their defaults, rows
    // not reached at the new stride are reached by the next batches.
    auto wide = std::make_unique<zelto::Ring2D_ex<Header, 8, LazyVertex, 8>>();
    wide->prepare_emplace_back(2, 4);
    wide->peek_back_at(1, 3) = LazyVertex{1.f, 1.f};
    wide->finish_emplace_back();
    wide->prepare_emplace_back(2, 8);
    EXPECT_TRUE(wide->empty());
    EXPECT_EQ(wide->materialized(), 16u);
    for (std::uint64_t k = 0; k < 16; ++k)
        ASSERT_EQ(wide->data2()[k].colour, -1.f) << k;
}

// A stride change resets what batches reached, not the whole ring: rows no
// batch reached are left as they are.
TEST(Ring2D, AStrideChangeResetsOnlyTheRowsBatchesReached)
{
    using R = zelto::Ring2D_ex<Header, 8, Vertex, 8>;
    auto ring = std::make_unique<R>();
    addBatch(*ring, 2, 4, 0);
    // Stands for storage no batch wrote (rows 2..7 at stride 4).
    for (std::uint64_t k = 8; k < 8 * 8; ++k)
        ring->data2()[k] = Vertex{9.f, 9.f};
    ring->prepare_emplace_back(1, 6);
    for (std::uint64_t k = 0; k < 8; ++k)
        ASSERT_EQ(ring->data2()[k].colour, -1.f) << "reached at stride 4: " << k;
    for (std::uint64_t k = 8; k < 8 * 8; ++k)
        ASSERT_EQ(ring->data2()[k].x, 9.f) << "not reached: " << k;
    ring->finish_emplace_back();

    // What a batch reached at one stride is reset at the next change, the
    // wrapped batch's every row included.
    for (std::uint64_t k = 0; k < 8 * 8; ++k)
        ring->data2()[k] = Vertex{};
    ring->prepare_emplace_back(8, 6);
    ring->finish_emplace_back();
    for (std::uint64_t k = 0; k < 8 * 6; ++k)
        ring->data2()[k] = Vertex{5.f, 5.f};
    ring->prepare_emplace_back(1, 8);
    for (std::uint64_t k = 0; k < 8 * 6; ++k)
        ASSERT_EQ(ring->data2()[k].colour, -1.f) << k;
}

// A ring emptied before each batch uses the same rows again after a rewind.
TEST(Ring2D, RewindStartsAnEmptyRingAtItsFirstRow)
{
    using R = zelto::Ring2D_ex<Header, 8, LazyVertex, 4>;
    auto ring = std::make_unique<R>();
    for (int frame = 0; frame < 10; ++frame) {
        while (!ring->empty())
            ring->pop_front();
        ring->rewind();
        ring->prepare_emplace_back(3, 4);
        EXPECT_EQ(ring->back_row_of(0), 0u);
        EXPECT_EQ(ring->back_row_of(2), 2u);
        ring->finish_emplace_back();
        EXPECT_EQ(ring->row_of(0), 0u);
    }
    EXPECT_EQ(ring->materialized(), 12u) << "ten frames, the rows of one";
    EXPECT_EQ(ring->row_elements(2), ring->data2() + 8);

    ring->eff_pop_front();
    EXPECT_EQ(ring->row_of(0), 1u);
    EXPECT_DEATH(ring->rewind(), assertPattern("empty()", kRing2DFile));
}

} // namespace
