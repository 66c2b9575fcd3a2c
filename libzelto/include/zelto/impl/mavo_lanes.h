// The Mavo lane models, one instance per register width
// (zelto/impl/lanes.h): within namespace lanes (SSE2) and lanes256 (AVX2),
// whose types and operations they use.
//
// No include guard on purpose: each inclusion is one instance.

// FineSinCos of four angles: the same index and interpolation. Angles
// within a turn either way (all the model forms from finite inputs) take
// the vector path; any other lane sends all four through the scalar one.
ZELTO_LANE inline void fineSinCos(const FineSinCos& table, DD degrees, DD& s, DD& c)
{
    constexpr int kE = FineSinCos::kEntries;
    const DD x = degrees * double(FineSinCos::kPerDegree);
    // Truncated towards zero; a lane out of the 32-bit range or not a
    // number gives the instruction's INT_MIN, which the range test refuses.
    const I4 t = truncated(x);
    if (__builtin_expect(_mm_movemask_epi8(__m128i((t > -kE) & (t < 2 * kE - 1))) != 0xFFFF, 0)) {
        double v[kWidth], sl[kWidth], cl[kWidth];
        store(degrees, v);
        for (unsigned l = 0; l < kWidth; ++l)
            table(v[l], sl[l], cl[l]);
        s = lanesOf(sl[0], sl[1], sl[2], sl[3]), c = lanesOf(cl[0], cl[1], cl[2], cl[3]);
        return;
    }
    DD f;
    I4 i;
    floorOf(x, t, f, i);
    const DD w = x - f;
#if ZELTO_LANES_WIDE
    // i lies in [-kE, 2kE): of i, i + kE and i - kE read unsigned, the one
    // within the table is the least.
    const __m128i u = __m128i(i), turn = _mm_set1_epi32(kE);
    i = (I4)_mm_min_epu32(_mm_min_epu32(u, _mm_add_epi32(u, turn)), _mm_sub_epi32(u, turn));
#else
    i += (I4)_mm_and_si128(__m128i(i < 0), _mm_set1_epi32(kE));
    i -= (I4)_mm_and_si128(__m128i(i >= kE), _mm_set1_epi32(kE));
#endif
    // Entries i and i + 1 side by side: sin, cos, next sin, next cos. The
    // index, in [0, kE) here, read unsigned: the extraction's own zero
    // extension and a scaled address, no doubling and sign extension.
    const FineSinCos::Entry* e = table.entries();
    const auto at = [&](unsigned l) { return reinterpret_cast<const float*>(e + std::uint32_t(i[l])); };
    __m128 r0 = _mm_loadu_ps(at(0)), r1 = _mm_loadu_ps(at(1));
    __m128 r2 = _mm_loadu_ps(at(2)), r3 = _mm_loadu_ps(at(3));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const F4 as = r0, ac = r1, bs = r2, bc = r3;
    s = toD(as) + toD(bs - as) * w;
    c = toD(ac) + toD(bc - ac) * w;
}

// atan2Degrees of four pairs with one division and no square root: the
// octant's angle lies within pi/32 of one of 0, pi/16, pi/8, 3 pi/16 and
// pi/4, and about that angle m, atan t = m + atan((t - tan m) / (1 + t tan m)),
// where the reduced argument is at most tan(pi/32) and seven series terms
// leave a relative error below 1e-15 (the one-point form's is 2e-9
// radians). Near the axes m is 0, so small angles keep their relative
// accuracy and an angle of 0 stays 0. The tangent and angle of m are summed
// from masked steps: off by a double rounding at most, which moves the
// result by 1e-17.
ZELTO_LANE inline DD atan2Degrees(DD y, DD x)
{
    const DD zero = splat(0.0);
    const DD ax = abs(x), ay = abs(y);
    // Both finite (inf - inf and NaN fail) and not both 0.
    const MM usable = equal(ax - ax, zero) & equal(ay - ay, zero) & (unequal(ax, zero) | unequal(ay, zero));
    const MM swap = greater(ay, ax);
    DD n = select(swap, ax, ay), d = select(swap, ay, ax);  // n / d in [0, 1]
    // Tiny pairs scaled up by a power of two (exact), so that no product
    // below underflows.
    const DD scale = select(less(d, splat(0x1p-900)), splat(0x1p+1000), splat(1.0));
    n = n * scale, d = d * scale;
    // n / d beyond tan((2k + 1) pi / 32), k = 0..3
    const MM s1 = greater(n, d * 0.09849140335716425), s2 = greater(n, d * 0.3033466836073424),
             s3 = greater(n, d * 0.5345111359507916), s4 = greater(n, d * 0.8206787908286602);
    // tan and angle of k pi / 16, k = 1..4
    constexpr double c1 = 0.198912367379658, c2 = 0.41421356237309503, c3 = 0.6681786379192989, c4 = 1.0;
    constexpr double m1 = 0.19634954084936207, m2 = 0.39269908169872414, m3 = 0.5890486225480862,
                     m4 = 0.7853981633974483;
    const DD c = ((masked(s1, c1) + masked(s2, c2 - c1)) + masked(s3, c3 - c2)) + masked(s4, c4 - c3);
    const DD m = ((masked(s1, m1) + masked(s2, m2 - m1)) + masked(s3, m3 - m2)) + masked(s4, m4 - m3);
    const DD t = (n - c * d) / (d + c * n);
    const DD t2 = t * t;
    DD a = m + t * (1.0 + t2 * (-1.0 / 3 + t2 * (1.0 / 5 + t2 * (-1.0 / 7 + t2 * (1.0 / 9 + t2 * (-1.0 / 11 + t2 * (1.0 / 13)))))));
    a = select(swap, kPi / 2 - a, a);
    a = select(less(x, zero), kPi - a, a);
    a = select(less(y, zero), -a, a);
    return select(usable, a * kDegPerRad, zero);
}

// Each lane's distance, x, y and z into its record: the four fields lie
// side by side, so one transpose and a store a record.
ZELTO_LANE inline void storeDistanceXYZ(MavoPointInfo* const (&p)[kWidth], F4 d, F4 x, F4 y, F4 z)
{
    static_assert(offsetof(MavoPointInfo, x) == offsetof(MavoPointInfo, distance) + sizeof(float) &&
                      offsetof(MavoPointInfo, y) == offsetof(MavoPointInfo, x) + sizeof(float) &&
                      offsetof(MavoPointInfo, z) == offsetof(MavoPointInfo, y) + sizeof(float),
                  "distance, x, y, z side by side");
    __m128 r0 = d, r1 = x, r2 = y, r3 = z;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(&p[0]->distance, r0);
    _mm_storeu_ps(&p[1]->distance, r1);
    _mm_storeu_ps(&p[2]->distance, r2);
    _mm_storeu_ps(&p[3]->distance, r3);
}

// Where the batch writes stored records too, each lane's time, calibrated
// angles and distance into its stored record's first 16 bytes.
template <class Batch>
ZELTO_LANE inline void storeCalibrated(Batch& b, const typename Batch::Work* w, F4 az, F4 el, F4 d)
{
    if (!b.stored)
        return;
    __m128 r0 = _mm_castsi128_ps(_mm_set1_epi32(int(b.micros))), r1 = az, r2 = el, r3 = d;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(reinterpret_cast<float*>(b.stored + w[0].slot), r0);
    _mm_storeu_ps(reinterpret_cast<float*>(b.stored + w[1].slot), r1);
    _mm_storeu_ps(reinterpret_cast<float*>(b.stored + w[2].slot), r2);
    _mm_storeu_ps(reinterpret_cast<float*>(b.stored + w[3].slot), r3);
}

// Worked out in two stages over a batch's lane sets, as the closed form
// below; the coordinates of each set, by set.
struct TwoMirrorSets {
    static constexpr unsigned kSets = TwoMirrorBatch::kCapacity / kWidth + 1;
    DD x[kSets], y[kSets], z[kSets];
    F4 d[kSets];
};

// The coordinates of the set at work n.
ZELTO_LANE inline void twoMirror(const MavoCorrections& k, const Tables& t, const TwoMirrorBatch& b, unsigned n,
                               TwoMirrorSets& s)
{
    const TwoMirrorBatch::Work* w = b.work + n;
    DD lx, ly, lz;
    // Four consecutive channels load their directions as vectors.
    const unsigned c0 = w[0].channel;
    if (w[1].channel == c0 + 1 && w[2].channel == c0 + 2 && w[3].channel == c0 + 3) {
        const MavoCorrections::ChannelRuns& r = k.runs;
        lx = toD(F4(_mm_loadu_ps(&r.lx[c0]))), ly = toD(F4(_mm_loadu_ps(&r.ly[c0]))), lz = toD(F4(_mm_loadu_ps(&r.lz[c0])));
    } else {
        const MavoCorrections::Channel* ch[kWidth];
        for (unsigned l = 0; l < kWidth; ++l)
            ch[l] = &k.channel[w[l].channel];
        lx = gather([&](unsigned l) { return double(ch[l]->lx); }), ly = gather([&](unsigned l) { return double(ch[l]->ly); });
        lz = gather([&](unsigned l) { return double(ch[l]->lz); });
    }
    __m128 st, ct, sp, cp;
    if (w[0].group == w[kWidth - 1].group) {
        // One group's mirror angles: one table entry each for all four lanes.
        const MirrorAngles& g = b.groups[w[0].group];
        const SinCos theta = t.angles->at(g.theta), phi = t.angles->at(g.phi);
        st = _mm_set1_ps(theta.sin), ct = _mm_set1_ps(theta.cos), sp = _mm_set1_ps(phi.sin), cp = _mm_set1_ps(phi.cos);
    } else {
        const MirrorAngles* g[kWidth];
        for (unsigned l = 0; l < kWidth; ++l)
            g[l] = &b.groups[w[l].group];
        angle_lanes::foldFour(*t.angles, _mm_setr_epi32(g[0]->theta, g[1]->theta, g[2]->theta, g[3]->theta), st, ct);
        angle_lanes::foldFour(*t.angles, _mm_setr_epi32(g[0]->phi, g[1]->phi, g[2]->phi, g[3]->phi), sp, cp);
    }
    const DD sinT = toD(F4(st)), cosT = toD(F4(ct));
    const DD sinP = toD(F4(sp)), cosP = toD(F4(cp));
    const F4 df = F4{w[0].raw, w[1].raw, w[2].raw, w[3].raw} / 1000.0f;
    const DD d = toD(df);
    const DD k1 = 2.0 * (ly * cosP + lz * sinP);
    const DD ux = lx, uy = ly - k1 * cosP, uz = lz - k1 * sinP;
    const DD pp = k.sinDelta * uy + k.cosDelta * ux;
    const DD q = k.cosDelta * uy - k.sinDelta * ux;
    const DD wz = uz;
    const DD k2 = 2.0 * (wz * k.sinB2 + pp * k.cosB2 * sinT - q * k.cosB2 * cosT);
    const DD p2 = pp - k2 * k.cosB2 * sinT;
    const DD q2 = q + k2 * k.cosB2 * cosT;
    const DD w2 = wz - k2 * k.sinB2;
    const DD x = d * (k.sinB1 * q2 + k.cosB1 * p2);
    const DD y = d * (k.sinB1 * p2 - k.cosB1 * q2);
    const DD z = d * w2;
    const unsigned j = n / kWidth;
    s.x[j] = x, s.y[j] = y, s.z[j] = z, s.d[j] = df;
}

// Set j's records: the angles of its coordinates, distance and coordinates.
ZELTO_LANE inline void twoMirrorPoints(TwoMirrorBatch& b, unsigned j, const TwoMirrorSets& s)
{
    const TwoMirrorBatch::Work* w = b.work + j * kWidth;
    const DD x = s.x[j], y = s.y[j], z = s.z[j];
    const F4 az = toF(atan2Degrees(x, y));
    const F4 el = toF(atan2Degrees(z, sqrt(y * y + x * x)));
    MavoPointInfo* p[kWidth];
    for (unsigned l = 0; l < kWidth; ++l) {
        p[l] = &b.points[w[l].slot];
        p[l]->azimuthCalib = az[l], p[l]->elevationCalib = el[l];
    }
    storeDistanceXYZ(p, s.d[j], toF(x), toF(y), toF(z));
    storeCalibrated(b, w, az, el, s.d[j]);
}

// The closed form's steps depend one on the next over a long chain, so a
// batch is worked out stage by stage over all its lane sets: the sets of
// one stage are independent and overlap in the processor. What a stage
// hands the next, by set.
struct ClosedFormSets {
    static constexpr unsigned kSets = ClosedFormBatch::kCapacity / kWidth + 1;
    DD qDeg[kSets], S[kSets], rDeg[kSets], az90[kSets], A[kSets];
    F4 d[kSets], aa[kSets], ae[kSets];
    F4 sinE[kSets], cosE[kSets], sinA[kSets], cosA[kSets];  // of the calibrated angles, single
};

// Set j up to the model's two angles.
ZELTO_LANE inline void closedFormTerms(const ClosedFormTerms& t, const ClosedFormBatch& b, unsigned j, ClosedFormSets& s)
{
    const MavoCorrections& k = t.k;
    const ClosedFormBatch::Work* w = b.work + j * kWidth;
    DD eOverCos, eRad, cosBA, rFactor, A, az90, azHalf, el, elRad, tanEl;
    // A set of four consecutive channels (a group's units, all measured)
    // loads their terms as vectors, a set of one group takes its angles once.
    const unsigned c0 = w[0].channel;
    if (w[1].channel == c0 + 1 && w[2].channel == c0 + 2 && w[3].channel == c0 + 3) {
        const MavoCorrections::ChannelRuns& r = k.runs;
        eOverCos = load(&r.eOverCos[c0]), eRad = load(&r.eRad[c0]), cosBA = load(&r.cosBA[c0]);
        rFactor = load(&r.rFactor[c0]), A = toD(F4(_mm_loadu_ps(&k.azimuth[c0 + 3u])));
    } else {
        const MavoCorrections::Channel* ch[kWidth];
        for (unsigned l = 0; l < kWidth; ++l)
            ch[l] = &k.channel[w[l].channel];
        eOverCos = gather([&](unsigned l) { return double(ch[l]->eOverCos); }), eRad = gather([&](unsigned l) { return double(ch[l]->eRad); });
        cosBA = gather([&](unsigned l) { return double(ch[l]->cosBA); }), rFactor = gather([&](unsigned l) { return double(ch[l]->rFactor); });
        A = gather([&](unsigned l) { return double(k.azimuth[w[l].channel + 3u]); });
    }
    if (w[0].group == w[kWidth - 1].group) {
        const GroupAngles& a = b.groups[w[0].group];
        az90 = splat(a.az90), azHalf = splat(a.azHalf), el = splat(a.el), elRad = splat(a.elRad), tanEl = splat(a.tanEl);
    } else {
        const GroupAngles* g[kWidth];
        for (unsigned l = 0; l < kWidth; ++l)
            g[l] = &b.groups[w[l].group];
        az90 = gather([&](unsigned l) { return double(g[l]->az90); }), azHalf = gather([&](unsigned l) { return double(g[l]->azHalf); });
        el = gather([&](unsigned l) { return double(g[l]->el); }), elRad = gather([&](unsigned l) { return double(g[l]->elRad); });
        tanEl = gather([&](unsigned l) { return g[l]->tanEl; });
    }
    s.d[j] = F4{w[0].raw, w[1].raw, w[2].raw, w[3].raw} / 1000.0f;
    const DD P = single(eOverCos + el);
    const DD Q = single(elRad + eRad - (1.0 - cosBA) * tanEl);
    const DD R = single(P * P * rFactor);
    // 180 x R in single precision is the double product rounded once.
    // Multiplied by 1/pi rather than divided: the last bit of a double
    // may differ from the division, no more.
    const DD rDeg = single(R * 180.0) * kOverPi;
    s.S[j] = single(azHalf + A + rDeg + t.b1);
    s.qDeg[j] = single(Q * 180.0) * kOverPi;
    s.rDeg[j] = rDeg, s.az90[j] = az90, s.A[j] = A;
}

// Set j's calibrated azimuth and elevation before the grid.
ZELTO_LANE inline void closedFormAngles(const ClosedFormTerms& t, unsigned j, ClosedFormSets& s)
{
    const DD qDeg = s.qDeg[j], S = s.S[j];
    DD sinQ, cosQ, sinS, cosS;
    fineSinCos(t.fine, qDeg, sinQ, cosQ);
    const DD tanQ = single(sinQ / cosQ);
    fineSinCos(t.fine, S, sinS, cosS);
    const DD Uc = single(sinS * t.m.tan2B2 * tanQ + t.m.b2SqRad * (2.0 * sinS * cosS));
    const DD V = single(qDeg + t.twoB2 * cosS);
    const DD T = single(s.az90[j] + single(Uc * 180.0) * kOverPi + s.rDeg[j] + s.A[j]);
    s.aa[j] = toF(T), s.ae[j] = toF(V);
}

ZELTO_LANE inline void closedFormGrid(const ClosedFormTerms& t, unsigned j, ClosedFormSets& s)
{
    F4 aa = s.aa[j], ae = s.ae[j];
    F4 dAz, dEl;
    adjustment(t, aa - 90.0f, ae, dAz, dEl);
    aa = aa + dAz;
    ae = ae + dEl;
    if (t.grid.adjust == Adjust::V4) {
        aa = aa + t.azimuthOffset;
        ae = ae + t.elevationOffset;
    }
    s.aa[j] = aa, s.ae[j] = ae;
}

// Set j's records: calibrated angles, distance and coordinates.
ZELTO_LANE inline void closedFormPoints(const ClosedFormTerms& t, ClosedFormBatch& b, unsigned j, ClosedFormSets& s)
{
    const ClosedFormBatch::Work* w = b.work + j * kWidth;
    const F4 aa = s.aa[j], ae = s.ae[j], d = s.d[j];
    DD sinE, cosE, sinA, cosA;
    fineSinCos(t.fine, toD(ae), sinE, cosE);
    fineSinCos(t.fine, toD(aa), sinA, cosA);
    const F4 sE = toF(sinE), cE = toF(cosE), sA = toF(sinA), cA = toF(cosA);
    s.sinE[j] = sE, s.cosE[j] = cE, s.sinA[j] = sA, s.cosA[j] = cA;
    const F4 z = sE * d;
    const F4 h = cE * d;
    const F4 x = sA * h;
    const F4 y = cA * h;
    MavoPointInfo* p[kWidth];
    for (unsigned l = 0; l < kWidth; ++l) {
        p[l] = &b.points[w[l].slot];
        p[l]->azimuthCalib = aa[l], p[l]->elevationCalib = ae[l];
    }
    storeDistanceXYZ(p, d, x, y, z);
    storeCalibrated(b, w, aa, ae, d);
}

// Every lane set of a batch's n measured points (n padded to whole sets).
ZELTO_LANE_ENTRY inline void twoMirrors(const MavoCorrections& k, const Tables& t, TwoMirrorBatch& b, unsigned n)
{
    TwoMirrorSets s;
    for (unsigned at = 0; at < n; at += kWidth)
        twoMirror(k, t, b, at, s);
    for (unsigned j = 0; j < (n + kWidth - 1) / kWidth; ++j)
        twoMirrorPoints(b, j, s);
}
ZELTO_LANE_ENTRY inline void closedForms(const ClosedFormTerms& t, ClosedFormBatch& b, unsigned n)
{
    ClosedFormSets s;
    const unsigned sets = (n + kWidth - 1) / kWidth;
    for (unsigned j = 0; j < sets; ++j)
        closedFormTerms(t, b, j, s);
    for (unsigned j = 0; j < sets; ++j)
        closedFormAngles(t, j, s);
    if (t.grid.adjust != Adjust::None)
        for (unsigned j = 0; j < sets; ++j)
            closedFormGrid(t, j, s);
    for (unsigned j = 0; j < sets; ++j)
        closedFormPoints(t, b, j, s);
    // The copies: the lanes' single-precision products, one point at a time.
    for (unsigned i = 0; i < b.copied; ++i) {
        const auto& c = b.copies[i];
        const unsigned j = c.work / kWidth, l = c.work % kWidth;
        const float d = c.raw / 1000.0f, h = s.cosE[j][l] * d;
        MavoPointInfo& p = b.points[c.slot];
        p.azimuthCalib = s.aa[j][l], p.elevationCalib = s.ae[j][l];
        p.distance = d, p.x = s.sinA[j][l] * h, p.y = s.cosA[j][l] * h, p.z = s.sinE[j][l] * d;
        if (b.stored) {
            MavoStoredPoint& q = b.stored[c.slot];
            q.azimuthCalib = p.azimuthCalib, q.elevationCalib = p.elevationCalib, q.distance = d;
        }
    }
}

// Four lanes from and to memory, for the tests of each width.
ZELTO_LANE_ENTRY inline void fineSinCos(const FineSinCos& table, const double* degrees, double* s, double* c)
{
    DD vs, vc;
    fineSinCos(table, lanesOf(degrees[0], degrees[1], degrees[2], degrees[3]), vs, vc);
    store(vs, s), store(vc, c);
}
ZELTO_LANE_ENTRY inline void atan2Degrees(const double* y, const double* x, double* degrees)
{
    store(atan2Degrees(lanesOf(y[0], y[1], y[2], y[3]), lanesOf(x[0], x[1], x[2], x[3])), degrees);
}
