#pragma once
// The one way the decoders write their lane forms. A model's lane forms are
// a file without an include guard, included once per register width, each
// time inside a namespace of its own:
//
//   namespace narrow {
//   #define ZELTO_LANES_WIDE 0            // 1 for the AVX2 instance
//   #include <zelto/impl/lanes_begin.h>
//   #include <zelto/impl/<model>_lanes.h>
//   #include <zelto/impl/lanes_end.h>
//   }
//
// (zelto/impl/lanes_instances.h makes both instances of a model's file.)
//
// Within an instance ZELTO_LANES_WIDE tells which it is, ZELTO_LANE marks
// an inlined lane function and ZELTO_LANE_ENTRY an out-of-line entry, both
// of the instance's target: the wide one is AVX2 without FMA, so each lane
// rounds as the narrow form does. Functions still say `inline` themselves.
// The caller picks an instance at run time with zelto::simd::wide().
#include <zelto/angle_table.h>
#include <zelto/impl/angle_lanes.h>

// Whether this build can have a wide instance: AVX2 in functions of that
// target only, so the binary runs on every x86-64.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#define ZELTO_HAS_WIDE_LANES 1
#include <immintrin.h>
#else
#define ZELTO_HAS_WIDE_LANES 0
#endif

// The entry `f` of the widest instance the processor runs, inside the
// namespace that holds the instances (zelto/impl/lanes_instances.h).
#if ZELTO_HAS_WIDE_LANES
#include <zelto/simd.h>
#define ZELTO_WIDEST(f) (::zelto::simd::wide() ? &avx2::f : &sse2::f)
#else
#define ZELTO_WIDEST(f) (&sse2::f)
#endif
