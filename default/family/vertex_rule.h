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

// I the colour of the view's mode, J the split window's; a negative I
// hides. Colours are never negative, so I carries both.
struct ColourVertices {
    template <class Point>
    NIMBULO_INLINE_SINK static PointXYZIJ show(Point& p, int colour, int split)
    {
        return {p.x, p.y, p.z, p.GetColor(colour), p.GetColor(split)};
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

} // namespace zelto::nimbulo
