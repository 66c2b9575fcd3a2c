#pragma once
// The LirvanKelo lane passes as they were (lirvan_kelo_lanes_before.h), in
// both widths, for the decoders' `lanePass`.
#include <zelto/lirvan_kelo.h>

namespace zelto::LirvanKelo::lanes {

namespace before_sse2 {
#define ZELTO_LANES_WIDE 0
#include <zelto/impl/lanes_begin.h>
#include "lirvan_kelo_lanes_before.h"
#include <zelto/impl/lanes_end.h>
} // namespace before_sse2

#if ZELTO_HAS_WIDE_LANES
namespace before_avx2 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>
#include "lirvan_kelo_lanes_before.h"
#include <zelto/impl/lanes_end.h>
} // namespace before_avx2
#endif

// The replaced pass of the form the decoders take now (four lanes or eight).
inline BlockPass cyroBlockPassBefore()
{
#if ZELTO_HAS_WIDE_LANES
    if (wideLanes())
        return &before_avx2::cyroBlock;
#endif
    return &before_sse2::cyroBlock;
}
inline BlockPass keloBlockPassBefore()
{
#if ZELTO_HAS_WIDE_LANES
    if (wideLanes())
        return &before_avx2::keloBlock;
#endif
    return &before_sse2::keloBlock;
}

} // namespace zelto::LirvanKelo::lanes
