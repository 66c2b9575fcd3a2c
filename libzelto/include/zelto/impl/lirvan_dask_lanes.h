// LirvanDask's lane entries (zelto/impl/lanes.h): both instances run the
// same four-slot forms; the wide one in the AVX2 target's three-operand
// encoding, without FMA, which spares the register copies the two-operand
// forms need and rounds every lane as the narrow one does.
// No include guard on purpose: included once per instance.

// A generation 3.2 block with the distance correction: its returns
// corrected, then its points (and stored records where `stored` is given).
ZELTO_LANE_ENTRY inline void correctedBlock(CorrectedBlockV4& k, const OpticalCenterCorrection& correction,
                                            const LaserBeamColumns& beams, const float* azimuthOffsets,
                                            unsigned lasers, LirvanDaskPointInfo* points, const SplitAngles& angles,
                                            const AngleTable& table, std::uint32_t micros, float azimuth,
                                            bool confidence, LirvanDaskStoredPoint* stored)
{
    k.correct(correction, beams, azimuthOffsets, lasers);
    k.place(points, angles, table, micros, azimuth, confidence, lasers, stored);
}

#if ZELTO_LANES_WIDE
// The same with the sights of the shared pass.
ZELTO_LANE_ENTRY inline void seenBlock(CorrectedBlockV4& k, const optical_sights::SightPasses& passes,
                                       const optical_sights::ChannelTerms& terms,
                                       const optical_sights::SightBeams& beams,
                                       const OpticalCenterCorrection& correction, const float* azimuthOffsets,
                                       unsigned lasers, LirvanDaskPointInfo* points, const SplitAngles& angles,
                                       const AngleTable& table, std::uint32_t micros, float azimuth,
                                       bool confidence, LirvanDaskStoredPoint* stored)
{
    k.correctSeen(passes, terms, beams, correction, azimuthOffsets, lasers);
    k.place(points, angles, table, micros, azimuth, confidence, lasers, stored);
}
#endif

// A generation 3.1 block's returns placed, with the distance correction or
// without.
template <bool kCorrected>
ZELTO_LANE_ENTRY inline void placeReturns31(Returns31& returns, const OpticalCenterCorrection& correction,
                                            const LaserBeams& beams, const Aims31& aims, double blockAzimuth,
                                            const float* azimuths, const float* elevations, unsigned n)
{
    returns.template place<kCorrected>(correction, beams, aims, blockAzimuth, azimuths, elevations, n);
}

// A generation 3.2 block without the distance correction, its azimuth
// entries from the split tables (kSplit) or the big one.
template <bool kSplit>
ZELTO_LANE_ENTRY inline void plainBlock(CorrectedBlockV4& k, const LaserBeams& beams, bool rowNamesLasers,
                                        const SplitAngles& angles, const AngleTable& table,
                                        LirvanDaskPointInfo* points, std::uint32_t micros, float azimuth,
                                        bool confidence, unsigned lasers, LirvanDaskStoredPoint* stored)
{
    k.uncorrected(lasers);
    k.placeFoursBy(
        points,
        [&](unsigned c, __m128& elSin, __m128& elCos, __m128& azSin, __m128& azCos) ZELTO_ALWAYS_INLINE {
            const auto laser = [&](unsigned s) ZELTO_ALWAYS_INLINE { return rowNamesLasers ? k.laserAt[s] : s; };
            angle_lanes::foldFour(table,
                                  _mm_setr_epi32(beams.elevationEntry(laser(c)), beams.elevationEntry(laser(c + 1)),
                                                 beams.elevationEntry(laser(c + 2)), beams.elevationEntry(laser(c + 3))),
                                  elSin, elCos);
            if constexpr (kSplit)
                k.splitEntriesFour(angles, table, _mm_load_si128(reinterpret_cast<const __m128i*>(k.azIndexes + c)),
                                   azSin, azCos);
            else
                k.tableEntriesFour(table, c, azSin, azCos);
        },
        micros, azimuth, confidence, lasers, stored);
}

// The same for a block whose slots are the lasers, in one pass.
template <bool kSplit>
ZELTO_LANE_ENTRY inline void lasersBlock(CorrectedBlockV4& k, const LirvanDaskCorrections& corrections,
                                         const float* firetime, bool firetimes, float speed, float sign,
                                         const std::uint8_t* units, unsigned unit, float unitMm, bool echoKept,
                                         const LaserBeams& beams, const SplitAngles& angles, const AngleTable& table,
                                         LirvanDaskPointInfo* points, std::uint32_t micros, float azimuth,
                                         bool confidence, unsigned lasers, LirvanDaskStoredPoint* stored)
{
    k.plainFours<kSplit>(corrections, firetime, firetimes, speed, sign, units, unit, unitMm, echoKept, beams, angles,
                         table, points, micros, azimuth, confidence, lasers, stored);
}

// A minor 49 or 50 block, its lasers' values taken once for the firing's
// parity; azimuth entries as plainBlock() reads them.
template <bool kSplit>
ZELTO_LANE_ENTRY inline void tableBlock(CorrectedBlockV4& k, const TableLasers& l, bool firetimes,
                                        const std::uint8_t* units, unsigned unit, float unitMm, bool echoKept,
                                        const SplitAngles& angles, const AngleTable& table,
                                        LirvanDaskPointInfo* points, std::uint32_t micros, float azimuth,
                                        bool confidence, unsigned lasers, LirvanDaskStoredPoint* stored)
{
    k.tableFours<kSplit>(l, firetimes, units, unit, unitMm, echoKept, angles, table, points, micros, azimuth,
                         confidence, lasers, stored);
}
