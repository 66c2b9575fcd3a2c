// The FMCW point lanes (zelto/impl/fmcw_lanes.h includes them in each of
// its instances; builds without those take them alone): vectors of the
// compiler's own, so one text serves every width and every processor.
//
// No include guard on purpose: each inclusion is one instance.

// The helpers that pass vectors are always inlined: no call ever takes
// the ABI the warning is about.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// A block's eight lanes as one vector of each type: one register in the
// AVX-512 instance, two in the AVX2 one (four doubles), four or more in the
// SSE2 one. Each operation is the scalar form's, rounded alike, divisions
// and roots included (IEEE rounds them correctly in every width).
using F8 = float __attribute__((vector_size(32)));
using D8 = double __attribute__((vector_size(64)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// Lane conversions, rounded to nearest as the scalar casts are.
#define FMCW_D(v) __builtin_convertvector((v), D8)
#define FMCW_F(v) __builtin_convertvector((v), F8)

template <class T>
ZELTO_LANE inline T load8(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
ZELTO_LANE inline void store8(void* p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
}

// FMCWParser::mirror51Arguments of every block's eight lanes; a lane that
// is off takes 0.5 for both.
ZELTO_LANE_ENTRY inline void mirror51Arguments8(const Mirror51Terms& m, float (*t)[kUnits], double (*q)[kUnits])
{
    const D8 half = load8<D8>(m.half), lk = load8<D8>(m.l), ek = load8<D8>(m.e);
    const I8 on = load8<I8>(m.on);
    const F8 halfF = F8{} + 0.5f;
    const D8 halfD = D8{} + 0.5;
    const auto onD = __builtin_convertvector(on, std::int64_t __attribute__((vector_size(64))));
    for (int b = 0; b < m.B; ++b) {
        const D8 num = (m.p130[b] + half * m.onePlusTB[b]) * 0.7071067811865476;
        const F8 h = FMCW_F(num / m.den[b]);
        const F8 l = FMCW_F(FMCW_D(h) - lk);
        const F8 tb = h * m.tA[b] / l;
        const D8 qb = (FMCW_D(h * m.tB[b]) + ek) / FMCW_D(l);
        store8(t[b], on != 0 ? tb : halfF);
        store8(q[b], onD != 0 ? qb : halfD);
    }
}

// A 5.1 point's fields of its angles, their sines and cosines, its
// distance and velocity, block by block: x = sin a cos e d,
// y = cos a cos e d, z = sin e d.
ZELTO_LANE_ENTRY inline void pointFields51(const PointTerms& k, const PointInputs& in, PointFields& out)
{
    for (int b = 0; b < k.B; ++b) {
        const F8 a = load8<F8>(in.a[b]), e = load8<F8>(in.e[b]);
        store8(out.azimuth[b], FMCW_F(FMCW_D(180.0f * a) / 3.141592653589793));
        store8(out.elevation[b], FMCW_F(FMCW_D(180.0f * e) / 3.141592653589793));
        const I8 v = load8<I8>(in.v[b]);
        const I8 comp = v - load8<I8>(in.platform[b]);
        store8(out.velocity[b], k.Sf * FMCW_F(-v) / 10000.0f);
        const F8 compensated = k.Sf * FMCW_F(-comp) / 10000.0f;
        const I8 shown = k.shownSign == 0 ? v : k.shownSign < 0 ? -comp : comp;
        store8(out.shown[b], k.Sf * FMCW_F(-shown) / 10000.0f);
        const F8 magnitude = (F8)((I8)compensated & 0x7FFFFFFF);
        store8(out.still[b], I8(k.still > magnitude));
        const F8 distance = k.Df * FMCW_F(load8<I8>(in.raw[b])) / 10000.0f;
        store8(out.distance[b], distance);
        const F8 r = load8<F8>(in.ce[b]) * distance;
        store8(out.x[b], load8<F8>(in.sa[b]) * r);
        store8(out.y[b], load8<F8>(in.ca[b]) * r);
        store8(out.z[b], load8<F8>(in.se[b]) * distance);
    }
}

#undef FMCW_D
#undef FMCW_F
#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif
