// Both instances of a model's lane forms (zelto/impl/lanes.h), in
// namespaces sse2 and, where the build can have it, avx2 of the namespace
// this is included in:
//
//   #define ZELTO_LANES_MODEL <zelto/impl/<model>_lanes.h>
//   #include <zelto/impl/lanes_instances.h>
//
// No include guard on purpose: each inclusion makes one model's instances.

#ifndef ZELTO_LANES_MODEL
#error "name the model's lane forms in ZELTO_LANES_MODEL"
#endif

namespace sse2 {
#define ZELTO_LANES_WIDE 0
#include <zelto/impl/lanes_begin.h>
#include ZELTO_LANES_MODEL
#include <zelto/impl/lanes_end.h>
} // namespace sse2

#if ZELTO_HAS_WIDE_LANES
namespace avx2 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>
#include ZELTO_LANES_MODEL
#include <zelto/impl/lanes_end.h>
} // namespace avx2
#endif

#undef ZELTO_LANES_MODEL
