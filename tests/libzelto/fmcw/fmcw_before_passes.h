#pragma once
// The FMCW decoder as it was before 5.1 ran its mirror model's divisions
// and point fields in lanes and its libm calls a pass each, over the whole
// packet, kept verbatim: the identity test compares every point of the
// current one with it bit for bit.
#include <zelto/fmcw.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto_before_passes {

using namespace zelto;

struct FMCWParser {
    // Velocity scale and platform velocity of one checked packet.
    static void parseStatus(FMCWStatus& s, const std::uint8_t* d, std::uint32_t n);

    // The 5.1 mirror model: azimuth and elevation, radians then degrees.
    static void FMCWCalibration(const FMCWCorrections& c, int index, float fast, float slow, float& azimuthRad,
                                float& elevationRad, float& azimuthDeg, float& elevationDeg);

    // The mirror models split where their terms change: what a block's
    // angles give is shared by its eight units, what a channel's slow-angle
    // entry gives by every block of its sub-lidar and position. The unit's
    // own steps are the same operations in the same order as the whole
    // model's, so every point comes out the same to the bit.
    struct Mirror51Block {
        float tA, tB;
        double p130, onePlusTB, den;
    };
    static Mirror51Block mirror51Block(const FMCWCorrections& c, float fast, float slow);
    static void mirror51(const Mirror51Block& m, int index, float& azimuthRad, float& elevationRad);
    // mirror51's arctangent arguments: azimuthRad = float(pi + atan(t)),
    // elevationRad = float(atan(q)).
    static void mirror51Arguments(const Mirror51Block& m, int index, float& t, double& q);

    struct Mirror52Block {
        float ce, se, sf, cf;
    };
    struct SlowTrig {
        float c1, s1;
    };
    static Mirror52Block mirror52Block(float fast, float slow);
    static SlowTrig slowTrig(const FMCWCorrections& c, int subLidar, int channel, int position);
    // The slow-angle table position of a 5.2 angle id: ids count from 1 in
    // fours; id 0 wraps to the fourth position rather than reading before
    // the channel's entries.
    static int slowPosition(std::uint16_t angleId) { return (int(angleId) + 3) % 4; }

    // The slow angle's tangent of a packet's last 5.1 block.
    struct SlowTan51 {
        bool known = false;
        std::uint16_t raw = 0;
        float tB = 0;
    };
    // mirror51Block's terms, its tangents as the same libm calls on the
    // same arguments gave them: the fast one's from a table of every raw
    // angle's, the slow one's again while the raw angle stays.
    static Mirror51Block mirror51Block(const FMCWCorrections& c, const FMCW::BlockView& blk, float fast, float slow,
                                       SlowTan51& slowTan)
    {
        const float tA = fastTan51(blk.fastRaw(), fast);
        if (!slowTan.known || blk.slowRaw() != slowTan.raw) {
            slowTan.known = true;
            slowTan.raw = blk.slowRaw();
            slowTan.tB = std::tan(float(kPi * (slow / 2.0f - c.calibParameter) / 180.0));
        }
        const float tB = slowTan.tB;
        return {tA, tB, double(float(130 * (1 - tB))), double(1 + tB), double(tA) * tA + 1 + double(tB) * tB};
    }
    // What a pure function of a 16-bit raw angle gives, kept for every raw
    // angle met: 0 is unknown (an entry packs two floats, never both 0).
    // Threads that meet an angle at once each store the same value.
    using RawTable = std::atomic<std::uint64_t>[65536];
    template <class Make>
    static std::uint64_t kept(RawTable& table, std::uint16_t raw, Make&& make)
    {
        std::uint64_t v = table[raw].load(std::memory_order_relaxed);
        if (v == 0) {
            v = make();
            table[raw].store(v, std::memory_order_relaxed);
        }
        return v;
    }
    static std::uint64_t packed(float lo, float hi)
    {
        std::uint32_t a, b;
        std::memcpy(&a, &lo, sizeof a);
        std::memcpy(&b, &hi, sizeof b);
        return std::uint64_t(b) << 32 | a;
    }
    static float low(std::uint64_t v)
    {
        const auto b = std::uint32_t(v);
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    static float high(std::uint64_t v) { return low(v >> 32); }
    // std::tan(float(pi * fast / 360)) of a 5.1 fast-axis raw angle.
    static float fastTan51(std::uint16_t raw, float fast)
    {
        static RawTable table;
        return low(kept(table, raw, [fast] { return packed(std::tan(float(kPi * fast / 360.0)), 1.0f); }));
    }
    // mirror52Block's terms, as the same libm calls on the same arguments
    // gave them: the slow angle's cosine and sine, the fast angle's sine
    // and cosine, from tables of every raw angle's.
    static Mirror52Block mirror52Block(const FMCW::BlockView& blk, float fast, float slow)
    {
        static RawTable slowTable, fastTable;
        const std::uint64_t e = kept(slowTable, blk.slowRaw(), [slow] {
            const float a = float(-kPi * slow / 180.0 / 2.0);
            return packed(std::cos(a), std::sin(a));
        });
        const std::uint64_t f = kept(fastTable, blk.fastRaw(), [fast] {
            const float a = float(kPi * fast / 180.0 / 2.0);
            return packed(std::sin(0.62831855f + a), std::cos(0.62831855f + a));
        });
        return {low(e), high(e), low(f), high(f)};
    }

    // The platform velocity a 5.2 point of sub-lidars 0 to 2 sees, in raw
    // units: latch x cos(e) x cos(x), cut toward zero. The cosines come from
    // short series (within about 1e-16 of libm's) unless the product lies so
    // near an integer that libm's cosines might cut it to another one, or an
    // argument is large or not finite: then from libm, as the product always
    // came. The margin is a million times the two products' difference.
    static int projectedPlatform(int latch, float e, double x)
    {
        const double L = double(latch);
        const double de = double(e);
        if (std::fabs(de) < 1e5 && std::fabs(x) < 1e5) { // false for NaN too
            const double q = L * seriesCos(de) * seriesCos(x);
            const double frac = std::fabs(q - double(int(q)));
            if (std::min(frac, 1.0 - frac) > 1e-9 * (std::fabs(L) + 1.0))
                return int(q);
        }
        return int(L * std::cos(de) * std::cos(x));
    }
    // cos(x) for |x| < 1e5: x less the nearest multiple of pi/2 (a split
    // constant whose high part times the multiple is exact), then the
    // quadrant's Taylor series to the terms below 1e-17.
    static double seriesCos(double x)
    {
        constexpr double kTwoOverPi = 0.63661977236758134308;
        constexpr double kPio2Hi = 1.57079632673412561417e+00; // 33 bits
        constexpr double kPio2Lo = 6.07710050650619224932e-11;
        constexpr double kShift = 6755399441055744.0;           // 1.5 x 2^52: rounds to an integer
        const double k = (x * kTwoOverPi + kShift) - kShift;
        const double r = (x - k * kPio2Hi) - k * kPio2Lo;
        const double r2 = r * r;
        const auto n = std::int64_t(k) & 3;
        if (n == 0 || n == 2) {
            const double c =
                1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
                r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200.0 + r2 * (1.0 / 20922789888000.0))))))));
            return n == 0 ? c : -c;
        }
        const double sn =
            r * (1.0 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800 +
            r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0 + r2 * (1.0 / 355687428096000.0)))))))));
        return n == 1 ? -sn : sn;
    }

    // float(std::atan(q)), the 5.2 elevation: atan(k / 64) plus a short
    // series of the rest, unless the sum lies so near the middle between two
    // floats that libm's last bits might round it to the other one, or |q| is
    // above 1, below 2^-20 or not finite: then libm, as it always came. The
    // margin is a thousand times the sum's error.
    static float atanToFloat(double q)
    {
        static constexpr double kAtan[65] = {
            0.0, 0.015623728620476831, 0.031239833430268277, 0.046840712915969654, 0.06241880999595735,
            0.0779666338315423, 0.09347678115858947, 0.10894195698986579, 0.12435499454676144, 0.13970887428916365,
            0.15499674192394097, 0.1702119252854744, 0.18534794999569476, 0.2003985538258785, 0.21535769969773805,
            0.23021958727684372, 0.24497866312686414, 0.2596296294082575, 0.2741674511196588, 0.2885873618940774,
            0.3028848683749714, 0.31705575320914703, 0.3310960767041321, 0.34500217720710513, 0.35877067027057225,
            0.3723984466767542, 0.38588266939807375, 0.39922076957525254, 0.4124104415973873, 0.42544963737004227,
            0.43833655985795783, 0.4510696559885235, 0.4636476090008061, 0.4760693303227612, 0.48833395105640554,
            0.5004408131472942, 0.5123894603107377, 0.5241796287829132, 0.5358112379604637, 0.5472843809874369,
            0.5585993153435624, 0.5697564534829784, 0.5807563535676704, 0.5915997103351114, 0.6022873461349642,
            0.6128202021652414, 0.6231993299340659, 0.6334258829691446, 0.6435011087932844, 0.6534263411807619,
            0.6632029927060933, 0.6728325475937632, 0.6823165548747481, 0.6916566218531999, 0.7008544078844502,
            0.7099116184635249, 0.7188299996216245, 0.7276113326265107, 0.7362574289814281, 0.7447701257160751,
            0.7531512809621944, 0.7614027698055784, 0.7695264804056583, 0.7775243103733478, 0.7853981633974483,
        };
        const double aq = std::fabs(q);
        if (aq <= 1.0 && aq >= 0x1p-20) { // false for NaN too
            const int k = int(aq * 64.0 + 0.5);
            const double c = k * 0.015625;
            // |t| <= 1/128: the series' first omitted term is below 2^-66.
            const double t = (aq - c) / (1.0 + aq * c);
            const double t2 = t * t;
            const double r = kAtan[k] + (t + t * t2 * (-1.0 / 3 + t2 * (1.0 / 5 - t2 * (1.0 / 7))));
            const double margin = r * 1e-12;
            const float lo = float(r - margin);
            if (lo == float(r + margin))
                return q < 0 ? -lo : lo;
        }
        return float(std::atan(q));
    }

    // Every unit of a checked packet, blocks in order: sink(channel index,
    // angle id, point), a disabled channel as the all-zero point. The
    // monitor values are updated first.
    template <class Sink>
    static void decode(const FMCWCorrections& c, FMCWStatus& s, const std::uint8_t* d, std::uint32_t n, Sink&& sink);

private:
    static constexpr double kPi = 3.141592653589793;
    static constexpr double kHalfRoot2 = 0.7071067811865476;
    using Points = FMCWPointInfo[FMCW::kUnits];

    // What every block of a packet shares.
    struct PacketTerms {
        int C;
        std::uint32_t D, S, us;
        int header;
    };
    // The 5.2 slow-angle terms of a packet's blocks: the calibration's
    // table when it is current, else made as the blocks first need them.
    struct SlowTerms {
        const FMCWCorrections& c;
        bool own;
        unsigned known = 0;
        float cos[FMCW::kSubLidars][32];
        float sin[FMCW::kSubLidars][32];
        explicit SlowTerms(const FMCWCorrections& k) : c(k), own(!k.slowTrigCurrent()) {}
        // Channels 0 to 7 of a sub-lidar and position.
        void lanes(int sub, int position, const float*& c1, const float*& s1)
        {
            const int at = position * FMCW::kUnits;
            if (!own) {
                c1 = c.slowCos[std::size_t(sub)].data() + at;
                s1 = c.slowSin[std::size_t(sub)].data() + at;
                return;
            }
            const unsigned bit = 1u << (sub * 4 + position);
            if (!(known & bit)) {
                for (int i = 0; i < FMCW::kUnits; ++i) {
                    const SlowTrig t = slowTrig(c, sub, i, position);
                    cos[sub][at + i] = t.c1;
                    sin[sub][at + i] = t.s1;
                }
                known |= bit;
            }
            c1 = cos[sub] + at;
            s1 = sin[sub] + at;
        }
    };
    template <class Sink>
    static void blockV1(const FMCWCorrections& c, const FMCWStatus& s, const PacketTerms& k, const FMCW::BlockView& blk,
                        const float (&t)[FMCW::kUnits], const float (&e)[FMCW::kUnits], Points& points,
                        Sink& sink);
    template <class Sink>
    static void blockV2(const FMCWCorrections& c, const FMCWStatus& s, const PacketTerms& k, const FMCW::BlockView& blk,
                        int latch, const double (&heading)[3], double toHeading0, const float (&ratio)[FMCW::kUnits],
                        const float (&elevation)[FMCW::kUnits], Points& points, Sink& sink);

    // The 5.2 mirror model's terms of a block's eight lanes: the azimuth's
    // ratio and the elevation's quotient.
    static void mirror52Lanes(const Mirror52Block& m, const float* c1, const float* s1, float (&ratio)[FMCW::kUnits],
                              double (&q)[FMCW::kUnits]);
    // What a 5.2 block's lanes take from their angles, velocities and
    // distances; a unit without a return keeps its distance and place at 0.
    struct PointLanes {
        float azimuth[FMCW::kUnits], elevation[FMCW::kUnits], velocity[FMCW::kUnits], shown[FMCW::kUnits],
            distance[FMCW::kUnits], x[FMCW::kUnits], y[FMCW::kUnits], z[FMCW::kUnits];
        std::uint8_t almostStill[FMCW::kUnits];
    };
    static void pointLanes(const FMCWStatus& s, float Df, float Sf, const float* M, const float* T,
                           const float (&a)[FMCW::kUnits], const float (&e)[FMCW::kUnits], const int (&v)[FMCW::kUnits],
                           const int (&platform)[FMCW::kUnits], const int (&raw)[FMCW::kUnits],
                           const float (&sse)[FMCW::kUnits], const float (&sce)[FMCW::kUnits],
                           const float (&ssa)[FMCW::kUnits], const float (&sca)[FMCW::kUnits], PointLanes& out);

    // The velocity fields of a point; returns almostStill.
    static std::uint8_t velocities(const FMCWStatus& s, float S, int v, int platform, float& velocity,
                                   float& shownVelocity)
    {
        velocity = S * float(-v) / 10000.0f;
        const int comp = v - platform;
        const float compensated = S * float(-comp) / 10000.0f;
        const int shown = !s.velocityMode ? v : s.minusActualVelocity ? -comp : comp;
        shownVelocity = S * float(-shown) / 10000.0f;
        return s.almostStillSpeed > std::fabs(compensated) ? 1 : 0;
    }
    static void monitors(FMCWStatus& s, const FMCW::TailView& t)
    {
        s.up[t.upId()] = {t.upValue(), 1};
        s.down[t.downId()] = {t.downValue(), 1};
    }
};

inline FMCWParser::Mirror51Block FMCWParser::mirror51Block(const FMCWCorrections& c, float fast, float slow)
{
    const float A = float(kPi * fast / 360.0);
    const float B = float(kPi * (slow / 2.0f - c.calibParameter) / 180.0);
    const float tA = std::tan(A), tB = std::tan(B);
    return {tA, tB, double(float(130 * (1 - tB))), double(1 + tB), double(tA) * tA + 1 + double(tB) * tB};
}

inline void FMCWParser::mirror51Arguments(const Mirror51Block& m, int index, float& t, double& q)
{
    // The terms of the channel's mirror offset n = index - 4.
    struct Channel {
        double half, l, e;
    };
    constexpr auto channel = [](int n) -> Channel {
        return {n * 0.5, kHalfRoot2 * (n * 0.25 + 65), kHalfRoot2 * (65 - n * 0.25)};
    };
    static constexpr Channel kChannels[8] = {channel(-4), channel(-3), channel(-2), channel(-1),
                                             channel(0),  channel(1),  channel(2),  channel(3)};
    const Channel& k = kChannels[std::clamp(index, 0, 7)];
    const double num = (m.p130 + k.half * m.onePlusTB) * kHalfRoot2;
    const float h = float(num / m.den);
    const float l = float(h - k.l);
    t = float(h * m.tA / l);
    q = (double(h * m.tB) + k.e) / l;
}

inline void FMCWParser::mirror51(const Mirror51Block& m, int index, float& azimuthRad, float& elevationRad)
{
    float t;
    double q;
    mirror51Arguments(m, index, t, q);
    azimuthRad = float(kPi + std::atan(t));
    elevationRad = float(std::atan(q));
}

inline FMCWParser::Mirror52Block FMCWParser::mirror52Block(float fast, float slow)
{
    const float e = float(-kPi * slow / 180.0 / 2.0);
    const float f = float(kPi * fast / 180.0 / 2.0);
    return {std::cos(e), std::sin(e), std::sin(0.62831855f + f), std::cos(0.62831855f + f)};
}

inline FMCWParser::SlowTrig FMCWParser::slowTrig(const FMCWCorrections& c, int subLidar, int channel, int position)
{
    const float t = c.slowAngles[std::size_t(subLidar & 3)][std::size_t((channel & 7) * 4 + (position & 3))];
    const double thetaT = kPi * (0.44 * double(t - 4.0f)) / 180.0;
    return {float(std::cos(thetaT)), float(std::sin(thetaT))};
}

// Four lanes at a time, each lane the scalar form's operations in its order
// (no contraction into FMA: the plain x86-64 build has none), so every
// value is the same to the bit.
#if defined(__SSE2__)
inline void FMCWParser::mirror52Lanes(const Mirror52Block& m, const float* c1, const float* s1,
                                      float (&ratio)[FMCW::kUnits], double (&q)[FMCW::kUnits])
{
    const __m128 ce = _mm_set1_ps(m.ce), se = _mm_set1_ps(m.se), sf = _mm_set1_ps(m.sf), cf = _mm_set1_ps(m.cf);
    const __m128 two = _mm_set1_ps(2.0f), k809 = _mm_set1_ps(0.809017f), k588 = _mm_set1_ps(0.58778524f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int j = 0; j < FMCW::kUnits; j += 4) {
        const __m128 c = _mm_loadu_ps(c1 + j), s = _mm_loadu_ps(s1 + j);
        const __m128 A =
            _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(two, s), se), _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(two, c), k809), ce));
        const __m128 twoA = _mm_mul_ps(two, A);
        const __m128 B = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(two, c), cf),
                                               _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(twoA, k588), ce), sf)),
                                    _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(twoA, k809), ce), cf));
        const __m128 nB = _mm_xor_ps(B, sign);
        const __m128 Cc = _mm_add_ps(_mm_mul_ps(nB, sf), _mm_mul_ps(_mm_mul_ps(k588, A), ce));
        const __m128 Dd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nB, cf), _mm_mul_ps(_mm_mul_ps(k809, A), ce)), c);
        _mm_storeu_ps(ratio + j, _mm_div_ps(Cc, Dd));
        const __m128 num = _mm_sub_ps(s, _mm_mul_ps(A, se));
        for (int h = 0; h < 2; ++h) {
            const __m128 pick = h == 0 ? num : _mm_movehl_ps(num, num);
            const __m128 pc = h == 0 ? Cc : _mm_movehl_ps(Cc, Cc), pd = h == 0 ? Dd : _mm_movehl_ps(Dd, Dd);
            const __m128d C2 = _mm_cvtps_pd(pc), D2 = _mm_cvtps_pd(pd);
            const __m128d den = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(C2, C2), _mm_mul_pd(D2, D2)));
            _mm_storeu_pd(q + j + 2 * h, _mm_div_pd(_mm_cvtps_pd(pick), den));
        }
    }
}

inline void FMCWParser::pointLanes(const FMCWStatus& st, float Df, float Sf, const float* M, const float* T,
                                   const float (&a)[FMCW::kUnits], const float (&e)[FMCW::kUnits],
                                   const int (&v)[FMCW::kUnits], const int (&platform)[FMCW::kUnits],
                                   const int (&raw)[FMCW::kUnits], const float (&sse)[FMCW::kUnits],
                                   const float (&sce)[FMCW::kUnits], const float (&ssa)[FMCW::kUnits],
                                   const float (&sca)[FMCW::kUnits], PointLanes& out)
{
    const int shownSign = !st.velocityMode ? 0 : st.minusActualVelocity ? -1 : 1;
    const __m128 k180 = _mm_set1_ps(180.0f), scale = _mm_set1_ps(Sf), dscale = _mm_set1_ps(Df);
    const __m128 tenThousand = _mm_set1_ps(10000.0f), still = _mm_set1_ps(st.almostStillSpeed);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128d pi = _mm_set1_pd(kPi);
    const __m128i zero = _mm_setzero_si128();
    const auto degrees = [&](__m128 r) {
        const __m128 t = _mm_mul_ps(k180, r);
        const __m128 lo = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtps_pd(t), pi));
        const __m128 hi = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(t, t)), pi));
        return _mm_movelh_ps(lo, hi);
    };
    // S * float(-raw) / 10000.
    const auto speed = [&](__m128i raw) {
        return _mm_div_ps(_mm_mul_ps(scale, _mm_cvtepi32_ps(_mm_sub_epi32(zero, raw))), tenThousand);
    };
    // transfer()'s row r.
    const auto row = [&](int r, __m128 xs, __m128 ys, __m128 zs) {
        const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(M[r * 4]), xs), _mm_mul_ps(_mm_set1_ps(M[r * 4 + 1]), ys));
        const __m128 q = _mm_add_ps(_mm_add_ps(p, _mm_mul_ps(_mm_set1_ps(M[r * 4 + 2]), zs)), _mm_set1_ps(M[r * 4 + 3]));
        return _mm_add_ps(q, _mm_set1_ps(T[3 + r]));
    };
    for (int j = 0; j < FMCW::kUnits; j += 4) {
        _mm_storeu_ps(out.azimuth + j, degrees(_mm_loadu_ps(a + j)));
        _mm_storeu_ps(out.elevation + j, degrees(_mm_loadu_ps(e + j)));
        const __m128i vj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + j));
        const __m128i comp = _mm_sub_epi32(vj, _mm_loadu_si128(reinterpret_cast<const __m128i*>(platform + j)));
        _mm_storeu_ps(out.velocity + j, speed(vj));
        const __m128 compensated = speed(comp);
        const __m128i shown = shownSign == 0 ? vj : shownSign < 0 ? _mm_sub_epi32(zero, comp) : comp;
        _mm_storeu_ps(out.shown + j, speed(shown));
        const int stillBits = _mm_movemask_ps(_mm_cmpgt_ps(still, _mm_and_ps(compensated, magnitude)));
        for (int l = 0; l < 4; ++l)
            out.almostStill[j + l] = std::uint8_t((stillBits >> l) & 1);
        const __m128i rj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + j));
        const __m128 distance = _mm_div_ps(_mm_mul_ps(dscale, _mm_cvtepi32_ps(rj)), tenThousand);
        _mm_storeu_ps(out.distance + j, distance);
        const __m128 zs = _mm_mul_ps(_mm_loadu_ps(sse + j), distance);
        const __m128 r = _mm_mul_ps(_mm_loadu_ps(sce + j), distance);
        const __m128 xs = _mm_mul_ps(_mm_loadu_ps(ssa + j), r), ys = _mm_mul_ps(_mm_loadu_ps(sca + j), r);
        const __m128 none = _mm_castsi128_ps(_mm_cmpeq_epi32(rj, zero));
        _mm_storeu_ps(out.x + j, _mm_andnot_ps(none, row(0, xs, ys, zs)));
        _mm_storeu_ps(out.y + j, _mm_andnot_ps(none, row(1, xs, ys, zs)));
        _mm_storeu_ps(out.z + j, _mm_andnot_ps(none, row(2, xs, ys, zs)));
    }
}
#else
inline void FMCWParser::mirror52Lanes(const Mirror52Block& m, const float* c1, const float* s1,
                                      float (&ratio)[FMCW::kUnits], double (&q)[FMCW::kUnits])
{
    const float ce = m.ce, se = m.se, sf = m.sf, cf = m.cf;
    for (int i = 0; i < FMCW::kUnits; ++i) {
        const float A = 2 * s1[i] * se - 2 * c1[i] * 0.809017f * ce;
        const float B = 2 * c1[i] * cf + 2 * A * 0.58778524f * ce * sf + 2 * A * 0.809017f * ce * cf;
        const float Cc = -B * sf + 0.58778524f * A * ce;
        const float Dd = -B * cf + 0.809017f * A * ce + c1[i];
        ratio[i] = Cc / Dd;
        q[i] = double(s1[i] - A * se) / std::sqrt(double(Cc) * Cc + double(Dd) * Dd);
    }
}

inline void FMCWParser::pointLanes(const FMCWStatus& st, float Df, float Sf, const float* M, const float* T,
                                   const float (&a)[FMCW::kUnits], const float (&e)[FMCW::kUnits],
                                   const int (&v)[FMCW::kUnits], const int (&platform)[FMCW::kUnits],
                                   const int (&raw)[FMCW::kUnits], const float (&sse)[FMCW::kUnits],
                                   const float (&sce)[FMCW::kUnits], const float (&ssa)[FMCW::kUnits],
                                   const float (&sca)[FMCW::kUnits], PointLanes& out)
{
    for (int i = 0; i < FMCW::kUnits; ++i) {
        out.azimuth[i] = float(float(180.0f * a[i]) / kPi);
        out.elevation[i] = float(float(180.0f * e[i]) / kPi);
        out.almostStill[i] = velocities(st, Sf, v[i], platform[i], out.velocity[i], out.shown[i]);
        out.distance[i] = Df * float(raw[i]) / 10000.0f;
        const float zs = sse[i] * out.distance[i];
        const float r = sce[i] * out.distance[i];
        const float xs = ssa[i] * r, ys = sca[i] * r;
        // transfer(), lane by lane.
        const float px = M[0] * xs + M[1] * ys + M[2] * zs + M[3] + T[3];
        const float py = M[4] * xs + M[5] * ys + M[6] * zs + M[7] + T[4];
        const float pz = M[8] * xs + M[9] * ys + M[10] * zs + M[11] + T[5];
        out.x[i] = raw[i] != 0 ? px : 0.0f;
        out.y[i] = raw[i] != 0 ? py : 0.0f;
        out.z[i] = raw[i] != 0 ? pz : 0.0f;
    }
}
#endif

template <class Sink>
void FMCWParser::decode(const FMCWCorrections& c, FMCWStatus& s, const std::uint8_t* d, std::uint32_t n, Sink&& sink)
{
    if (FMCW::check(d, n) != 0)
        return;
    const FMCW::TailView t = FMCW::tail(d);
    monitors(s, t);
    const PacketTerms k{FMCW::channels(d), FMCW::distanceScale(d), FMCW::velocityScale(d), t.microseconds(),
                        FMCW::platformVelocity(d)};
    const int B = FMCW::blocks(d);
    // A block's points are made whole before the sink copies them, so the
    // copies read no field still on its way to memory.
    Points points;
    if (d[3] == 1) {
        // Every block's azimuth arguments and elevations first, the
        // elevations' arctangents eight lanes at a time, as in 5.2; a lane
        // that is off takes an argument the lanes settle without libm.
        SlowTan51 slowTan;
        float t[FMCW::kBlocks][FMCW::kUnits], e[FMCW::kBlocks][FMCW::kUnits];
        double q[FMCW::kBlocks][FMCW::kUnits];
        for (int b = 0; b < B; ++b) {
            const FMCW::BlockView blk = FMCW::block(d, b);
            const Mirror51Block m =
                mirror51Block(c, blk, FMCW::angle51(blk.fastRaw()), FMCW::angle51(blk.slowRaw()), slowTan);
            for (int i = 0; i < FMCW::kUnits; ++i) {
                t[b][i] = 0.5f, q[b][i] = 0.5;
                if (i < k.C && c.enabled[std::size_t(i)])
                    mirror51Arguments(m, s.laserIdReverse ? k.C - 1 - i : i, t[b][i], q[b][i]);
            }
        }
        const FMCW::lanes::AtanLanes atanLanes = FMCW::lanes::atanToFloatLanes();
        for (int b = 0; b < B; ++b)
            atanLanes(q[b], e[b]);
        for (int b = 0; b < B; ++b)
            blockV1(c, s, k, FMCW::block(d, b), t[b], e[b], points, sink);
        return;
    }
    if (!s.latched.exchange(true, std::memory_order_relaxed))
        s.latch.store(k.header, std::memory_order_relaxed);
    // The velocity projection's heading terms of each sub-lidar.
    double heading[3] = {};
    const double a0 = c.subLidarParas[0][1];
    const double toHeading0 = kPi * double(float((180.0 - a0) / 180.0));
    for (std::size_t j = 0; j < 3; ++j) {
        const double as = c.subLidarParas[j][1];
        heading[j] = kPi * double(float(as / 180.0));
    }
    // Every block's azimuth ratios and elevations first, the elevations'
    // arctangents eight lanes at a time: the blocks' chains of lane steps
    // run beside one another rather than each between its block's libm
    // calls. Every lane, used or not, takes the same steps; a lane that is
    // off takes an argument the lanes settle without libm.
    SlowTerms slowTerms(c);
    float ratio[FMCW::kBlocks][FMCW::kUnits], elevation[FMCW::kBlocks][FMCW::kUnits];
    double q[FMCW::kBlocks][FMCW::kUnits];
    for (int b = 0; b < B; ++b) {
        const FMCW::BlockView blk = FMCW::block(d, b);
        const std::uint16_t g = blk.angleId();
        const int sub = g == 0 ? 0 : (g - 1) / 10000;
        const float *c1, *s1;
        slowTerms.lanes(sub, slowPosition(g), c1, s1);
        mirror52Lanes(mirror52Block(blk, FMCW::angle52(blk.fastRaw()), FMCW::angle52(blk.slowRaw())), c1, s1,
                      ratio[b], q[b]);
        for (int i = 0; i < FMCW::kUnits; ++i)
            if (!(i < k.C && c.enabled[std::size_t(i)]))
                q[b][i] = 0.5;
    }
    const FMCW::lanes::AtanLanes atanLanes = FMCW::lanes::atanToFloatLanes();
    for (int b = 0; b < B; ++b)
        atanLanes(q[b], elevation[b]);
    for (int b = 0; b < B; ++b) {
        const FMCW::BlockView blk = FMCW::block(d, b);
        const std::uint16_t g = blk.angleId();
        // Ids 1..10000 are sub-lidar 0, ..., 30001..39999 sub-lidar 3; id 0 is 0.
        if (g == 0 || (g - 1) / 10000 == 0)
            s.latch.store(k.header, std::memory_order_relaxed);
        blockV2(c, s, k, blk, s.latch.load(std::memory_order_relaxed), heading, toHeading0, ratio[b], elevation[b],
                points, sink);
    }
}

template <class Sink>
void FMCWParser::blockV1(const FMCWCorrections& c, const FMCWStatus& s, const PacketTerms& k,
                         const FMCW::BlockView& blk, const float (&t)[FMCW::kUnits],
                         const float (&e)[FMCW::kUnits], Points& points, Sink& sink)
{
    const std::uint16_t g = blk.angleId();
    const float fast = FMCW::angle51(blk.fastRaw());
    const float slow = FMCW::angle51(blk.slowRaw());
    const float Df = float(k.D), Sf = float(k.S);
    for (int i = 0; i < k.C; ++i) {
        FMCWPointInfo& p = points[i];
        if (!c.enabled[std::size_t(i)]) {
            p = FMCWPointInfo{};
            continue;
        }
        const std::uint8_t* u = blk.unit(i);
        const float a = float(kPi + std::atan(t[i]));
        const float distance = Df * float(FMCW::unitDistance(u)) / 10000.0f;
        const float r = std::cos(e[i]) * distance;
        p.time = k.us;
        p.fastAxisAngle = fast;
        p.azimuth = float(float(180 * a) / kPi);
        p.slowAxisAngle = slow;
        p.elevation = float(float(180 * e[i]) / kPi);
        p.distance = distance;
        p.almostStill = velocities(s, Sf, FMCW::unitVelocity(u), k.header, p.velocity, p.shownVelocity);
        p.x = std::sin(a) * r;
        p.y = std::cos(a) * r;
        p.z = std::sin(e[i]) * distance;
        p.angleId = g;
        p.intensity = FMCW::unitIntensity(u);
        p.channel = std::uint16_t(i + 1);
        p.selected = 0;
        p.reserved = 0;
        p.drawn = 0;
    }
    for (int i = 0; i < k.C; ++i)
        sink(i, int(g), points[i]);
}

// One 5.2 block's units. Each step runs over the block's lanes in turn, so
// few values live across the libm calls; every value is the same operation
// on the same operands as in the unit-by-unit form.
template <class Sink>
void FMCWParser::blockV2(const FMCWCorrections& c, const FMCWStatus& s, const PacketTerms& k,
                         const FMCW::BlockView& blk, int latch, const double (&heading)[3], double toHeading0,
                         const float (&ratio)[FMCW::kUnits], const float (&elevation)[FMCW::kUnits], Points& points,
                         Sink& sink)
{
    constexpr int N = FMCW::kUnits;
    const int C = k.C;
    const std::uint16_t g = blk.angleId();
    const float fast = FMCW::angle52(blk.fastRaw());
    const float slow = FMCW::angle52(blk.slowRaw());
    const int sub = g == 0 ? 0 : (g - 1) / 10000;
    bool on[N];
    for (int i = 0; i < N; ++i)
        on[i] = i < C && c.enabled[std::size_t(i)];
    float a[N] = {}, e[N] = {};
    for (int i = 0; i < C; ++i)
        if (on[i]) {
            const float phi = float(kPi + std::atan(ratio[i]));
            a[i] = float(kPi + (phi - kPi) * 2 * c.azimuthScale);
            e[i] = elevation[i];
        }
    // The projection eight lanes at a time where the lanes are; a lane they
    // leave, and every lane without them, goes through the scalar form.
    int platform[N];
    bool projected[N];
    bool any = false;
    for (int i = 0; i < N; ++i) {
        platform[i] = latch;
        // A still platform projects to 0 whatever the angles.
        projected[i] = on[i] && sub < 3 && (latch != 0 || !std::isfinite(a[i]) || !std::isfinite(e[i]));
        any |= projected[i];
    }
    if (any) {
        double pe[N], px[N];
        int lanes[N];
        for (int i = 0; i < N; ++i) {
            pe[i] = projected[i] ? double(e[i]) : 0.0;
            px[i] = projected[i] ? double(a[i]) - heading[sub] - toHeading0 : 0.0;
        }
        const FMCW::lanes::ProjectionLanes form = FMCW::lanes::projectionLanes();
        const unsigned left = form ? form(latch, pe, px, lanes) : 0xFFu;
        for (int i = 0; i < N; ++i)
            if (projected[i])
                platform[i] = (left >> i) & 1 ? projectedPlatform(latch, e[i], px[i]) : lanes[i];
    }
    int raw[N], v[N];
    for (int i = 0; i < N; ++i) {
        const std::uint8_t* u = blk.unit(i < C ? i : 0);
        raw[i] = i < C ? FMCW::unitDistance(u) : 0;
        v[i] = FMCW::unitVelocity(u);
    }
    float sse[N] = {}, sce[N] = {}, ssa[N] = {}, sca[N] = {};
    for (int i = 0; i < C; ++i)
        if (on[i] && raw[i] != 0) {
            sse[i] = std::sin(e[i]);
            sce[i] = std::cos(e[i]);
            ssa[i] = std::sin(a[i]);
            sca[i] = std::cos(a[i]);
        }
    PointLanes out;
    const std::size_t at = std::size_t((g / 10000) % 4);
    pointLanes(s, float(k.D), float(k.S), c.matrices[at].data(), c.subLidarParas[at].data(), a, e, v, platform, raw,
               sse, sce, ssa, sca, out);
    for (int i = 0; i < C; ++i) {
        FMCWPointInfo& p = points[i];
        if (!on[i]) {
            p = FMCWPointInfo{};
            continue;
        }
        p.time = k.us;
        p.fastAxisAngle = fast;
        p.azimuth = out.azimuth[i];
        p.slowAxisAngle = slow;
        p.elevation = out.elevation[i];
        p.distance = out.distance[i];
        p.velocity = out.velocity[i];
        p.shownVelocity = out.shown[i];
        p.x = out.x[i];
        p.y = out.y[i];
        p.z = out.z[i];
        p.angleId = g;
        p.intensity = FMCW::unitIntensity(blk.unit(i));
        p.channel = std::uint16_t(i + 1);
        p.selected = 0;
        p.almostStill = out.almostStill[i];
        p.reserved = 0;
        p.drawn = 0;
    }
    for (int i = 0; i < C; ++i)
        sink(i, int(g), points[i]);
}

} // namespace zelto_before_passes
