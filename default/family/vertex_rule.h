#pragma once

// How a stored point becomes a drawn vertex, and how the views tell a drawn
// vertex from a hidden one. A model names one in its traits as
// `using Vertices = ...;` (ColourVertices unless it says so).
//
//   show(p, colour, split)  the vertex of a shown point
//   hide(v, p)              the vertex of a point that is not drawn
//   drawn(v, p)             whether the table, the PCD export and the counts
//                           take the cell
//   select(v) / selected(v) the selection's mark on a vertex, and whether a
//                           vertex carries it (its colour comes back when
//                           the box leaves it)

#include "../point_array.h"

#include <type_traits>
#include <utility>

// A rule runs once per point inside the decoder's sink: it must be inlined
// there, or every point pays a call and a returned vertex. The parser core's
// sinks take the same mark.
#ifndef NIMBULO_INLINE_SINK
#if defined(__GNUC__)
#define NIMBULO_INLINE_SINK __attribute__((always_inline))
#else
#define NIMBULO_INLINE_SINK
#endif
#endif

namespace zelto::nimbulo {

// A point's colour for a mode. `count` is what a field colour divides the
// field by (the run's colourCount of the traits); 0 keeps the point's own
// default, and points whose colours have no such count ignore it.
template <class Point, class = void>
struct ColourTakesCount : std::false_type {};
template <class Point>
struct ColourTakesCount<Point, std::void_t<decltype(std::declval<const Point&>().GetColor(0, 0))>> : std::true_type {};

template <class Point>
NIMBULO_INLINE_SINK inline float pointColour(const Point& p, int mode, int count)
{
    if constexpr (ColourTakesCount<Point>::value) {
        if (count > 0)
            return p.GetColor(mode, count);
    }
    return p.GetColor(mode);
}

// I the colour of the view's mode, J the split window's; a negative I
// hides. Colours are never negative, so I carries both.
struct ColourVertices {
    template <class Point>
    NIMBULO_INLINE_SINK static PointXYZIJ show(Point& p, int colour, int split, int count = 0)
    {
        return {p.x, p.y, p.z, pointColour(p, colour, count), pointColour(p, split, count)};
    }
    template <class Point>
    NIMBULO_INLINE_SINK static void hide(PointXYZIJ& v, Point&)
    {
        v.i = -1.0f;
    }
    template <class Point>
    NIMBULO_INLINE_SINK static bool drawn(const PointXYZIJ& v, const Point&)
    {
        return v.i >= 0.0f;
    }
    NIMBULO_INLINE_SINK static void select(PointXYZIJ& v) { v.i = 2.0f; }
    NIMBULO_INLINE_SINK static bool selected(const PointXYZIJ& v) { return v.i > 1.0f; }
};

// A rule's vertex with the run's colour count, where its show takes one.
template <class Vertices, class Point, class = void>
struct ShowTakesCount : std::false_type {};
template <class Vertices, class Point>
struct ShowTakesCount<Vertices, Point, std::void_t<decltype(Vertices::show(std::declval<Point&>(), 0, 0, 0))>>
    : std::true_type {};
template <class Vertices, class Point>
NIMBULO_INLINE_SINK inline PointXYZIJ shownVertex(Point& p, int colour, int split, int count)
{
    if constexpr (ShowTakesCount<Vertices, Point>::value)
        return Vertices::show(p, colour, split, count);
    else
        return Vertices::show(p, colour, split);
}

} // namespace zelto::nimbulo
