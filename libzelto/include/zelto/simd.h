#pragma once

// Which vector form the decoders take. The program is built for every
// x86-64; a decoder with an AVX2 form takes it where the processor has AVX2
// (fused multiply-add stays off: it would change the roundings). Tests and
// benchmarks hold the wide forms off to run the SSE2 forms on the same
// processor.

#include <atomic>

namespace zelto::simd {

inline bool processorHasAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// Whether the processor (and the system) has AVX-512 F, DQ, BW and VL: a
// decoder may take a third form there, chosen as the AVX2 one is.
inline bool processorHasAvx512()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }();
    return has;
#else
    return false;
#endif
}

inline std::atomic<bool>& wideHeldOff()
{
    static std::atomic<bool> off{false};
    return off;
}

// Whether a decoder takes its AVX2 form now.
inline bool wide() { return processorHasAvx2() && !wideHeldOff().load(std::memory_order_relaxed); }

// Holds the wide forms off while it lives (or, given false, leaves them on).
class NarrowOnly {
public:
    explicit NarrowOnly(bool narrow = true) : was_(wideHeldOff().exchange(narrow)) {}
    ~NarrowOnly() { wideHeldOff().store(was_); }
    NarrowOnly(const NarrowOnly&) = delete;
    NarrowOnly& operator=(const NarrowOnly&) = delete;

private:
    bool was_;
};

} // namespace zelto::simd
