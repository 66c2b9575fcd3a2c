// Closes the lane instance lanes_begin.h opened.
// No include guard on purpose: each inclusion closes one instance.

#if ZELTO_LANES_WIDE && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef ZELTO_LANE
#undef ZELTO_LANE_ENTRY
#undef ZELTO_LANE_TARGET
#undef ZELTO_LANES_WIDE
