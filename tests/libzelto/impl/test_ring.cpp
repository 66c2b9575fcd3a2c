/*
 * Drives a fixed-capacity ring through adds, takes, clears and iterator arithmetic, and compares
 * the results with values worked out by hand. Many tests first move the head, usually by filling
 * the ring and popping, so that the live range wraps past the last slot. They then look both at
 * the elements in order and at the raw slots behind them through p0(). Iterators carry a step
 * count that starts at the head's slot and is not reduced at the ring's end. Forbidden calls are
 * run as death tests against the text of the failing assertion.
 */
#include "assert_regex.h"

#include <Core/miscellany.h>
#include <zelto/impl/ring>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using nimbulo::test::assertPattern;

// Must match the end of the path the assertion prints. If the header moves, the death tests here
// fail although the ring still stops.
const std::string kRingFile = "libzelto/include/zelto/impl/ring";

// A record that is not trivially constructible, so the ring's new[] path is
// exercised beside the calloc path of plain records.
struct Tagged {
    int value = 0;
    // Tells which constructor ran: "default" for a default-constructed slot, "set" for a record
    // built from an int. Zero-filled memory would show neither.
    std::string tag = "default";
    Tagged() = default;
    explicit Tagged(int v) : value(v), tag("set") {}
};

using Ring8 = zelto::Ring<int, 8>;

// The loop ends on step counts, not slot addresses, so a full ring yields all eight elements
// although its begin and end share a slot.
std::vector<int> walk(Ring8& ring)
{
    std::vector<int> out;
    for (auto it = ring.begin(); it != ring.end(); ++it)
        out.push_back(*it);
    return out;
}

// Slot index of an element, through the pointer conversion.
template <class Ring>
std::ptrdiff_t slotOf(Ring& ring, typename Ring::iterator it)
{
    // The conversion folds the step count into the slots: in a ring of 8, step 9 gives slot 1. The
    // cast to int* limits this helper to rings of int.
    return static_cast<int*>(it) - ring.begin().p0();
}

TEST(Ring, NewRingIsEmpty)
{
    Ring8 ring;
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.not_empty());
    EXPECT_FALSE(ring.full());
    EXPECT_TRUE(ring.not_full());
    EXPECT_TRUE(ring.begin() == ring.end());
    EXPECT_EQ(ring.begin().steps(), 0);
    EXPECT_EQ(ring.end().steps(), 0);
    const int* slots = ring.begin().p0();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(slots[k], 0) << "slots start with default elements";
}

TEST(Ring, FullRingRefusesAnotherElement)
{
    Ring8 ring;
    for (int v = 1; v <= 8; ++v)
        ring.push_back(int(v));
    EXPECT_TRUE(ring.full());
    EXPECT_FALSE(ring.not_full());
    EXPECT_EQ(ring.size(), 8u);
    // The statement runs in a child process, so the second death test starts from the same full
    // ring as the first.
    EXPECT_DEATH(ring.push_back(9), assertPattern("!full()", kRingFile));
    EXPECT_DEATH(ring.emplace_back(9), assertPattern("!full()", kRingFile));
    EXPECT_EQ(walk(ring), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})) << "nothing overwritten";
}

TEST(Ring, ReadingAnEmptyRingStops)
{
    const std::vector<std::pair<const char*, std::function<void(Ring8&)>>> reads = {
        {"peek_front", [](Ring8& r) { (void)r.peek_front(); }},
        {"peek_back", [](Ring8& r) { (void)r.peek_back(); }},
        {"front", [](Ring8& r) { (void)r.front(); }},
        {"back", [](Ring8& r) { (void)r.back(); }},
        {"pop_front", [](Ring8& r) { (void)r.pop_front(); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        Ring8 ring;
        EXPECT_DEATH(read(ring), assertPattern("!empty()", kRingFile));
        // Emptied again after use: the same holds.
        ring.push_back(1);
        (void)ring.pop_front();
        // The head is now at 1 and slot 0 holds a default again, so the check has to follow the
        // element count, not the head's position.
        EXPECT_DEATH(read(ring), assertPattern("!empty()", kRingFile));
    }
}

TEST(Ring, WrappedRangeKeepsArrivalOrder)
{
    Ring8 ring;
    for (int v = 1; v <= 8; ++v)
        ring.push_back(int(v));
    for (int k = 0; k < 6; ++k)
        (void)ring.pop_front();
    // Head is 6 and size 2, so 9 goes to slot (6 + 2) % 8 = 0 and 10 to slot 1.
    ring.push_back(9);
    ring.emplace_back(10);

    EXPECT_EQ(ring.peek_front(), 7);
    EXPECT_EQ(ring.peek_back(), 10);
    EXPECT_EQ(ring.front(), 7);
    EXPECT_EQ(ring.back(), 10);
    EXPECT_EQ(walk(ring), (std::vector<int>{7, 8, 9, 10}));
    EXPECT_EQ(ring.begin().steps(), 6);
    // Head 6 plus four elements gives 10, not 2. Keeping the count unreduced makes end minus begin
    // equal the size even when the range wraps.
    EXPECT_EQ(ring.end().steps(), 10);
    EXPECT_EQ(ring.end() - ring.begin(), 4);
    EXPECT_EQ(*(ring.begin() + 2), 9);
    EXPECT_EQ(*(ring.end() - 1), 10);

    // The slots visited are 6, 7, 0, 1.
    std::vector<std::ptrdiff_t> slots;
    for (auto it = ring.begin(); it != ring.end(); ++it)
        slots.push_back(slotOf(ring, it));
    EXPECT_EQ(slots, (std::vector<std::ptrdiff_t>{6, 7, 0, 1}));

    auto it = ring.end();
    --it;
    EXPECT_EQ(*it, 10);
    EXPECT_EQ(static_cast<int*>(it), &*it);
    auto post = it++;
    EXPECT_EQ(post.steps(), 9);
    EXPECT_EQ(it.steps(), 10);
}

TEST(Ring, PopFrontHandsOverAndEffPopFrontLeavesTheSlot)
{
    Ring8 ring;
    for (int v = 1; v <= 8; ++v)
        ring.push_back(int(v));
    // p0() is slot 0 wherever the head stands, so this pointer stays usable for looking at slots
    // already popped.
    int* slots = ring.begin().p0();

    EXPECT_EQ(ring.pop_front(), 1);
    EXPECT_EQ(slots[0], 0) << "pop_front leaves a default element";
    ring.eff_pop_front();
    EXPECT_EQ(slots[1], 2) << "eff_pop_front leaves the old content";
    EXPECT_EQ(ring.size(), 6u);
    EXPECT_EQ(ring.peek_front(), 3);

    // Advance the head to the last slot, then across it, with each form.
    for (int k = 0; k < 5; ++k)
        (void)ring.pop_front();
    EXPECT_EQ(ring.begin().steps(), 7);
    // Goes to slot 0 and keeps the ring non-empty after the next pop, so the head returns to 0 by
    // wrapping and not because the ring ran empty.
    ring.push_back(9);
    (void)ring.pop_front();
    EXPECT_EQ(ring.begin().steps(), 0) << "pop_front wraps the head from N-1 to 0";

    Ring8 other;
    for (int v = 1; v <= 8; ++v)
        other.push_back(int(v));
    for (int k = 0; k < 7; ++k)
        other.eff_pop_front();
    EXPECT_EQ(other.begin().steps(), 7);
    other.eff_pop_front();
    EXPECT_EQ(other.begin().steps(), 0) << "eff_pop_front wraps the head from N-1 to 0";
    EXPECT_TRUE(other.empty());
}

TEST(Ring, ClearResetsLiveElementsAndHead)
{
    for (bool eff : {false, true}) {
        SCOPED_TRACE(eff ? "eff_clear" : "clear");
        Ring8 ring;
        // On an empty ring whose head moved, only the head changes.
        ring.push_back(1);
        ring.push_back(2);
        (void)ring.pop_front();
        (void)ring.pop_front();
        EXPECT_EQ(ring.begin().steps(), 2);
        eff ? ring.eff_clear() : ring.clear();
        EXPECT_TRUE(ring.empty());
        EXPECT_EQ(ring.begin().steps(), 0);

        // A wrapped live range: clear writes defaults into it, eff_clear not.
        for (int v = 1; v <= 8; ++v)
            ring.push_back(int(v));
        // eff_pop_front leaves the old values in the popped slots, which lets the comparison below
        // tell slots that clear wrote from slots it skipped.
        for (int k = 0; k < 6; ++k)
            ring.eff_pop_front();
        ring.push_back(9);
        ring.push_back(10);
        int* slots = ring.begin().p0();
        eff ? ring.eff_clear() : ring.clear();
        EXPECT_TRUE(ring.empty());
        EXPECT_EQ(ring.begin().steps(), 0);
        EXPECT_EQ(ring.end().steps(), 0);
        // The live slots are 6, 7, 0 and 1, holding 7, 8, 9 and 10. clear zeroes just those; slots
        // 2 to 5 were popped earlier and keep 3 to 6 in both cases.
        const std::vector<int> expected =
            eff ? std::vector<int>{9, 10, 3, 4, 5, 6, 7, 8} : std::vector<int>{0, 0, 3, 4, 5, 6, 0, 0};
        EXPECT_EQ(std::vector<int>(slots, slots + 8), expected);

        ring.push_back(11);
        EXPECT_EQ(slots[0], 11) << "the next element lands in slot 0";
    }
}

TEST(Ring, FullRingBeginAndEndShareASlotButDiffer)
{
    Ring8 ring;
    for (int v = 1; v <= 8; ++v)
        ring.push_back(int(v));
    (void)ring.pop_front();
    ring.push_back(9);  // head 1, full
    // Steps 1 and 9 both fall on slot 1. Comparing addresses would make a full ring look empty to
    // a loop.
    EXPECT_EQ(static_cast<int*>(ring.begin()), static_cast<int*>(ring.end()));
    EXPECT_TRUE(ring.begin() != ring.end());
    EXPECT_EQ(ring.end() - ring.begin(), 8);

    const auto it = ring.begin() + 3;
    EXPECT_EQ(static_cast<int*>(it), static_cast<int*>(it + 8));
    EXPECT_FALSE(it == it + 8);

    Ring8::iterator a, b;
    EXPECT_TRUE(a == b) << "default iterators compare equal";
    EXPECT_EQ(a.p0(), nullptr);
    EXPECT_EQ(static_cast<int*>(a), nullptr);
}

TEST(Ring, IteratorMisuseStops)
{
    Ring8 ring;
    Ring8 other;
    ring.push_back(1);
    ring.push_back(2);
    auto begin = ring.begin();
    EXPECT_DEATH(--begin, assertPattern("_steps >= 1", kRingFile));
    auto end = ring.end();  // _steps 2
    // Going back 3 from step 2 would give a negative count. Going back exactly 2 is the limit and
    // lands on step 0.
    EXPECT_DEATH((void)(end - 3), assertPattern("_steps >= n", kRingFile));
    EXPECT_EQ((end - 2).steps(), 0);
    // Two rings have separate slots, so a distance between their iterators means nothing, even
    // though the step counts could be subtracted.
    EXPECT_DEATH((void)(ring.end() - other.begin()),
                 assertPattern("this->p0() == other.p0()", kRingFile));
}

TEST(Ring, PlainRecordsAndOwningRecordsStartAsDefaults)
{
    struct Plain {
        std::uint32_t a;
        std::uint8_t b[64];
    };
    zelto::Ring<Plain, 16> plain;
    // The ring is empty, so a loop up to end() would visit nothing. Counting steps to 16 reaches
    // every slot before any element is added.
    for (auto it = plain.begin(); it.steps() < 16; ++it) {
        EXPECT_EQ(it->a, 0u);
        EXPECT_EQ(it->b[63], 0);
    }

    zelto::Ring<Tagged, 4> tagged;
    tagged.emplace_back(5);
    EXPECT_EQ(tagged.peek_back().tag, "set");
    const Tagged out = tagged.pop_front();
    EXPECT_EQ(out.value, 5);
    // The head has moved to 1, so this is the slot just vacated. Its tag shows that a default
    // record was put back, not a moved-from one left behind.
    EXPECT_EQ(tagged.begin().p0()[0].tag, "default");
}

TEST(Ring, ParallelLoopOverAWrappedRingVisitsEveryElementOnce)
{
    constexpr std::uint64_t kN = 4096;
    auto ring = std::make_unique<zelto::Ring<std::uint32_t, kN>>();
    // Fill, drop 1000, refill: the live range wraps past the last slot.
    for (std::uint32_t v = 0; v < kN; ++v)
        ring->push_back(std::uint32_t(v));
    for (int k = 0; k < 1000; ++k)
        ring->eff_pop_front();
    // Adds 997 values, three short of full. The ring then holds 1000 to 5092, and its end is at
    // step 1000 + 4093 = 5093, past the last slot.
    for (std::uint32_t v = kN; v < kN + 1000 - 3; ++v)
        ring->push_back(std::uint32_t(v));
    ASSERT_EQ(ring->size(), kN - 3);
    ASSERT_GT(ring->end().steps(), std::int64_t(kN));

    auto& executor = zelto::nimbulo::global_executor();
    // Covers single elements, a grain that does not divide the range (4093 = 170 * 24 + 13) and
    // one larger than the whole range.
    for (std::size_t grain : {std::size_t(1), std::size_t(24), std::size_t(5000)}) {
        SCOPED_TRACE(grain);
        // Counters are atomic because the body may run on several threads. There is one for each
        // value from 0 to 5095, so a visit to a dropped value or to one of the three never added
        // shows up too.
        std::vector<std::atomic<int>> visits(kN + 1000);
        zelto::parallel_for_each(executor, *ring, grain,
                                 [&](const std::uint32_t& v) { visits[v].fetch_add(1); });
        for (std::uint32_t v = 0; v < visits.size(); ++v) {
            const bool live = v >= 1000 && v < kN + 1000 - 3;
            ASSERT_EQ(visits[v].load(), live ? 1 : 0) << "value " << v;
        }
    }
    // An empty range runs nothing.
    ring->eff_clear();
    // A plain int is enough, since the body must not run at all.
    int calls = 0;
    zelto::parallel_for_each(executor, *ring, 1, [&](const std::uint32_t&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

} // namespace
