#pragma once
// The optical-centre correction's sights of a block's channels, four or
// eight doubles a step: the division and square-root chains are what the
// corrected decoders wait on, and AVX-512's eight lanes take a step in the
// time of AVX2's four. Any decoder whose channels carry the correction's
// beams (OpticalCenterCorrection::Beam as columns) takes them: it reads its
// own units into measured distances, sees them here, and places the records
// from the columns the sights fill.
#include <zelto/impl/lanes.h>
#include <zelto/simd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace zelto::optical_sights {

constexpr unsigned kMaxChannels = 128;

// The sines and cosines of the channels' beams (azimuth offset, elevation),
// one array a value, room for kMaxChannels.
struct SightBeams {
    const double* sa;
    const double* ca;
    const double* se;
    const double* ce;
};

// What a sight takes from its channel alone, worked out once a packet: the
// centre's offset across the beam's azimuth, its magnitude, the offset along
// it, and whether the beam is short of the vertical (all bits set).
struct ChannelTerms {
    alignas(64) double across[kMaxChannels], acrossSize[kMaxChannels], along[kMaxChannels], ahead[kMaxChannels];
    std::array<double, 3> centre;
};

// Where the sights go, by channel: the corrected range, elevation (the
// channel's plus its turn) and azimuth turn rounded to float, all bits set
// where see() gives a small turn (`small`), and where a return with a
// distance moves but only the full formula corrects it (`close`).
struct SightColumns {
    float* range;
    float* elevation;
    float* turn;
    std::int32_t* small;
    std::int32_t* close;
};

// Set, the sights keep to four lanes (tests run both forms).
inline std::atomic<bool>& eightLanesHeldOff()
{
    static std::atomic<bool> off{false};
    return off;
}

// Holds the eight-lane form off while it lives (or, given false, leaves it
// on).
class FourLanesOnly {
public:
    explicit FourLanesOnly(bool four = true) : was_(eightLanesHeldOff().exchange(four)) {}
    ~FourLanesOnly() { eightLanesHeldOff().store(was_); }
    FourLanesOnly(const FourLanesOnly&) = delete;
    FourLanesOnly& operator=(const FourLanesOnly&) = delete;

private:
    bool was_;
};

} // namespace zelto::optical_sights

#if ZELTO_HAS_WIDE_LANES
// Opens a lane function's body: each product and sum rounded by itself.
#if defined(__clang__)
#define OPTICAL_LANES_SEPARATE _Pragma("clang fp contract(off)")
#else
#define OPTICAL_LANES_SEPARATE
#endif

namespace zelto::optical_sights {

namespace avx2 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>
#include <zelto/impl/optical_correction_lanes.h>
#include <zelto/impl/lanes_end.h>
} // namespace avx2

// AVX-512 implies fused multiply-add to the compiler, which would contract
// the products and sums: kept off here, as the AVX2 target has none (clang
// takes its own pragma in each function, OPTICAL_LANES_SEPARATE).
#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif
namespace avx512 {
#define ZELTO_LANES_WIDE 1
#define OPTICAL_LANES_EIGHT 1
#include <zelto/impl/lanes_begin.h>
#undef ZELTO_LANE_TARGET
#define ZELTO_LANE_TARGET __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl")))
#include <zelto/impl/optical_correction_lanes.h>
#include <zelto/impl/lanes_end.h>
#undef OPTICAL_LANES_EIGHT
} // namespace avx512
#if !defined(__clang__)
#pragma GCC pop_options
#endif

// Whether the sights take eight lanes now.
inline bool eightLanes()
{
    return simd::processorHasAvx512() && !eightLanesHeldOff().load(std::memory_order_relaxed);
}

// The widest form the processor runs; callers take it where AVX2 is on
// (simd::wide()).
struct SightPasses {
    decltype(&avx2::takeTerms) takeTerms;
    decltype(&avx2::see) see;
    // Channels a step: n passed to both is a multiple of this.
    unsigned lanes;
};
inline SightPasses widestSights()
{
    if (eightLanes())
        return {&avx512::takeTerms, &avx512::see, avx512::kLanes};
    return {&avx2::takeTerms, &avx2::see, avx2::kLanes};
}

} // namespace zelto::optical_sights
#endif
