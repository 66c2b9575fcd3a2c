// Opens one instance of a model's lane forms (see zelto/impl/lanes.h).
// No include guard on purpose: each inclusion opens one instance.

#ifndef ZELTO_HAS_WIDE_LANES
#error "include <zelto/impl/lanes.h> outside every namespace first"
#endif
#ifndef ZELTO_LANES_WIDE
#error "define ZELTO_LANES_WIDE (0 or 1) before opening a lane instance"
#endif
#ifdef ZELTO_LANE
#error "a lane instance is already open"
#endif

#if ZELTO_LANES_WIDE
#define ZELTO_LANE_TARGET __attribute__((target("avx2")))
// Wide vectors pass only between functions of the AVX2 target.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#else
#define ZELTO_LANE_TARGET
#endif

#define ZELTO_LANE ZELTO_ALWAYS_INLINE ZELTO_LANE_TARGET
#define ZELTO_LANE_ENTRY ZELTO_LANE_TARGET
