#pragma once
// The LirvanDask decoders as they were before being replaced, verbatim, for
// the identity tests: the replacements must give the same records bit for
// bit.
#include <zelto/lirvan_dask.h>

namespace zelto::test::dask::before {

using namespace zelto::LirvanDask;

// Generation 3.2 points of a checked datagram, each slot into its record at
// records[L * block + channel], done(first, count) once a block's records
// are written; the packet's index names its fault entry. Returns the slots
// written.
template <class BlockDone>
unsigned pointsV4InPlace(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                         LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status,
                         const std::uint8_t* data, std::uint32_t index, LirvanDaskPointInfo* records,
                         BlockDone&& done)
{
    const LirvanDaskV4::Header h(data);
    const LirvanDaskV4::Tail tail(data + h.tailOffset());
    readFaults(status, data, index);
    status.monitor.set(tail.monitorId(), tail.monitorValue());

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const bool dual = tail.returnMode() > 0x38;
    const bool confidence = h.hasConfidence();
    const std::vector<std::vector<float>>& loops = corrections.channelConfig.loops;
    // A loop table without rows cannot name a loop: such a configuration is
    // not applied.
    const bool selfDefine = h.isSelfDefine() && corrections.channelConfigFlag != 0 && !loops.empty();
    const std::size_t loopCount = selfDefine ? loops.size() : blocks;
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = tail.microseconds();
    const float speed = float(tail.motorSpeed());
    const float sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0f : -1.0f;
    const std::uint8_t echoFilter = status.displayedEcho;
    const AngleTable& table = *corrections.angles;
    const SinCos* pairs = table.quarter();
    // With the correction the tables are read at the corrected angles,
    // which lie anywhere in 73 MB of tables: a block's entries are all asked
    // for once its returns are corrected, and read after.
    const bool optical = distanceCorrection.enabled;
    const LaserBeams& beams = LaserBeams::of(corrections);
    std::uint8_t laserOf[kMaxLasers], shownAs[kMaxLasers];
    float named[kMaxLasers];
    int entry[kMaxLasers];
    // A block's points are finished together: first every slot's fields,
    // then the correction of all its returns, then their places; all are
    // written before the block is done.
    bool corrected[kMaxLasers];
    BlockSights sights;
    int azAt[kMaxLasers], elAt[kMaxLasers];
#if defined(__SSE2__)
    CorrectedBlockV4 correctedBlock;
    const SplitAngles& angles = SplitAngles::instance();
#endif

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        LirvanDaskPointInfo* const points = records + lasers * b;
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const std::size_t loop = (tail.loop() + b / (dual ? 2 : 1) + 1) % loopCount;
        // More loops than the firing-time table holds use its last.
        const auto& firetime = firetimes.firetime[std::min<std::size_t>(loop, LirvanDaskFiretimes::kLoops - 1)];
        const std::vector<float>* row = selfDefine ? &loops[loop] : nullptr;
#if defined(__SSE2__)
        if (optical) {
            CorrectedBlockV4& k = correctedBlock;
            const std::uint8_t* units = block + 2;
            if (row) {
                for (unsigned c = 0; c < lasers; ++c) {
                    // A slot past the row's end, or whose entry names no
                    // laser, keeps its own laser.
                    unsigned li = c, di = c;
                    if (c < row->size() && namedLaser((*row)[c], li))
                        di = mapPosition(corrections.channelMap, int(li + 1), li);
                    k.take(c, li, di, corrections, firetime.data(), firetimes.enabled, speed, sign, units + unit * c,
                           unitMm, echoKept, azimuth, beams.beam(li));
                }
                k.pad(lasers);
            } else {
                k.takeLasers(corrections, firetime.data(), firetimes.enabled, speed, sign, units, unit, unitMm,
                             echoKept, azimuth, lasers);
            }
            k.correct(distanceCorrection, row ? k.gathered : beams.columns(), corrections.azimuth.data(), lasers);
            k.place(points, angles, *corrections.angles, micros, azimuth, confidence, lasers);
            done(lasers * b, lasers);
            continue;
        }
#endif
        // First each slot's laser and calibrated azimuth; without the
        // correction its table entries are asked for at once: the misses then
        // overlap instead of waiting one by one.
        for (unsigned c = 0; c < lasers; ++c) {
            // A slot past the row's end, or whose entry names no laser, keeps
            // its own laser.
            unsigned li = c, di = c;
            if (row && c < row->size() && namedLaser((*row)[c], li))
                di = mapPosition(corrections.channelMap, int(li + 1), li);
            laserOf[c] = std::uint8_t(li);
            shownAs[c] = std::uint8_t(di);
            float a = corrections.azimuth[li] + azimuth;
            if (firetimes.enabled)
                a = float(double(a) + firetimeShift(speed, sign * firetime[li]));
            named[c] = a;
            if (!optical) {
                const int i = AngleTable::index(a);
                entry[c] = i;
                __builtin_prefetch(pairs + i % AngleTable::kQuarter);
            }
        }
        for (unsigned c = 0; c < lasers; ++c) {
            LirvanDaskPointInfo& point = points[c];
            point = LirvanDaskPointInfo{};
            corrected[c] = false;
            const unsigned li = laserOf[c];
            if (echoKept && corrections.enabled[shownAs[c]]) {
                const std::uint8_t* u = block + 2 + unit * c;
                const std::uint16_t raw = loadLE16(u);
                point.timestamp = micros;
                point.channel = std::uint16_t(li + 1);
                point.azimuth = azimuth;
                point.intensity = u[2];
                point.distance = unitMm * float(raw) / 1000.0f;
                point.elevation = point.elevationCalib = corrections.elevation[li];
                point.azimuthCalib = named[c];
                point.confidence = confidence ? u[3] : 0;
                if (raw == 0) {
                    point.azimuthCalib = wrapDegrees(point.azimuthCalib);
                } else if (!optical || point.distance == 0.0f) {
                    // The elevation is the laser's own: so is its entry.
                    const int azIndex = optical ? AngleTable::index(named[c]) : entry[c];
                    const int elIndex = beams.elevationEntry(li);
                    point.azimuthCalib = float(azIndex) / 100.0f / 256.0f;
                    const SinCos el = table.at(elIndex), az = table.at(azIndex);
                    point.z = static_cast<float>(double(point.distance) * el.sin);
                    const float r = static_cast<float>(double(point.distance) * el.cos);
                    point.x = az.sin * r;
                    point.y = az.cos * r;
                } else {
                    corrected[c] = true;
                }
            }
            if (!optical)
                continue;
            const double d = corrected[c] ? double(point.distance) : 0.0;
            if (row)
                sights.take(c, beams.beam(li), d);
            else
                sights.d.set(c, d);
        }
        if (optical) {
            if (row)
                sights.see(distanceCorrection, lasers);
            else
                sights.see(distanceCorrection, beams.columns(), lasers);
            for (unsigned c = 0; c < lasers; ++c) {
                if (!corrected[c])
                    continue;
                LirvanDaskPointInfo& point = points[c];
                const unsigned li = laserOf[c];
                if (!sights.moved[c]) {
                } else if (sights.small[c]) {
                    point.distance = static_cast<float>(sights.range[c]);
                    point.elevationCalib = static_cast<float>(double(point.elevationCalib) + sights.elevationTurn[c]);
                    point.azimuthCalib += static_cast<float>(sights.azimuthTurn[c]);
                } else {
                    OpticalCenterCorrection::Turn unused;
                    point.azimuthCalib += distanceCorrection.closeCorrection(point.distance, corrections.azimuth[li],
                                                                             point.elevationCalib, unused);
                }
                const int azIndex = AngleTable::index(point.azimuthCalib);
                const int elIndex = AngleTable::index(point.elevationCalib);
                point.elevation = point.elevationCalib;
                point.azimuthCalib = float(azIndex) / 100.0f / 256.0f;
                azAt[c] = azIndex, elAt[c] = elIndex;
                __builtin_prefetch(pairs + azIndex % AngleTable::kQuarter);
                __builtin_prefetch(pairs + elIndex % AngleTable::kQuarter);
            }
            for (unsigned c = 0; c < lasers; ++c) {
                LirvanDaskPointInfo& point = points[c];
                if (corrected[c]) {
                    const SinCos el = table.at(elAt[c]), az = table.at(azAt[c]);
                    const float r = static_cast<float>(double(point.distance) * el.cos);
                    point.z = static_cast<float>(double(point.distance) * el.sin);
                    point.x = az.sin * r;
                    point.y = az.cos * r;
                }
            }
        }
        done(lasers * b, lasers);
    }
    return lasers * blocks;
}

// Points of a checked minor 49 or 50 datagram: lasers from the laser tables
// by the parity of the firing, angles from the per-channel sine and cosine;
// in place as pointsV4InPlace().
template <class BlockDone>
unsigned pointsPirraInPlace(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                            LirvanDaskStatus& status, const std::uint8_t* data, LirvanDaskPointInfo* records,
                            BlockDone&& done)
{
    const LirvanDaskV4::Header h(data);
    const LirvanDaskV4::Tail tail(data + h.tailOffset());
    status.monitor.set(tail.monitorId(), tail.monitorValue());

    const bool minor49 = data[3] == kMinor49;
    const unsigned tableSize = minor49 ? kLasers49 : kLasers50;
    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const bool confidence = h.hasConfidence();
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = tail.microseconds();
    const float speed = float(tail.motorSpeed());
    const float sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0f : -1.0f;
    const std::uint8_t echoFilter = status.displayedEcho;

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        LirvanDaskPointInfo* const points = records + lasers * b;
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const unsigned parity = (tail.loop() + (echo > 0 ? b / 2 : b)) % 2;
        const std::uint8_t* table =
            minor49 ? corrections.laserIndex49[parity == 1 ? 0 : 1].data() : corrections.laserIndex50[parity == 1 ? 0 : 1].data();
        const auto& firetime = firetimes.firetime[parity];
        for (unsigned c = 0; c < lasers; ++c) {
            LirvanDaskPointInfo& point = points[c];
            point = LirvanDaskPointInfo{};
            // The check keeps the lasers within the table; an entry naming
            // no laser falls back to the slot's own.
            const unsigned li = c < tableSize && table[c] < kMaxLasers ? table[c] : c;
            if (!echoKept || !corrections.enabled[li])
                continue;
            const std::uint8_t* u = block + 2 + unit * c;
            const std::uint16_t raw = loadLE16(u);
            point.timestamp = micros;
            point.channel = std::uint16_t(li + 1);
            point.azimuth = azimuth;
            point.intensity = u[2];
            point.confidence = confidence ? u[3] : 0;
            point.elevation = point.elevationCalib = corrections.elevation[li];
            point.azimuthCalib = corrections.azimuth[li] + point.azimuth;
            if (firetimes.enabled)
                point.azimuthCalib = float(double(point.azimuthCalib) + firetimeShift(speed, sign * firetime[li]));
            if (raw == 0) {
                point.azimuthCalib = wrapDegrees(point.azimuthCalib);
                continue;
            }
            point.distance = unitMm * float(raw) / 1000.0f;
            const int azIndex = AngleTable::index(point.azimuthCalib);
            point.azimuthCalib = float(azIndex) / 100.0f / 256.0f;
            point.z = static_cast<float>(double(point.distance) * corrections.elevationSin[li]);
            const float r = static_cast<float>(double(point.distance) * corrections.elevationCos[li]);
            const SinCos az = corrections.angles->at(azIndex);
            point.x = az.sin * r;
            point.y = az.cos * r;
        }
        done(lasers * b, lasers);
    }
    return lasers * blocks;
}

// Generation 3.1: every (block, channel) slot of a checked datagram into its
// record at records[L * block + channel], kept or not, done(first, count)
// once a block's records are written; returns the slots written. The
// angles are not quantised: the tables give their sines and cosines turned
// on by the residual below a step.
template <class BlockDone>
unsigned decodePointsDaskInPlace(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                                 LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status,
                                 const std::uint8_t* data, LirvanDaskPointInfo* records, BlockDone&& done,
                                 LirvanDaskStoredPoint* stored = nullptr)
{
    const Header h(data);
    const std::uint8_t* tail = data + h.tailOffset();
    status.monitor.set(tail[kTailMonitorId], loadLE16(tail + kTailMonitorValue));

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum();
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = loadLE32(tail + kTailMicroseconds);
    const float speed = float(loadLE16(tail + kTailMotorSpeed));
    const std::uint8_t echoFilter = status.displayedEcho;
    const bool optical = distanceCorrection.enabled;
    const LaserBeams& beams = LaserBeams::of(corrections);
    float shift[kMaxLasers];
    for (unsigned c = 0; c < lasers; ++c)
        shift[c] = firetimes.enabled ? static_cast<float>(firetimeShift(speed, firetimes.firetime[0][c])) : 0.0f;
    const Aims31& aims = Aims31::of(corrections, shift);
    // A block's points are finished together: first each slot's measure,
    // then all its returns placed and corrected, then the points.
    std::uint32_t kept[kMaxLasers];
    Returns31 returns;

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        for (unsigned c = 0; c < lasers; ++c) {
            const std::uint8_t* u = block + 2 + 4 * c;
            const float distance = unitMm * float(loadLE16(u)) / 1000.0f;
            const bool isKept = echoKept && corrections.enabled[c];
            const bool placed = isKept && distance != 0.0f;
            kept[c] = isKept ? ~std::uint32_t(0) : 0;
            returns.d.set(c, placed ? double(distance) : 0.0);
            returns.named[c] = placed ? corrections.azimuth[c] + azimuth + shift[c] : 0.0f;
        }
        if (optical)
            returns.place<true>(distanceCorrection, beams, aims, double(azimuth), corrections.azimuth.data(),
                                corrections.elevation.data(), lasers);
        else
            returns.place<false>(distanceCorrection, beams, aims, double(azimuth), corrections.azimuth.data(),
                                 corrections.elevation.data(), lasers);
        LirvanDaskPointInfo* const points = records + lasers * b;
        for (unsigned c = 0; c < lasers; ++c) {
            const std::uint8_t* u = block + 2 + 4 * c;
            const std::uint32_t k = kept[c];
            const float el = returns.elevation[c];
            // A kept slot without a return keeps its measured distance: 0.
            points[c] = LirvanDaskPointInfo{micros & k,
                                            k ? azimuth : 0.0f,
                                            wrapDegrees(returns.named[c] + returns.turn[c]),
                                            el,
                                            el,
                                            returns.distance[c],
                                            returns.x[c],
                                            returns.y[c],
                                            returns.z[c],
                                            std::uint16_t(u[2] & k),
                                            std::uint16_t((c + 1) & k),
                                            std::uint16_t(u[3] & k),
                                            0};
        }
        if (stored)
            for (unsigned c = 0; c < lasers; ++c)
                stored[lasers * b + c] = LirvanDaskStoredPoint::of(points[c]);
        done(lasers * b, lasers);
    }
    return lasers * blocks;
}

} // namespace zelto::test::dask::before
