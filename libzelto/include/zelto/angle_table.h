#pragma once
// The process-wide sine and cosine table of the decoders: entry i holds
// sin and cos of i / 25,600 degrees over one turn. Built once, on first use,
// and shared read-only by every stack.
#include <cmath>
#include <cstdint>
#include <cstring>

// For the decoders' prefetch loops: a function that only prefetches looks
// free of side effects to the compiler, and a call to it is dropped unless
// it is inlined first.
#if defined(__GNUC__)
#define ZELTO_ALWAYS_INLINE __attribute__((always_inline))
#else
#define ZELTO_ALWAYS_INLINE
#endif

namespace zelto {

constexpr int DEGREES_IN_CIRCLE = 360;
constexpr int CONVERSION_FACTOR = 100;          // hundredths of a degree per degree
constexpr int ROTATION_ANGLE_RESOLUTION = 256;  // sub-steps per 0.01 degree
constexpr int MAX_AZI_LEN = DEGREES_IN_CIRCLE * CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION;

#if defined(__GNUC__)
#define ZELTO_COLD __attribute__((noinline, cold))
#else
#define ZELTO_COLD
#endif

// The rare part of wrapDegrees, out of line: a call to fmod inside a
// decoder's loop would make it keep its values in memory around the call.
ZELTO_COLD inline float wrapDegreesFar(float degrees)
{
    if (!std::isfinite(degrees))
        return 0.0f;
    float d = std::fmod(degrees, 360.0f);
    if (d < 0.0f)
        d += 360.0f;
    // A tiny negative angle plus 360 rounds to 360 in float.
    if (d >= 360.0f)
        d -= 360.0f;
    return d;
}

// An angle in degrees wrapped into [0, 360); a non-finite angle gives 0, so
// whatever a calibration holds, the result is safe to turn into an index.
// Within a turn either side, one add or subtract gives the bits fmod would
// (both are exact there); only angles further out pay for fmod.
inline float wrapDegrees(float degrees)
{
    if (__builtin_expect(degrees >= 0.0f && degrees < 360.0f, 1))
        return degrees;
    if (degrees < 0.0f && degrees > -360.0f) {
        // A tiny negative angle plus 360 rounds to 360 in float.
        const float d = degrees + 360.0f;
        return d >= 360.0f ? d - 360.0f : d;
    }
    if (degrees >= 360.0f && degrees < 720.0f)
        return degrees - 360.0f;
    return wrapDegreesFar(degrees);
}

// The sine and cosine of one table entry, side by side so a read takes one
// cache line.
struct SinCos {
    float sin;
    float cos;
};

// The quadrant that every angle within [low, high] degrees lies in, clear
// of its axes by far more than a float sum's rounding moves an angle, so
// that their indexes fold by that quadrant alone (AngleTable::within); -1
// when the span leaves a quadrant or the turn, is empty (low above high, as
// the span of no channel is) or is not a number.
inline int commonQuadrant(double low, double high)
{
    constexpr double kMargin = 0.01;
    if (!(low >= kMargin && low <= high && high <= 360.0 - kMargin))
        return -1;
    const int q = int(low / 90.0);
    return low - kMargin >= 90.0 * q && high + kMargin < 90.0 * (q + 1) ? q : -1;
}

// The two small tables every entry is built from by angle addition, in
// double: a coarse step (every kFineSteps-th) and a fine one. The fine
// pair holds its values in the coarse pair's order swapped, so one product
// of the two pairs gives both terms of the sine of their sum.
struct CoarseStep {
    double sin;
    double cos;
};
struct FineStep {
    double cos;
    double sin;
};

// What the pair r of the stored quarter is worked out from, by r's bits:
// the coarse and fine steps of its sine (entry r) beside those of its
// cosine (entry r + kQuarter), so that one wide multiply of a coarse row
// (index r >> 11) by a fine row (index r & 4095) gives all four terms. A
// quarter turn is 562.5 coarse steps: bit 11 of r says whether the
// cosine's fine step carries into the next coarse one.
struct alignas(32) CoarseRow {
    CoarseStep sine, cosine;
};
struct alignas(32) FineRow {
    FineStep sine, cosine;
};

#if defined(__GNUC__)
#define ZELTO_NO_SANITIZE __attribute__((no_sanitize("address", "undefined")))
#else
#define ZELTO_NO_SANITIZE
#endif

class AngleTable {
public:
    static const AngleTable& instance();

    static constexpr int kQuarter = MAX_AZI_LEN / 4;
    static constexpr int kFineSteps = 4096;
    static constexpr int kFineShift = 12;
    static_assert(1 << kFineShift == kFineSteps, "a fine index is the low bits of an entry's");
    // The builder's sine sequence runs a turn and a quarter on (the cosines
    // of the last quarter among it).
    static constexpr int kCoarseSteps = (MAX_AZI_LEN + kQuarter + kFineSteps - 1) / kFineSteps + 1;
    // Far above the error of the sum (a few units of 1e-16 for values
    // within 1): where the sum lies nearer a point between two floats, the
    // entry is the library's.
    static constexpr double kSumError = 1e-14;
    static constexpr int kRowShift = kFineShift - 1;
    static_assert(kQuarter % kFineSteps == kFineSteps / 2, "a quarter turn ends half way through a coarse step");
    static constexpr int kCoarseRows = ((kQuarter - 1) >> kRowShift) + 1;

    // Entry i of the sine sequence (sine of step i) by the small tables,
    // as the table's builder takes it: false where the sum is too near a
    // point between two floats to give the library's float.
    ZELTO_NO_SANITIZE static bool stepSum(const CoarseStep& coarse, const FineStep& fine, float& entry)
    {
        const double sum = coarse.sin * fine.cos + coarse.cos * fine.sin;
        const float below = static_cast<float>(sum - kSumError), above = static_cast<float>(sum + kSumError);
        entry = below;
        return below == above;
    }
    ZELTO_NO_SANITIZE bool stepSum(int i, float& entry) const
    {
        return stepSum(coarse_[i >> kFineShift], fine_[i & (kFineSteps - 1)], entry);
    }
    // Stored pair r (0 <= r < kQuarter) of the quarter turn, the same bits,
    // worked out from the small tables (cache-resident where a decoder
    // reads the big one at a new line for every channel); read from the
    // big table only where the sum cannot tell the float.
    SinCos computedPair(int r) const
    {
        const CoarseRow& coarse = coarseRows_[r >> kRowShift];
        const FineRow& fine = fineRows_[r & (kFineSteps - 1)];
        SinCos e;
        // Both sums always, and no branch between them.
        const int sure = int(stepSum(coarse.sine, fine.sine, e.sin)) & int(stepSum(coarse.cosine, fine.cosine, e.cos));
        if (__builtin_expect(!sure, 0))
            return quarter_[r];
        return e;
    }
    // at(i), the same bits, by computedPair.
    SinCos computed(int i) const
    {
        const unsigned q = unsigned(i >= kQuarter) + unsigned(i >= 2 * kQuarter) + unsigned(i >= 3 * kQuarter);
        const int r = i - int(q) * kQuarter;
        if (__builtin_expect(r == 0, 0))
            return axes_[q];
        return turnedBits(computedPair(r), q);
    }
    // within(i, q), the same bits, by computedPair.
    SinCos computedWithin(int i, unsigned q) const { return turnedBits(computedPair(i - int(q) * kQuarter), q); }
    const CoarseRow* coarseRows() const { return coarseRows_; }
    const FineRow* fineRows() const { return fineRows_; }

    // Sine and cosine of entry i, 0 <= i < MAX_AZI_LEN: the first quarter
    // turn is stored and the others are its entries turned (a quarter turn
    // swaps sine and cosine, a half turn negates both; the floats agree bit
    // for bit). Only the axis points differ (sin 180, cos 90, cos 270 lie
    // within 1e-15 of zero but are not zero), and they are kept apart.
    // Without branches on the quadrant (an azimuth's and an elevation's
    // alternate): the pair as one 64-bit word, sine in the low half, rotated
    // by half its width for a quarter turn and its sign bits flipped.
    SinCos at(int i) const
    {
        const unsigned q = unsigned(i >= kQuarter) + unsigned(i >= 2 * kQuarter) + unsigned(i >= 3 * kQuarter);
        const int r = i - int(q) * kQuarter;
        if (__builtin_expect(r == 0, 0))
            return axes_[q];
        return turnedBits(quarter_[r], q);
    }
    // at(i) for an index inside quadrant q, off its axis (commonQuadrant).
    SinCos within(int i, unsigned q) const { return turnedBits(quarter_[i - int(q) * kQuarter], q); }
    // What turns the stored quarter into quadrant q, for decoders whose
    // indexes mostly stay in the quadrant of the point before while nothing
    // bounds a block's span beforehand (the mirror heads' adjust rows, the
    // optical turns).
    struct Fold {
        int turns;               // q quarter turns of entries
        unsigned rotate;         // 32 swaps sine and cosine
        std::uint64_t signs;     // the sign bits to flip
        explicit Fold(unsigned q = 0)
            : turns(int(q) * kQuarter), rotate((q & 1) * 32u),
              signs(std::uint64_t(q & 2) << 30 | std::uint64_t((q + 1) & 2) << 62)
        {
        }
    };
    // at(i) for any i: by f while i lies inside f's quadrant off its axis
    // (one subtract and one compare); otherwise by at(i), and f becomes
    // i's quadrant for the indexes that follow.
    SinCos following(int i, Fold& f) const
    {
        const unsigned r = unsigned(i) - unsigned(f.turns);
        if (__builtin_expect(r - 1u < unsigned(kQuarter) - 1u, 1))
            return folded(r, f);
        f = foldOf(i);
        return at(i);
    }
    // Stored pair r (0 < r < kQuarter) turned into f's quadrant.
    SinCos folded(unsigned r, const Fold& f) const
    {
        std::uint64_t v;
        std::memcpy(&v, quarter_ + r, sizeof v);
        v = (v << f.rotate | v >> ((64u - f.rotate) & 63u)) ^ f.signs;
        SinCos e;
        std::memcpy(&e, &v, sizeof e);
        return e;
    }
    // The fold of the quadrant index i lies in.
    static Fold foldOf(int i)
    {
        return Fold(unsigned(i >= kQuarter) + unsigned(i >= 2 * kQuarter) + unsigned(i >= 3 * kQuarter));
    }
    // Entry r of the first quarter turned by q quarter turns.
    static SinCos turned(SinCos p, int q)
    {
        const bool odd = (q & 1) != 0;
        float s = odd ? p.cos : p.sin;
        float c = odd ? p.sin : p.cos;
        if (q & 2)
            s = -s;
        if ((q + 1) & 2)
            c = -c;
        return {s, c};
    }
    // The stored quarter turn (kQuarter pairs) and the four axis entries, for
    // decoders that fold indexes themselves (wide loads, gathers).
    const SinCos* quarter() const { return quarter_; }
    const SinCos* axes() const { return axes_; }

    // The table index of an angle in degrees, wrapped into one turn.
    static int index(float degrees) { return indexOfWrapped(wrapDegrees(degrees)); }
    // The same for an angle wrapDegrees already gave. One multiply by the
    // steps a degree: the product by 100 and then by 256 has the same bits,
    // since a power of two scales without rounding.
    static int indexOfWrapped(float wrapped)
    {
        constexpr double kSteps = double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
        const int i = static_cast<int>(double(wrapped) * kSteps);
        return i >= MAX_AZI_LEN ? i - MAX_AZI_LEN : i;
    }

    // Sine and cosine of an angle in degrees, in double: the nearest table
    // entry turned on by the residual below a step (first order; the rest is
    // below 1e-12). As close to std::sin and std::cos as the tables' float
    // entries allow, at the cost of two lookups.
    void sinCos(double degrees, double& s, double& c) const
    {
        constexpr double kSteps = double(CONVERSION_FACTOR) * ROTATION_ANGLE_RESOLUTION;
        constexpr double kRadPerStep = 3.141592653589793 / 180.0 / kSteps;
        if (!(degrees >= 0.0 && degrees < 360.0)) {
            if (!std::isfinite(degrees))
                degrees = 0.0;
            degrees = std::fmod(degrees, 360.0);
            if (degrees < 0.0)
                degrees += 360.0;
        }
        const double steps = degrees * kSteps;
        int i = static_cast<int>(steps + 0.5);
        const double residual = (steps - double(i)) * kRadPerStep;
        if (i >= MAX_AZI_LEN)
            i -= MAX_AZI_LEN;
        const SinCos e = at(i);
        const double ts = e.sin, tc = e.cos;
        s = ts + tc * residual;
        c = tc - ts * residual;
    }

    AngleTable(const AngleTable&) = delete;
    AngleTable& operator=(const AngleTable&) = delete;

private:
    AngleTable();
    ~AngleTable();
    // A stored pair turned into quadrant q, as at() turns it.
    static SinCos turnedBits(SinCos p, unsigned q)
    {
        std::uint64_t v;
        std::memcpy(&v, &p, sizeof v);
        v = (q & 1) ? (v << 32 | v >> 32) : v;
        v ^= std::uint64_t(q & 2) << 30 | std::uint64_t((q + 1) & 2) << 62;
        std::memcpy(&p, &v, sizeof p);
        return p;
    }
    SinCos* quarter_;
    SinCos axes_[4];
    alignas(64) CoarseStep coarse_[kCoarseSteps];
    alignas(64) FineStep fine_[kFineSteps];
    alignas(64) CoarseRow coarseRows_[kCoarseRows];
    alignas(64) FineRow fineRows_[kFineSteps];
};

}  // namespace zelto
