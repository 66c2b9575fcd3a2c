#pragma once
// The Mavo packet walks as they were before they fetched their table
// entries ahead: the identity test compares every record of the current
// ones with them bit for bit, and the decode benchmark measures the current
// ones against them in the same run. They run the lane models, batch and
// terms frozen beside them (mavo_shared_before.h), not the decoder's.
#include "mavo_shared_before.h"

namespace zelto_mavo_before {

using namespace zelto;
using namespace zelto::Mavo;

// Minors 3 and 4 of an accepted datagram, into `row` if given (see
// PointBatch); returns the records delivered.
template <class Deliver>
unsigned pointsTwoMirror(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, MavoPointInfo* row,
                         Deliver&& deliver)
{
    const Tables t;
    const bool v3 = data[3] == kMinor3;
    unsigned blocks, groups, perGroup, channels;
    std::uint32_t blocksAt, unitsAt = 4;
    std::uint64_t blockSize, groupSize;
    std::uint32_t micros, unit;
    if (v3) {
        const Packet3 p(data);
        status.monitor.set(data[kV3MonitorId], loadLE16(data + kV3MonitorValue));
        blocks = p.BlockNum(), channels = p.LaserNum(), groups = 4, perGroup = 4;
        blocksAt = kV3BlocksOffset, blockSize = kV3BlockSize, groupSize = kV3GroupSize;
        micros = loadLE32(data + kV3Microseconds), unit = p.distanceUnit();
    } else {
        const Layout l = layoutOf(data);
        blocks = l.blocks, groups = l.groups, perGroup = l.unitsPerGroup(), channels = groups * perGroup;
        blocksAt = l.blocksAt, blockSize = l.blockSize, groupSize = l.groupSize;
        micros = TailV4(data + l.tailAt).microseconds(), unit = l.unit;
    }
    const bool kept = firstEchoKept(status.displayedEcho);
    TwoMirrorBatch batch(row);
    const auto model = [&k, &t](TwoMirrorBatch& b, unsigned measured) {
        if (wideLanes())
            lanes256::twoMirrors(k, t, b, measured);
        else
            lanes::twoMirrors(k, t, b, measured);
    };
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + blocksAt + b * blockSize;
        const std::uint16_t blockField = loadLE16(block);
        for (unsigned g = 0; g < groups; ++g) {
            const std::uint8_t* group = block + 2 + g * groupSize;
            const std::int16_t rawAz = loadLE16s(group), rawEl = loadLE16s(group + 2);
            batch.newGroup({rawIndex(rawAz, 25), rawIndex(rawEl, 25)});
            const RecordHead head = recordHead(rawAz, rawEl, blockField, micros);
            for (unsigned u = 0; u < perGroup; ++u) {
                const unsigned c = g * perGroup + u;
                if (c >= channels)
                    break;
                const std::uint8_t* un = group + unitsAt + 4 * u;
                MavoPointInfo& p = batch.next();
                if (kept && k.enabled[c + 1]) {
                    writeRecord(p, head, c, un[2], un[3]);
                    const std::uint16_t raw = loadLE16(un);
                    if (raw != 0)
                        batch.measure(c, float(unit * raw));
                } else {
                    writeEmpty(p);
                }
                if (batch.full())
                    batch.flush(model, deliver);
            }
        }
    }
    batch.flush(model, deliver);
    return batch.delivered;
}

// Minors 5, 6 and 7 of an accepted datagram, into `row` if given (see
// PointBatch); returns the records delivered.
template <class Deliver>
unsigned pointsClosedForm(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, MavoPointInfo* row,
                          Deliver&& deliver)
{
    const std::uint8_t minor = data[3];
    const bool v6 = minor == kMinor6;
    const Layout l = layoutOf(data);
    const std::uint8_t* tail = data + l.tailAt;
    const std::uint32_t micros = v6 ? TailV6(tail).microseconds() : TailV5(tail).microseconds();
    std::uint8_t mirror = 0;
    if (!v6) {
        mirror = TailV5(tail).mirrorId();
        if (mirror > 3)
            reportMirror(minor, mirror);
    }
    const bool v4Grids = !v6 && k.minorVersion == 4;
    const ClosedFormTerms terms(k, k.minorVersion == 2 ? Adjust::V2 : v4Grids ? Adjust::V4 : Adjust::None,
                                v4Grids ? k.perMirror[mirror] : k.fixedMirror, mirror);
    const auto model = [&terms](ClosedFormBatch& b, unsigned measured) {
        if (wideLanes())
            lanes256::closedForms(terms, b, measured);
        else
            lanes::closedForms(terms, b, measured);
    };
    const std::uint8_t selection = status.displayedEcho;
    const unsigned perGroup = l.unitsPerGroup();
    ClosedFormBatch batch(row);
    // Each unit's work index + 1 (0: none) in the group being walked.
    const bool reuse = v6 && l.echoRecords != 0 && perGroup <= kMaxPointsPerPacket;
    std::uint16_t unitWork[kMaxPointsPerPacket];
    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + l.blocksAt + b * l.blockSize;
        const std::uint16_t field = loadLE16(block);
        const std::uint16_t blockField = std::uint16_t(v6 ? field & 0x7FFF : field & 0x3FFF);
        const unsigned echo = field < 16 ? 1 : 2;
        const bool firstKept = v6 ? (selection == 0 || selection == 1) : (selection == 0 || selection == echo);
        for (unsigned g = 0; g < l.groups; ++g) {
            const std::uint8_t* group = block + 2 + g * l.groupSize;
            const std::int16_t rawAz = loadLE16s(group), rawEl = loadLE16s(group + 2);
            const std::uint16_t confidence = v6 ? loadLE16(group + 4) : group[4];
            const float az = float(rawAz) / 512.0f, el = float(rawEl) / 512.0f;
            const int elIndex = rawIndex(rawEl, 50);
            batch.newGroup({double(az) + 90.0, double(az / 2.0f), double(el), double(el) * kRadPerDeg,
                            double(terms.tables.angles->at(elIndex).sin) /
                                double(terms.tables.angles->at(elIndex).cos)});
            const RecordHead head = recordHead(rawAz, rawEl, blockField, micros);
            // Returns the point's work index + 1 when its model is to be
            // worked out; `from` likewise names a model it takes instead.
            const auto decode = [&](unsigned c, std::uint16_t raw, std::uint8_t intensity, bool kept,
                                    unsigned from) ZELTO_ALWAYS_INLINE -> unsigned {
                unsigned at = 0;
                MavoPointInfo& p = batch.next();
                if (kept && k.enabled[c + 1]) {
                    writeRecord(p, head, c, intensity, confidence);
                    if (raw != 0) {
                        if (from != 0)
                            batch.measureAs(from - 1, float(l.unit * raw));
                        else
                            batch.measure(c, float(l.unit * raw)), at = batch.measured;
                    }
                } else {
                    writeEmpty(p);
                }
                if (batch.full())
                    batch.flush(model, deliver);
                return at;
            };
            const std::uint8_t* units = group + l.unitsAt;
            const unsigned epoch = batch.epoch;
            for (unsigned u = 0; u < perGroup; ++u) {
                const unsigned at = decode(g * perGroup + u, loadLE16(units + 3 * u), units[3 * u + 2], firstKept, 0);
                if (reuse)
                    unitWork[u] = std::uint16_t(at);
            }
            if (v6) {
                const bool secondKept = selection == 0 || selection == 2;
                const std::uint8_t* records = units + 3 * perGroup;
                for (unsigned j = 0; j < l.echoRecords; ++j) {
                    const std::uint8_t* r = records + 4 * j;
                    // A second echo of a channel this group measured has its
                    // angles: the same channel, the same mirror angles.
                    const unsigned u = unsigned(r[0]) - g * perGroup;
                    const unsigned from = reuse && u < perGroup && batch.epoch == epoch ? unitWork[u] : 0u;
                    decode(r[0], loadLE16(r + 1), r[3], secondKept, from);
                }
            }
        }
    }
    batch.flush(model, deliver);
    return batch.delivered;
}

// The in-place form: records [0, n) of `records`, the packet's own row,
// written whole, done(first, count) after each run; returns n.
template <class BlockDone>
unsigned pointsInPlace(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, MavoPointInfo* records,
                       BlockDone&& done)
{
    const auto deliver = [&done](unsigned first, unsigned count, const MavoPointInfo*) ZELTO_ALWAYS_INLINE {
        done(first, count);
    };
    if (data[3] == kMinor3 || data[3] == kMinor4)
        return pointsTwoMirror(k, status, data, records, deliver);
    return pointsClosedForm(k, status, data, records, deliver);
}

}  // namespace zelto_mavo_before
