#include "assert_regex.h"

#include <zelto/impl/ring2D_ex>
#include <zelto/packet_record.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Dropping rows in bulk is popping them one by one, across the end of the
// rows too: the same rows go, their headers reset, the rest stay in order.
TEST(Ring2D, DropFrontIsPopFrontRepeated)
{
    for (std::uint64_t drop : {0u, 1u, 3u, 5u, 6u, 9u}) {
        auto bulk = std::make_unique<Small>();
        auto single = std::make_unique<Small>();
        for (auto* ring : {bulk.get(), single.get()}) {
            addBatch(*ring, 5, 4, 100);
            for (int k = 0; k < 4; ++k)
                ring->pop_front();
            addBatch(*ring, 5, 4, 200); // rows 5, 6, 7, 0, 1 of 8
        }
        const std::uint64_t dropped = std::min<std::uint64_t>(drop, 6);
        const Header* oldest = &bulk->peek_front();
        bulk->drop_front(drop);
        for (std::uint64_t k = 0; k < dropped; ++k)
            single->pop_front();
        ASSERT_EQ(bulk->size(), single->size()) << drop;
        for (std::uint64_t i = 0; i < bulk->size(); ++i) {
            EXPECT_EQ(bulk->row_of(i), single->row_of(i)) << drop;
            EXPECT_EQ(bulk->header_of_row(bulk->row_of(i)).us, single->header_of_row(single->row_of(i)).us) << drop;
        }
        if (dropped > 0) {
            EXPECT_EQ(oldest->us, 0) << "a dropped row's header is reset";
        }
        for (std::uint64_t row = 0; row < 8; ++row)
            EXPECT_EQ(bulk->header_of_row(row).us, single->header_of_row(row).us) << drop << " row " << row;
    }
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

// A window sliding by batches, as a stack plays by time: every batch joins
// before the rows that left the window go. The rows wrap within a span that
// holds the window and a batch, and keep their order and values when the
// span grows under wrapped rows; the rows the growth leaves are defaults.
TEST(Ring2D, ASlidingWindowWrapsWithinTheRowsItNeeds)
{
    using R = zelto::Ring2D_ex<Header, 512, LazyVertex, 3>;
    struct Phase {
        std::uint64_t window, batch, batches;
    };
    struct Case {
        const char* name;
        std::vector<Phase> phases;
    };
    const Case cases[] = {
        {"steady window", {{100, 7, 60}}},
        {"window grows just after wrapping (wrapped rows follow on)", {{40, 5, 14}, {150, 30, 10}}},
        {"window grows while wrapped, twice", {{60, 10, 30}, {150, 25, 30}}},
        {"window grows while wrapped (upper rows move up)", {{60, 3, 40}, {150, 25, 30}}},
        {"growth to every row", {{100, 30, 20}, {400, 100, 20}, {420, 92, 10}}},
        {"window shrinks and grows again", {{200, 30, 20}, {40, 2, 60}, {230, 45, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_unique<R>();
        std::int64_t next = 0;
        std::uint64_t most = 0;
        for (const Phase& ph : c.phases) {
            for (std::uint64_t b = 0; b < ph.batches; ++b) {
                ring->prepare_emplace_back(ph.batch, 3);
                most = std::max(most, ring->size() + ph.batch);
                for (std::uint64_t i = 0; i < ph.batch; ++i) {
                    ring->emplace_back_at(i, Header{next + std::int64_t(i)});
                    for (std::uint64_t j = 0; j < 3; ++j)
                        ring->emplace_back_at(i, j, LazyVertex{float(next + std::int64_t(i)), float(j)});
                }
                ring->finish_emplace_back();
                next += std::int64_t(ph.batch);
                while (ring->size() > ph.window) {
                    for (std::uint64_t j = 0; j < 3; ++j)
                        ring->peek_front(j) = LazyVertex{};
                    ring->pop_front();
                }
                ASSERT_LE(ring->span(), std::min<std::uint64_t>(512, std::max<std::uint64_t>(64, most + most / 16 + 1)));
                ASSERT_LE(ring->materialized(), ring->span() * 3);
                // The window's rows, oldest first, each where row_of says.
                std::vector<bool> live(ring->span(), false);
                for (std::uint64_t i = 0; i < ring->size(); ++i) {
                    const std::uint64_t row = ring->row_of(i);
                    ASSERT_LT(row, ring->span());
                    live[row] = true;
                    const std::int64_t want = next - std::int64_t(ring->size() - i);
                    ASSERT_EQ(ring->header_of_row(row).us, want) << i;
                    for (std::uint64_t j = 0; j < 3; ++j) {
                        ASSERT_EQ(ring->row_elements(row)[j].x, float(want));
                        ASSERT_EQ(ring->row_elements(row)[j].colour, float(j));
                    }
                }
                // Every other element of the span draws nothing.
                for (std::uint64_t row = 0; row < ring->span(); ++row) {
                    if (!live[row] && row * 3 < ring->materialized()) {
                        for (std::uint64_t j = 0; j < 3; ++j)
                            ASSERT_EQ(ring->row_elements(row)[j].colour, -1.f) << row;
                    }
                }
            }
        }
    }
}

// Pages of [p, p + bytes) that are resident.
std::uint64_t ring2dResidentPages(const void* p, std::size_t bytes)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = std::uintptr_t(p) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(p) + bytes + page - 1) & ~(page - 1);
    std::vector<unsigned char> in((end - begin) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0)
        return ~std::uint64_t(0);
    std::uint64_t n = 0;
    for (unsigned char c : in)
        n += c & 1;
    return n;
}

// The rows' storage costs resident memory only for the rows a window needs,
// however long it slides: 16 MiB of rows, a window of 100 rows slid over
// the ring's rows three times.
TEST(Ring2D, ASlidingWindowKeepsOnlyItsRowsResident)
{
    constexpr std::uint64_t kRowElements = 512;
    using R = zelto::Ring2D_ex<Header, 4096, LazyVertex, kRowElements>;
    auto ring = std::make_unique<R>();
    const std::uint64_t window = 100, batch = 20;
    for (std::uint64_t b = 0; b < 3 * 4096 / batch; ++b) {
        ring->prepare_emplace_back(batch, kRowElements);
        for (std::uint64_t i = 0; i < batch; ++i) {
            LazyVertex* row = ring->row_elements(ring->back_row_of(i));
            std::fill(row, row + kRowElements, LazyVertex{1.f, 1.f});
        }
        ring->finish_emplace_back();
        while (ring->size() > window) {
            LazyVertex* row = ring->row_elements(ring->row_of(0));
            std::fill(row, row + kRowElements, LazyVertex{});
            ring->pop_front();
        }
    }
    const std::size_t bytes = 4096 * kRowElements * sizeof(LazyVertex);
    const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
    const std::uint64_t needed = ((window + batch) * 17 / 16 + 2) * kRowElements * sizeof(LazyVertex) / page + 2;
    const std::uint64_t resident = ring2dResidentPages(ring->data2(), bytes);
    EXPECT_LE(resident, needed) << "of " << bytes / page << " pages";
    EXPECT_LE(ring->span(), (window + batch) * 17 / 16 + 1);
}

// A default packet record is zero bytes, so a packet ring's megabytes come
// zeroed and cost memory only where datagrams are written, although the
// record's time has a constructor.
TEST(Ring, PacketRecordsCostMemoryOnlyWhereWritten)
{
    using Record = zelto::PacketRecord<1500>;
    auto ring = std::make_unique<zelto::Ring<Record, 4096>>();
    const std::uint8_t datagram[1200] = {7};
    for (int i = 0; i < 8; ++i)
        ring->push_back_slot().assign(zelto::Time{}, i, datagram, sizeof datagram);
    const Record* slots = ring->begin().p0();
    const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
    const std::uint64_t resident = ring2dResidentPages(slots, 4096 * sizeof(Record));
    EXPECT_LE(resident, 8 * sizeof(Record) / page + 2) << "of " << 4096 * sizeof(Record) / page << " pages";
    const Record& untouched = slots[4000];
    EXPECT_EQ(untouched.time, zelto::Time{});
    EXPECT_EQ(untouched.index, 0);
    EXPECT_EQ(untouched.length, 0u);
    EXPECT_EQ(slots[3].index, 3);
}

} // namespace

namespace {

// Large ring storage is zeroed, aligned, and fenced on both sides; small
// blocks still come from the heap.
TEST(ZeroedStorage, LargeBlocksAreZeroedAlignedAndFenced)
{
    using zelto::impl::allocateZeroed;
    using zelto::impl::freeZeroed;
    using zelto::impl::kMappedStorageMin;
    for (const std::size_t count : {std::size_t(1), kMappedStorageMin / 44 - 1, kMappedStorageMin / 44 + 1,
                                    std::size_t(3) * kMappedStorageMin / 44}) {
        auto* p = static_cast<unsigned char*>(allocateZeroed(count, 44));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << count;
        const std::size_t bytes = count * 44;
        EXPECT_EQ(std::count(p, p + bytes, 0), std::ptrdiff_t(bytes)) << count;
        std::fill(p, p + bytes, 0xab);
        freeZeroed(p, count, 44);
    }
    EXPECT_THROW(allocateZeroed(SIZE_MAX / 8, 16), std::bad_alloc);

    const std::size_t count = 2 * kMappedStorageMin / 44;
    auto* p = static_cast<volatile unsigned char*>(allocateZeroed(count, 44));
    EXPECT_DEATH(p[count * 44 + 64] = 1, "");
    EXPECT_DEATH(p[-std::ptrdiff_t(sysconf(_SC_PAGESIZE))] = 1, "");
    freeZeroed(const_cast<unsigned char*>(p), count, 44);
}

} // namespace

// Rings sized at run time over one block of elements: each stays within
// its own rows, whatever the other's batches and strides do, and refuses a
// batch past the rows it was given.
TEST(Ring2D, RingsSizedAtRunTimeShareOneBlockWithoutTouchingEachOther)
{
    using R = zelto::Ring2D_ex<Header, zelto::ring_dynamic_extent, Vertex, zelto::ring_dynamic_extent>;
    constexpr std::uint64_t kNarrow = 6, kWide = 20, kWidth = 5;
    auto block = zelto::impl::allocateRowElements<Vertex>((kNarrow + kWide) * kWidth);
    Vertex* const elements = block.get();
    R narrow(kNarrow, kWidth, elements);
    R wide(kWide, kWidth, elements + kNarrow * kWidth);
    EXPECT_EQ(narrow.rows(), kNarrow);
    EXPECT_EQ(wide.rows(), kWide);
    EXPECT_EQ(wide.columns(), kWidth);

    struct Step {
        R* ring;
        std::uint64_t rows, stride;
        float mark;
    };
    for (const Step& s : {Step{&narrow, 4, 5, 1.f}, Step{&wide, 20, 5, 2.f}, Step{&narrow, 6, 3, 3.f},
                          Step{&wide, 7, 2, 4.f}, Step{&narrow, 5, 5, 5.f}}) {
        s.ring->prepare_emplace_back(s.rows, s.stride);
        for (std::uint64_t i = 0; i < s.rows; ++i)
            for (std::uint64_t j = 0; j < s.stride; ++j)
                s.ring->emplace_back_at(i, j, Vertex{s.mark, s.mark});
        s.ring->finish_emplace_back();
        const bool isNarrow = s.ring == &narrow;
        const Vertex* begin = isNarrow ? elements : elements + kNarrow * kWidth;
        const Vertex* end = isNarrow ? elements + kNarrow * kWidth : elements + (kNarrow + kWide) * kWidth;
        const Vertex* other = isNarrow ? elements + kNarrow * kWidth : elements;
        const std::uint64_t otherCount = isNarrow ? kWide * kWidth : kNarrow * kWidth;
        EXPECT_EQ(std::count_if(begin, end, [&](const Vertex& v) { return v.x == s.mark; }),
                  std::int64_t(s.rows * s.stride))
            << "mark " << s.mark;
        EXPECT_EQ(std::count_if(other, other + otherCount, [&](const Vertex& v) { return v.x == s.mark; }), 0)
            << "mark " << s.mark;
    }
    EXPECT_DEATH(narrow.prepare_emplace_back(kNarrow + 1, 1), assertPattern("s <= N && t <= M", kRing2DFile));
    EXPECT_DEATH(wide.prepare_emplace_back(1, kWidth + 1), assertPattern("s <= N && t <= M", kRing2DFile));
}
