#pragma once

// Where a parser run puts the points it decodes. A model names one in its
// traits as `using PointStore = ...;` (RowsPerPacket unless it says so).

#include <type_traits>

namespace zelto::nimbulo {

// One row of both rings per packet of the batch. By frame a run replaces
// every row; by time the rows older than the kept window leave, reset by
// the decode tasks while they run.
struct RowsPerPacket {};

// A grid of the render buffer's rows by the run's points per packet,
// addressed by scan position: the decoder's sink(row, slot, point) names the
// cell, whatever packet of the batch it decodes. A cell keeps its point
// until a later packet writes the same cell; a record without a return (a
// disabled channel) writes a cell that draws nothing, so a point shown there
// before goes. Another points-per-packet count lays the grid out anew,
// empty: cells of the old width read at the new one would be other cells.
struct PersistentGrid {};

// What a grid run may gather beside its cells, one accumulator per decode
// task: add(point) for every record the task stores, merge(other) for each
// task's accumulator after the parallel loop, then publish(frb) with the
// frame locked (e.g. the field of view's extent).
struct NoReduction {
    template <class Point>
    void add(const Point&)
    {
    }
    void merge(const NoReduction&) {}
    template <class Frb>
    void publish(Frb&) const
    {
    }
};

// The same grid emptied at the start of every run: a frame shows only the
// cells its own packets wrote.
template <class Reduction = NoReduction>
struct ClearedGrid {
    using ReductionType = Reduction;
};

template <class Store>
struct IsClearedGrid : std::false_type {};
template <class Reduction>
struct IsClearedGrid<ClearedGrid<Reduction>> : std::true_type {};

template <class Store>
struct StoreReduction {
    using type = NoReduction;
};
template <class Reduction>
struct StoreReduction<ClearedGrid<Reduction>> {
    using type = Reduction;
};

template <class Store>
constexpr bool kIsGridStore = std::is_same_v<Store, PersistentGrid> || IsClearedGrid<Store>::value;

static_assert(!kIsGridStore<RowsPerPacket>);

} // namespace zelto::nimbulo
