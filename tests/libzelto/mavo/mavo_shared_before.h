#pragma once
// The Mavo decoders' shared parts as they were when mavo_before.h was
// taken: the fine sine table, the lane operations and models, the point
// batch, the records' stores and the closed form's terms and grid, verbatim
// from zelto/mavo.h and zelto/impl/mavo_lanes.h (FineSinCos's members from
// libzelto/src/mavo.cpp written in its class). The walks before read these,
// not the decoder's, so the identity test holds the decoder to frozen code.
#include <zelto/mavo.h>

namespace zelto_mavo_before {

using namespace zelto;
using namespace zelto::Mavo;

constexpr double kPi = 3.141592653589793;
constexpr double kDegPerRad = 180.0 / kPi;
constexpr double kRadPerDeg = kPi / 180.0;
constexpr double kOverPi = 1.0 / kPi;

// Table index of a raw angle in 1/512 degree, whole (x 50) or halved (x 25).
inline int rawIndex(int raw, int scale)
{
    int i = (raw * scale) % MAX_AZI_LEN;
    return i < 0 ? i + MAX_AZI_LEN : i;
}

// Sine and cosine of angles the closed-form model forms per point. The
// process-wide angle table answers the packets' raw angles exactly, but
// per-point angles scatter over its 73 MB and cost a cache miss each; this
// table of 1/64-degree steps (180 KiB, interpolated linearly: within 1e-7
// of the true value) stays in the cache.
class FineSinCos {
public:
    static constexpr int kPerDegree = 64;
    static constexpr int kEntries = 360 * kPerDegree;
    static const FineSinCos& instance()
    {
        static const FineSinCos table;
        return table;
    }
    void operator()(double degrees, double& s, double& c) const
    {
        double x = degrees * kPerDegree;
        if (!(std::fabs(x) < 1e15))
            x = std::isfinite(x) ? std::fmod(x, double(kEntries)) : 0.0;
        const double f = std::floor(x);
        const double w = x - f;
        // The index modulo the table without a division for angles within
        // a turn either way (the usual ones), by selects rather than branches.
        long long i = static_cast<long long>(f);
        if (i >= -kEntries && i < 2 * kEntries) {
            i = i < 0 ? i + kEntries : i;
            i = i >= kEntries ? i - kEntries : i;
        } else {
            i %= kEntries;
            if (i < 0)
                i += kEntries;
        }
        const Entry& a = entries_[std::size_t(i)];
        const Entry& b = entries_[std::size_t(i) + 1];
        s = a.s + (b.s - a.s) * w;
        c = a.c + (b.c - a.c) * w;
    }

    struct Entry {
        float s, c;
    };
    const Entry* entries() const { return entries_.data(); }

private:
    FineSinCos()
    {
        for (int i = 0; i <= kEntries; ++i) {
            const double a = double(i) / kPerDegree * kRadPerDeg;
            entries_[std::size_t(i)] = {float(std::sin(a)), float(std::cos(a))};
        }
    }
    std::array<Entry, kEntries + 1> entries_;
};

// atan2 in degrees without a trigonometric call: the argument is halved
// twice (atan t = 2 atan(t / (1 + sqrt(1 + t^2)))) to at most tan(11.25
// degrees), where five series terms leave an error below 2e-9 radians.
inline double atan2Degrees(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax == 0 && ay == 0)
        return 0.0;
    if (!std::isfinite(ax) || !std::isfinite(ay))
        return 0.0;
    const bool swap = ay > ax;
    double t = swap ? ax / ay : ay / ax;  // in [0, 1]
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    const double t2 = t * t;
    double a = t * (1.0 + t2 * (-1.0 / 3 + t2 * (1.0 / 5 + t2 * (-1.0 / 7 + t2 * (1.0 / 9)))));
    a *= 4.0;
    if (swap)
        a = kPi / 2 - a;
    if (x < 0)
        a = kPi - a;
    if (y < 0)
        a = -a;
    return a * kDegPerRad;
}


struct Tables {
    const AngleTable* angles = &AngleTable::instance();
    const FineSinCos* fine = &FineSinCos::instance();
};

// Four points at a time: doubles in two SSE2 registers, singles in one.
// The lane code repeats the scalar formulas operation for operation (no
// fused or reordered arithmetic, the same roundings to single precision,
// divisions and square roots kept), so each lane gives the bits the
// one-point form gives; only the arctangent takes a shorter road to a
// closer value (below).
namespace lanes {
#define ZELTO_LANES_WIDE 0
#include <zelto/impl/lanes_begin.h>

constexpr unsigned kWidth = 4;
using D2 = double __attribute__((vector_size(16)));
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// Four doubles, and a mask of four.
struct DD {
    D2 a, b;
};
struct MM {
    __m128d a, b;
};
ZELTO_LANE inline DD operator+(DD x, DD y) { return {x.a + y.a, x.b + y.b}; }
ZELTO_LANE inline DD operator-(DD x, DD y) { return {x.a - y.a, x.b - y.b}; }
ZELTO_LANE inline DD operator*(DD x, DD y) { return {x.a * y.a, x.b * y.b}; }
ZELTO_LANE inline DD operator/(DD x, DD y) { return {x.a / y.a, x.b / y.b}; }
ZELTO_LANE inline DD operator+(DD x, double y) { return {x.a + y, x.b + y}; }
ZELTO_LANE inline DD operator-(DD x, double y) { return {x.a - y, x.b - y}; }
ZELTO_LANE inline DD operator*(DD x, double y) { return {x.a * y, x.b * y}; }
ZELTO_LANE inline DD operator/(DD x, double y) { return {x.a / y, x.b / y}; }
ZELTO_LANE inline DD operator+(double x, DD y) { return {x + y.a, x + y.b}; }
ZELTO_LANE inline DD operator-(double x, DD y) { return {x - y.a, x - y.b}; }
ZELTO_LANE inline DD operator*(double x, DD y) { return {x * y.a, x * y.b}; }
ZELTO_LANE inline DD operator-(DD x) { return {-x.a, -x.b}; }
ZELTO_LANE inline MM operator&(MM x, MM y) { return {_mm_and_pd(x.a, y.a), _mm_and_pd(x.b, y.b)}; }
ZELTO_LANE inline MM operator|(MM x, MM y) { return {_mm_or_pd(x.a, y.a), _mm_or_pd(x.b, y.b)}; }
ZELTO_LANE inline MM less(DD x, DD y) { return {_mm_cmplt_pd(x.a, y.a), _mm_cmplt_pd(x.b, y.b)}; }
ZELTO_LANE inline MM greater(DD x, DD y) { return {_mm_cmpgt_pd(x.a, y.a), _mm_cmpgt_pd(x.b, y.b)}; }
ZELTO_LANE inline MM atLeast(DD x, DD y) { return {_mm_cmpge_pd(x.a, y.a), _mm_cmpge_pd(x.b, y.b)}; }
ZELTO_LANE inline MM equal(DD x, DD y) { return {_mm_cmpeq_pd(x.a, y.a), _mm_cmpeq_pd(x.b, y.b)}; }
ZELTO_LANE inline MM unequal(DD x, DD y) { return {_mm_cmpneq_pd(x.a, y.a), _mm_cmpneq_pd(x.b, y.b)}; }
ZELTO_LANE inline DD splat(double v) { return {D2{v, v}, D2{v, v}}; }
ZELTO_LANE inline DD lanesOf(double v0, double v1, double v2, double v3) { return {D2{v0, v1}, D2{v2, v3}}; }
// Lane l of four is f(l).
template <class F>
ZELTO_LANE inline DD gather(F&& f)
{
    return lanesOf(f(0u), f(1u), f(2u), f(3u));
}
ZELTO_LANE inline DD select(MM m, DD yes, DD no)
{
    return {_mm_or_pd(_mm_and_pd(m.a, yes.a), _mm_andnot_pd(m.a, no.a)),
            _mm_or_pd(_mm_and_pd(m.b, yes.b), _mm_andnot_pd(m.b, no.b))};
}
ZELTO_LANE inline bool all(MM m) { return (_mm_movemask_pd(m.a) & _mm_movemask_pd(m.b)) == 3; }
ZELTO_LANE inline F4 toF(DD v) { return _mm_movelh_ps(_mm_cvtpd_ps(v.a), _mm_cvtpd_ps(v.b)); }
ZELTO_LANE inline DD toD(F4 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
// An intermediate stored in single precision.
ZELTO_LANE inline DD single(DD v) { return {_mm_cvtps_pd(_mm_cvtpd_ps(v.a)), _mm_cvtps_pd(_mm_cvtpd_ps(v.b))}; }
ZELTO_LANE inline DD sqrt(DD v) { return {_mm_sqrt_pd(v.a), _mm_sqrt_pd(v.b)}; }
ZELTO_LANE inline DD abs(DD v)
{
    const __m128d sign = _mm_set1_pd(-0.0);
    return {_mm_andnot_pd(sign, v.a), _mm_andnot_pd(sign, v.b)};
}

// A lane's value, and all four into memory.
ZELTO_LANE inline void store(DD v, double* to) { _mm_storeu_pd(to, v.a), _mm_storeu_pd(to + 2, v.b); }
// v where the mask is set, else 0.
ZELTO_LANE inline DD masked(MM m, double v)
{
    return {_mm_and_pd(m.a, _mm_set1_pd(v)), _mm_and_pd(m.b, _mm_set1_pd(v))};
}
ZELTO_LANE inline I4 truncated(DD x)
{
    return (I4)_mm_unpacklo_epi64(_mm_cvttpd_epi32(x.a), _mm_cvttpd_epi32(x.b));
}
// floor(x) as a double and a whole number, given its truncation t (all
// lanes within the 32-bit range): one less where truncation went up.
ZELTO_LANE inline void floorOf(DD x, I4 t, DD& f, I4& i)
{
    f = {_mm_cvtepi32_pd(__m128i(t)), _mm_cvtepi32_pd(_mm_unpackhi_epi64(__m128i(t), __m128i(t)))};
    const MM up = greater(f, x);
    f = f + masked(up, -1.0);
    // The masks' low halves as four 32-bit masks: -1 where floor is t - 1.
    const __m128 down = _mm_shuffle_ps(_mm_castpd_ps(up.a), _mm_castpd_ps(up.b), _MM_SHUFFLE(2, 0, 2, 0));
    i = t + (I4)_mm_castps_si128(down);
}

#include <zelto/impl/lanes_end.h>
}  // namespace lanes

// The same four lanes in one AVX2 register of doubles, for CPUs that have
// it (chosen at run time, below). Operation for operation the SSE2 form,
// so each lane gives the same bits; no fused multiply-add.
namespace lanes256 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>

constexpr unsigned kWidth = lanes::kWidth;
using D4 = double __attribute__((vector_size(32)));
using F4 = lanes::F4;
using I4 = lanes::I4;
struct DD {
    D4 v;
};
struct MM {
    __m256d m;
};
ZELTO_LANE inline DD operator+(DD x, DD y) { return {x.v + y.v}; }
ZELTO_LANE inline DD operator-(DD x, DD y) { return {x.v - y.v}; }
ZELTO_LANE inline DD operator*(DD x, DD y) { return {x.v * y.v}; }
ZELTO_LANE inline DD operator/(DD x, DD y) { return {x.v / y.v}; }
ZELTO_LANE inline DD operator+(DD x, double y) { return {x.v + y}; }
ZELTO_LANE inline DD operator-(DD x, double y) { return {x.v - y}; }
ZELTO_LANE inline DD operator*(DD x, double y) { return {x.v * y}; }
ZELTO_LANE inline DD operator/(DD x, double y) { return {x.v / y}; }
ZELTO_LANE inline DD operator+(double x, DD y) { return {x + y.v}; }
ZELTO_LANE inline DD operator-(double x, DD y) { return {x - y.v}; }
ZELTO_LANE inline DD operator*(double x, DD y) { return {x * y.v}; }
ZELTO_LANE inline DD operator-(DD x) { return {-x.v}; }
ZELTO_LANE inline MM operator&(MM x, MM y) { return {_mm256_and_pd(x.m, y.m)}; }
ZELTO_LANE inline MM operator|(MM x, MM y) { return {_mm256_or_pd(x.m, y.m)}; }
// The SSE2 comparisons' predicates (ordered, but for unequal).
ZELTO_LANE inline MM less(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_LT_OQ)}; }
ZELTO_LANE inline MM greater(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_GT_OQ)}; }
ZELTO_LANE inline MM atLeast(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_GE_OQ)}; }
ZELTO_LANE inline MM equal(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_EQ_OQ)}; }
ZELTO_LANE inline MM unequal(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_NEQ_UQ)}; }
ZELTO_LANE inline DD splat(double v) { return {_mm256_set1_pd(v)}; }
ZELTO_LANE inline DD lanesOf(double v0, double v1, double v2, double v3) { return {_mm256_setr_pd(v0, v1, v2, v3)}; }
template <class F>
ZELTO_LANE inline DD gather(F&& f)
{
    return lanesOf(f(0u), f(1u), f(2u), f(3u));
}
ZELTO_LANE inline DD select(MM m, DD yes, DD no) { return {_mm256_blendv_pd(no.v, yes.v, m.m)}; }
ZELTO_LANE inline bool all(MM m) { return _mm256_movemask_pd(m.m) == 15; }
ZELTO_LANE inline F4 toF(DD v) { return _mm256_cvtpd_ps(v.v); }
ZELTO_LANE inline DD toD(F4 v) { return {_mm256_cvtps_pd(v)}; }
ZELTO_LANE inline DD single(DD v) { return {_mm256_cvtps_pd(_mm256_cvtpd_ps(v.v))}; }
ZELTO_LANE inline DD sqrt(DD v) { return {_mm256_sqrt_pd(v.v)}; }
ZELTO_LANE inline DD abs(DD v) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), v.v)}; }
ZELTO_LANE inline void store(DD v, double* to) { _mm256_storeu_pd(to, v.v); }
ZELTO_LANE inline DD masked(MM m, double v) { return {_mm256_and_pd(m.m, _mm256_set1_pd(v))}; }
ZELTO_LANE inline I4 truncated(DD x) { return (I4)_mm256_cvttpd_epi32(x.v); }
ZELTO_LANE inline void floorOf(DD x, I4, DD& f, I4& i)
{
    f = {_mm256_floor_pd(x.v)};
    i = (I4)_mm256_cvttpd_epi32(f.v);
}

#include <zelto/impl/lanes_end.h>
}  // namespace lanes256

// Whether the lane models run in AVX2 registers.
inline bool wideLanes() { return simd::wide(); }

// A record written whole by three 16-byte stores: the group's head (time,
// raw and calibrated angles) and each unit's tail (intensity, confidence,
// channel, block field, nothing selected). Distance and coordinates stay 0
// until the point's model writes them with its calibrated angles.
struct RecordHead {
    __m128i a, b;
    std::uint32_t blockField;
};
static_assert(sizeof(MavoPointInfo) == 48 && offsetof(MavoPointInfo, azimuth) == 4 &&
                  offsetof(MavoPointInfo, azimuthCalib) == 8 && offsetof(MavoPointInfo, elevation) == 12 &&
                  offsetof(MavoPointInfo, elevationCalib) == 16 && offsetof(MavoPointInfo, distance) == 20 &&
                  offsetof(MavoPointInfo, z) == 32 && offsetof(MavoPointInfo, intensity) == 36 &&
                  offsetof(MavoPointInfo, confidence) == 38 && offsetof(MavoPointInfo, channel) == 40 &&
                  offsetof(MavoPointInfo, selected) == 42 && offsetof(MavoPointInfo, selected2) == 43 &&
                  offsetof(MavoPointInfo, blockField) == 44,
              "the record's layout the stores assume");
inline RecordHead recordHead(std::int16_t rawAz, std::int16_t rawEl, std::uint16_t blockField, std::uint32_t micros)
{
    const float az = float(rawAz) / 512.0f, el = float(rawEl) / 512.0f;
    std::int32_t a, e;
    std::memcpy(&a, &az, sizeof a);
    std::memcpy(&e, &el, sizeof e);
    return {_mm_setr_epi32(std::int32_t(micros), a, a, e), _mm_setr_epi32(e, 0, 0, 0), blockField};
}
ZELTO_ALWAYS_INLINE inline void writeRecord(MavoPointInfo& p, const RecordHead& h, unsigned c, std::uint16_t intensity,
                                            std::uint16_t confidence)
{
    auto* q = reinterpret_cast<__m128i*>(&p);
    _mm_storeu_si128(q, h.a);
    _mm_storeu_si128(q + 1, h.b);
    _mm_storeu_si128(q + 2, _mm_setr_epi32(0, int(std::uint32_t(intensity) | std::uint32_t(confidence) << 16),
                                           int(c + 1), int(h.blockField)));
}
// A slot without a point: channel 0.
ZELTO_ALWAYS_INLINE inline void writeEmpty(MavoPointInfo& p)
{
    auto* q = reinterpret_cast<__m128i*>(&p);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(q, zero);
    _mm_storeu_si128(q + 1, zero);
    _mm_storeu_si128(q + 2, zero);
}

// The points of one packet, up to kMaxPointsPerPacket of them at a time:
// the records are written whole in order as the packet is walked, the
// measured ones remembered, their models worked out four at a time, and
// only then delivered (records written long before they are read cost no
// stalled loads). The records go straight into the caller's row when it
// gives one; a datagram of more points than a row holds (never an accepted
// one) delivers only its first kCapacity, the rest go to the spare
// records and are dropped. Without a row every batch passes through the
// spare records and is delivered.
template <class Group>
struct PointBatch {
    static constexpr unsigned kCapacity = kMaxPointsPerPacket;
    struct Work {
        std::uint16_t slot, channel, group;
        float raw;  // the unit times the raw distance: d = raw / 1000
    };
    // Left unconstructed: the walk writes each record whole.
    union Slot {
        MavoPointInfo p;
        Slot() {}
    };
    Slot spare[kCapacity];
    Work work[kCapacity + lanes::kWidth];
    Group groups[kCapacity];
    MavoPointInfo* points;
    unsigned count = 0, measured = 0, groupCount = 0;
    unsigned first = 0;      // the running index of points[0]
    unsigned delivered = 0;  // records delivered
    bool deliver = true;
    Group pending{};
    bool pushed = false;
    struct Copy {
        std::uint16_t slot, work;
        float raw;
    };
    Copy copies[kCapacity];
    unsigned copied = 0;
    unsigned epoch = 0;  // flushes so far: work indexes of an earlier epoch are gone

    explicit PointBatch(MavoPointInfo* row = nullptr) : points(row ? row : &spare[0].p) {}

    void newGroup(const Group& g) { pending = g, pushed = false; }
    MavoPointInfo& next() { return points[count++]; }
    // The point next() gave last has a distance: its model is to be worked out.
    void measure(unsigned c, float raw)
    {
        if (!pushed)
            groups[groupCount++] = pending, pushed = true;
        work[measured++] = {std::uint16_t(count - 1), std::uint16_t(c), std::uint16_t(groupCount - 1), raw};
    }
    // The point next() gave last is of the channel and group of work `from`
    // (a second echo): it takes that model's angles, with its own distance.
    void measureAs(unsigned from, float raw) { copies[copied++] = {std::uint16_t(count - 1), std::uint16_t(from), raw}; }
    bool full() const { return count == kCapacity; }
    // Works out the models (model(batch, n): work 0 to n - 1, then the
    // copies), then hands
    // the records to deliver(first, count, records).
    template <class Model, class Deliver>
    void flush(Model&& model, Deliver& deliverTo)
    {
        if (measured != 0) {
            // The last lanes repeat the last point: the same record, the same values.
            for (unsigned n = measured; n % lanes::kWidth != 0; ++n)
                work[n] = work[measured - 1];
            model(*this, measured);
        }
        if (deliver && count != 0) {
            deliverTo(first, count, const_cast<const MavoPointInfo*>(points));
            delivered = first + count;
        }
        first += count;
        count = measured = groupCount = copied = 0;
        pushed = false;
        ++epoch;
        if (points != &spare[0].p)
            points = &spare[0].p, deliver = false;
    }
};

// The two-mirror reflection (minors 3 and 4). A group's half mirror angles
// theta, phi as angle table indexes: the table is read as the points are
// worked out, where its cache misses overlap the arithmetic.
struct MirrorAngles {
    int theta, phi;
};
using TwoMirrorBatch = PointBatch<MirrorAngles>;

// The adjustment grids of the loaded corrections as the closed form reads
// them: the cell and weights of a point are found once for both tables,
// with the arithmetic (and so the values) of geAziAdjustV2/V4 and
// geEleAdjustV2/V4.
enum class Adjust { None, V2, V4 };
struct AdjustGrid {
    Adjust adjust = Adjust::None;
    bool usable = false;  // steps and divisor that give an adjustment at all
    float sa = 0, se = 0, halfE = 0, resolution = 0;
    float overSa = 0, overSe = 0, overResolution = 0;  // reciprocals, multiplied for the divisions
    int nA = 0, nE = 0;
    std::uint64_t stored = 0;
    const std::int16_t* azimuth = nullptr;
    const std::int16_t* elevation = nullptr;

    AdjustGrid(const MavoCorrections& k, Adjust a) : adjust(a)
    {
        if (a == Adjust::None)
            return;
        const bool v2 = a == Adjust::V2;
        const float unit = v2 ? 0.5f : 0.1f;
        sa = float(k.azimuthStep) * unit;
        se = float(k.elevationStep) * unit;
        halfE = v2 ? 12.5f : 1.6f;
        const float spanE = v2 ? 25.0f : 3.2f;
        const std::uint16_t r = v2 ? k.header.resolution() : k.headerV4.resolution();
        usable = sa > 0.0f && se > 0.0f && r != 0;
        if (!usable)
            return;
        resolution = float(r);
        overSa = 1.0f / sa, overSe = 1.0f / se, overResolution = 1.0f / resolution;
        nA = int(1.0f + 120.0f / sa);
        nE = int(1.0f + spanE / se);
        stored = std::min<std::uint64_t>(k.adjustCount, MavoCorrections::kAdjust);
        azimuth = k.azimuthAdjust.data();
        elevation = k.elevationAdjust.data();
    }
};

// The closed-form model (minors 5, 6 and 7): what a group gives every
// channel, and what stays the same over a packet.
struct GroupAngles {
    double az90;    // az + 90
    double azHalf;  // az / 2, rounded to single
    double el, elRad;
    double tanEl;   // from the angle table's sine and cosine of el
};
using ClosedFormBatch = PointBatch<GroupAngles>;

struct ClosedFormTerms {
    const MavoCorrections& k;
    const FineSinCos& fine;
    const Tables tables;
    AdjustGrid grid;
    const MavoCorrections::MirrorTerms& m;
    int mirror;
    double b1, twoB2;
    float azimuthOffset = 0, elevationOffset = 0;
    std::uint64_t gridBase = 0;

    ClosedFormTerms(const MavoCorrections& corrections, Adjust adjust, const MavoCorrections::MirrorTerms& terms,
                    int mirrorId)
        : k(corrections), fine(FineSinCos::instance()), grid(corrections, adjust), m(terms), mirror(mirrorId),
          b1(corrections.elevation[1]), twoB2(2.0 * terms.b2)
    {
        if (adjust == Adjust::V4) {
            azimuthOffset = k.mirrorAzimuthOffset[std::size_t(mirror)];
            elevationOffset = k.mirrorElevationOffset[std::size_t(mirror)];
        }
        const int g = adjust == Adjust::V4 ? mirror : 0;
        gridBase = std::uint64_t(grid.nA) * std::uint64_t(grid.nE) * std::uint64_t(g);
    }
};

// The grid's two adjustments at x = T - 90 and y = V; 0 outside the grid.
ZELTO_ALWAYS_INLINE inline void adjustment(const ClosedFormTerms& t, lanes::F4 x, lanes::F4 y, lanes::F4& dAz,
                                           lanes::F4& dEl)
{
    using namespace lanes;
    const AdjustGrid& g = t.grid;
    const F4 zero = {0, 0, 0, 0};
    dAz = dEl = zero;
    if (!g.usable || t.gridBase >= g.stored)
        return;
    const F4 fi = (60.0f + x) * g.overSa, fj = (g.halfE + y) * g.overSe;
    // Non-finite x or y fail these too.
    const I4 in = (fi > -1.0f) & (fi < float(g.nA - 1)) & (fj > -1.0f) & (fj < float(g.nE - 1));
    const F4 i = _mm_cvtepi32_ps(_mm_cvttps_epi32(in ? fi : zero));
    const F4 j = _mm_cvtepi32_ps(_mm_cvttps_epi32(in ? fj : zero));
    const F4 wa = (g.sa * (i + 1.0f) - x - 60.0f) * g.overSa;
    const F4 we = (g.se * (j + 1.0f) - y - g.halfE) * g.overSe;
    // The cell's first value of each row; whole numbers below the 3000
    // values stored (the base too, checked), so exact in single precision.
    const float nA = float(g.nA);
    const F4 r0 = float(t.gridBase) + j * nA + i, r1 = r0 + nA;
    const I4 ok = in & (r1 + 1.0f < float(g.stored));
    // Each row's two neighbours as one 32-bit word; lanes outside read entry 0.
    const I4 at0 = (I4)_mm_cvttps_epi32(ok ? r0 : zero), at1 = (I4)_mm_cvttps_epi32(ok ? r1 : zero);
    const auto pairs = [](const std::int16_t* table, I4 at) {
        std::int32_t w[kWidth];
        for (unsigned l = 0; l < kWidth; ++l)
            std::memcpy(&w[l], table + at[l], sizeof w[l]);
        return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
    };
    const auto low = [](__m128i v) -> F4 { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16)); };
    const auto high = [](__m128i v) -> F4 { return _mm_cvtepi32_ps(_mm_srai_epi32(v, 16)); };
    const __m128i az0 = pairs(g.azimuth, at0), az1 = pairs(g.azimuth, at1);
    const __m128i el0 = pairs(g.elevation, at0), el1 = pairs(g.elevation, at1);
    const F4 a00 = low(az0), a01 = high(az0), a10 = low(az1), a11 = high(az1);
    const F4 e00 = low(el0), e01 = high(el0), e10 = low(el1), e11 = high(el1);
    const F4 lowerA = a00 * wa + a01 * (1.0f - wa), upperA = a10 * wa + a11 * (1.0f - wa);
    const F4 lowerE = e00 * wa + e01 * (1.0f - wa), upperE = e10 * wa + e11 * (1.0f - wa);
    dAz = ok ? (we * lowerA + (1.0f - we) * upperA) * g.overResolution : zero;
    dEl = ok ? (we * lowerE + (1.0f - we) * upperE) * g.overResolution : zero;
}

// The lane models in both register widths.
namespace lanes {
#define ZELTO_LANES_WIDE 0
#include <zelto/impl/lanes_begin.h>
#include "mavo_lanes_before.h"
#include <zelto/impl/lanes_end.h>
}  // namespace lanes
namespace lanes256 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>
#include "mavo_lanes_before.h"
#include <zelto/impl/lanes_end.h>
}  // namespace lanes256

// Asks for the cache line of angle table entry i (0 <= i < MAX_AZI_LEN)
// ahead of its read: the packets' angles scatter over the table, and the
// misses of a packet's groups overlap when they are all asked for before
// the first is read.
ZELTO_ALWAYS_INLINE inline void prefetchEntry(const AngleTable& table, int i)
{
    __builtin_prefetch(table.quarter() + (i - AngleTable::foldOf(i).turns));
}

// Minors 3 and 4 carry no echo number: every point counts as echo 1.
inline bool firstEchoKept(std::uint8_t selection) { return selection == 0 || selection == 1; }

}  // namespace zelto_mavo_before
