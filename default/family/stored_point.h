#pragma once

// How the point ring keeps the records a decoder fills. By default it keeps
// each record as it is. A model whose records are mostly narrow fields may
// name a compact form in its traits, `using StoredPoint = FooStored;`,
// which holds every value of the record but its position:
//
//   static FooStored of(const Point& p);            // p as the ring keeps it
//   Point point(float x, float y, float z) const;   // the record again, bit
//                                                   // for bit, at that place
//   selected                                        // the selection mark,
//                                                   // written by the store
//
// The position is the vertex's that shares the record's slot: a point that
// is not drawn keeps its place in its vertex (with the hidden colour), so
// every record of the ring can be read back whole. The decoder fills whole
// records, into a row of them that stays in cache, and the run stores them
// as they are drawn; or, where its traits give
//
//   static unsigned decodeStoredInPlace(Calibration&, Status&, data, length,
//                                       row, Point* records, Stored* stored,
//                                       BlockDone&& done);
//
// decodeInPlace's work that also writes each slot's stored record, nothing
// selected, to the same slot of `stored` (the ring's row), the run draws the
// whole ones and only marks the selected. Its draw then may move a point but
// change nothing else the stored record keeps.

#include "vertex_rule.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace zelto::nimbulo {

namespace detail {
struct NoBlockDone {
    void operator()(unsigned, unsigned) const {}
};
template <class Traits, class = void>
struct DecoderStores : std::false_type {};
template <class Traits>
struct DecoderStores<Traits, std::void_t<decltype(Traits::decodeStoredInPlace(
                                 std::declval<typename Traits::Calibration&>(),
                                 std::declval<typename Traits::Status&>(), std::declval<const std::uint8_t*>(),
                                 std::uint32_t{}, std::uint32_t{}, std::declval<typename Traits::Point*>(),
                                 std::declval<typename Traits::StoredPoint*>(), NoBlockDone{}))>> : std::true_type {};
} // namespace detail

template <class Traits, class = void>
struct PointStorage {
    using Point = typename Traits::Point;
    using Stored = Point;
    static constexpr bool kCompact = false;
    static constexpr bool kDecoderStores = false;
    NIMBULO_INLINE_SINK static const Point& store(const Point& p) { return p; }
    NIMBULO_INLINE_SINK static const Point& load(const Stored& s, const PointXYZIJ&) { return s; }
};

template <class Traits>
struct PointStorage<Traits, std::void_t<typename Traits::StoredPoint>> {
    using Point = typename Traits::Point;
    using Stored = typename Traits::StoredPoint;
    static constexpr bool kCompact = true;
    static constexpr bool kDecoderStores = detail::DecoderStores<Traits>::value;
    static_assert(std::is_trivially_copyable_v<Stored> && std::is_trivially_destructible_v<Stored>,
                  "the ring copies and drops stored records as bytes");
    static_assert(std::is_same_v<typename Traits::Vertices, ColourVertices>,
                  "a compact record reads its position from a vertex that keeps the point's");
    NIMBULO_INLINE_SINK static Stored store(const Point& p) { return Stored::of(p); }
    NIMBULO_INLINE_SINK static Point load(const Stored& s, const PointXYZIJ& v) { return s.point(v.x, v.y, v.z); }
};

// The records of the ring's flat slots as whole points, for the views: the
// point table's columns and the exports read them through this.
template <class Storage>
struct StoredPoints {
    const typename Storage::Stored* records;
    const PointXYZIJ* vertices;
    typename Storage::Point operator[](int slot) const { return Storage::load(records[slot], vertices[slot]); }
};

} // namespace zelto::nimbulo
