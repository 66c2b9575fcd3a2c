#pragma once

// The LirvanGavo model as the sensor-stack family sees it: the 512-channel
// mirror head of versions 4.1 and 4.3 (more than 128 lasers), 4.4 to 4.10
// and the 0x18 family, on the mirror-field members of the family
// (family/mirror_field.h, family/mirror_head.h, family/mirror_corrections.h).
// A live sensor may send the 0x18 forms behind a 21-byte 0xA2 prefix: the
// stream records and files the packet behind it, a capture's replay reads
// through it.

#include "family/lirvan_head.h"
#include "family/mirror_field.h"
#include "family/mirror_head.h"
#include "family/model_traits.h"
#include "family/point_columns.h"

#include <zelto/lirvan_gavo.h>

#include <QString>
#include <QVector>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::nimbulo {

class DefaultLirvanGavoPcapFileLoader;
class DefaultLirvanGavoPcapNetLoader;
class DefaultLirvanGavoPcapProducer;
class DefaultLirvanGavoPcapParser;

template <>
struct FilterPointTraits<LirvanGavoPointInfo>
    : HeadFilterPointTraits<LirvanGavoPointInfo, &LirvanGavoPointInfo::confidence> {};

// The decoder's calibration, the channels the view shows (one flag per
// channel of the tables) and the channel remap count of the newest batch,
// by which the channel table's rows name channels.
struct LirvanGavoRunCalibration : LirvanGavoCalibration {
    LirvanGavoRunCalibration() { channelShown.fill(true); }
    std::array<bool, LirvanGavo::kChannels> channelShown{};
    int remapCount = 0;
};

// The status of the newest packet of a run and the name its form gives
// ("Gavo", "FennW"; null: as before).
struct LirvanGavoRunStatus : LirvanGavoStatus {
    const char* modelName = nullptr;
    int remapCount = -1;
};

NIMBULO_DEFAULT_EXPORT const MirrorGeometry& lirvanGavoDefaultGeometry();
// The name the newest packets' form gave (empty: none yet).
NIMBULO_DEFAULT_EXPORT QString lirvanGavoTrackName(PcapFrameRenderBufferBase& frb);
// The mirror field count the modes 2 and 3 show frames by (3 before any
// corrections say).
NIMBULO_DEFAULT_EXPORT int lirvanGavoFieldNum(PcapFrameRenderBufferBase& frb);

namespace lirvan_gavo {

// The packet of a datagram: behind the 0xA2 prefix, the datagram itself
// otherwise. Told by its first bytes: the hooks below run on datagrams the
// check accepted, and the packet's own decoder checks it again.
struct Bare {
    const std::uint8_t* data;
    std::uint32_t length;
};
inline Bare bare(const std::uint8_t* data, std::uint32_t length)
{
    const std::uint32_t skip = LirvanGavo::packetStart(data, length);
    return {data + skip, length - skip};
}

} // namespace lirvan_gavo

struct LirvanGavoTraits
    : MirrorHeadTraits,
      LirvanGavoModel,
      MirrorCorrectionsCodec<LirvanGavoCorrections, &LirvanGavo::parseCorrections, &LirvanGavo::writeCorrections,
                             &LirvanGavo::frameSpanWindows, &LirvanGavo::setFrameSpanWindows, &LirvanGavo::geometry>,
      MirrorFieldDetectors<LirvanGavo::Detection<std::uint64_t>, &lirvanGavoDefaultGeometry> {
    using FrameRenderBufferBase = MirrorFieldFrameRenderBufferOf<LirvanGavoTraits>;
    // The transform file is kept for the panel; Gavo points are drawn where
    // they were decoded (placePoint below).
    using Calibration = LirvanGavoRunCalibration;
    using Status = LirvanGavoRunStatus;

    static constexpr const char* kLidarName = "LirvanGavo";
    static constexpr const char* kTrackName = "";
    static constexpr const char* kRecordPrefix = "zelto_LirvanGavo_pcap_";
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanGavo};
    // The packets' forms name the track; scans and streams detect frames
    // and fields by the line's rules.
    using Roles = ModelRoles<role::TrackName, role::LiveDetector, role::MirrorFields, role::DecodesInPlace>;

    using FileLoader = DefaultLirvanGavoPcapFileLoader;
    using NetLoader = DefaultLirvanGavoPcapNetLoader;
    using Producer = DefaultLirvanGavoPcapProducer;
    using Parser = DefaultLirvanGavoPcapParser;

    // Rows are 360 points wide. Play mode 0 (one field) fills the narrow
    // set, the others the wide one.
    static constexpr std::size_t kPacketBatch = 15000;
    static constexpr std::uint64_t kRows = 6200;
    static constexpr std::uint64_t kSecondRingRows = 15000;
    static constexpr std::uint64_t kRowPoints = LirvanGavo::kRowWidth;
    static constexpr std::size_t kDecodeChunk = 16;

    // The binary corrections and firing times (family/mirror_corrections.h).
    // The longest layout: minor 7 with every window, channel and adjust sample.
    static constexpr std::size_t kMaxCorrectionsSize = 54 + 8 * MirrorField::kMaxFields +
                                                       9 * LirvanGavo::kChannels +
                                                       2 * LirvanGavoCorrections::kAdjustEntries;
    static constexpr const char* kDefaultCorrectionsFile = "/dat/default_Gavo.dat";
    static auto& firetimes(Calibration& c) { return c.firetimes.firetime; }
    static bool& firetimeSwitch(Calibration& c) { return c.firetimes.enabled; }
    // Every channel of the table, whatever the newest packet counts.
    template <class Frb>
    static int firetimeRows(Frb&)
    {
        return LirvanGavoFiretimes::kChannels;
    }
    // The 4.6 channel configuration, parsed whole into the copy `next`.
    static bool parseChannelConfig(const std::string& text, Corrections& next, std::string* why)
    {
        LirvanGavoChannelConfig config;
        std::vector<int> channels;
        if (!LirvanGavo::parseChannelConfig(text, config, channels, why))
            return false;
        next.channelConfig = std::move(config);
        next.channelList = std::move(channels);
        next.channelConfigLoaded = true;
        return true;
    }
    static bool writeChannelConfig(const Corrections& c, std::string& text)
    {
        return LirvanGavo::writeChannelConfig(c.channelConfig, text);
    }
    static bool& intensityMapping(Corrections& c) { return c.intensityMapping; }

    // The packet behind a live 0xA2 prefix is what a stream records and
    // files; a capture's datagrams are read through it below.
    static std::uint32_t packetStart(const std::uint8_t* data, std::uint32_t length)
    {
        // Before any check: a malformed prefixed datagram is kept whole.
        std::uint32_t skip = 0;
        return LirvanGavo::checkDatagram(data, length, skip) == LirvanGavo::kData ? skip : 0;
    }
    static int check(const std::uint8_t* data, std::uint32_t length)
    {
        std::uint32_t skip = 0;
        return LirvanGavo::checkDatagram(data, length, skip);
    }
    static Time packetTime(const std::uint8_t* data, std::uint32_t length)
    {
        const auto b = lirvan_gavo::bare(data, length);
        return LirvanGavoModel::packetTime(b.data, b.length);
    }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        std::uint32_t skip = 0;
        LirvanGavo::Layout l;
        const int c = LirvanGavo::checkDatagram(data, length, skip, &l);
        if (c != LirvanGavo::kData)
            return c;
        time = LirvanGavo::packetTime(data + skip, l);
        return 0;
    }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t length)
    {
        const auto b = lirvan_gavo::bare(data, length);
        return LirvanGavoModel::pointsIn(b.data, b.length);
    }
    template <class Sink>
    static void decode(Calibration& c, const LirvanGavoStatus& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, int field, Sink&& sink)
    {
        const auto b = lirvan_gavo::bare(data, length);
        LirvanGavoModel::decode(c, status, b.data, b.length, row, field, std::forward<Sink>(sink));
    }
    template <class Sink>
    static void decode(Calibration& c, const LirvanGavoStatus& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        decode(c, status, data, length, row, MirrorField::kUnrecorded, std::forward<Sink>(sink));
    }
    // decode's records straight into the packet's row (the ring's), drawn
    // once the packet's are all written: a row of them stays in cache.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, int field, Point* records, BlockDone&& done)
    {
        const auto b = lirvan_gavo::bare(data, length);
        const unsigned n = LirvanGavoModel::decodeRecords(c, status, b.data, b.length, row, field, records);
        done(0u, n);
        return n;
    }
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, Point* records, BlockDone&& done)
    {
        return decodeInPlace(c, status, data, length, row, MirrorField::kUnrecorded, records,
                             std::forward<BlockDone>(done));
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        const auto b = lirvan_gavo::bare(data, length);
        LirvanGavoBatchInfo info;
        if (!parseStatusLirvanGavo(status, b.data, b.length, info))
            return;
        status.modelName = info.modelName;
        status.remapCount = info.remapCount;
    }
    // The 16-bit laser field of the later forms (4.5 and 4.6: their fixed
    // counts). A row holds at most 360 of the slots they give.
    static unsigned laserCount(const Packet& p)
    {
        const auto b = lirvan_gavo::bare(p.data, p.length);
        const LirvanGavo::Layout l = LirvanGavo::layoutOf(b.data, b.length);
        return l.form == LirvanGavo::kNone ? 0 : l.lasers;
    }
    static unsigned blockCount(const Packet& p)
    {
        const auto b = lirvan_gavo::bare(p.data, p.length);
        const LirvanGavo::Layout l = LirvanGavo::layoutOf(b.data, b.length);
        return l.form == LirvanGavo::kNone ? 0 : l.blocks;
    }
    static QString lidarName(unsigned, unsigned) { return {}; }
    // The first routed packet names the track at once; each batch's newest
    // then keeps the name (afterStatus).
    template <class P>
    static void onRouted(P* parser, const std::uint8_t* data, std::uint32_t length)
    {
        Status status;
        readStatus(status, data, length);
        if (parser && parser->frameRenderBuffer())
            parser->frameRenderBuffer()->takeModelName(status.modelName);
    }
    static QString trackName(PcapFrameRenderBufferBase& frb, unsigned, unsigned) { return lirvanGavoTrackName(frb); }

    using MirrorHeadTraits::isPoint;
    // Field colours divide by the corrections' mirror count, once a run.
    template <class Frb>
    static int colourCount(const Frb& frb)
    {
        return int(frb.calibration.corrections.mirrorCount());
    }

    // Modes 2 and 3 show the newest fieldNum frames (three to five) once
    // the cursor's frame has reached fieldNum - 1, playing or not; the
    // others as every mirror head.
    template <class Track, class Frb, class Append>
    static bool pushFrames(Track& track, Frb& frb, Time cursor, Append&& append)
    {
        auto* mirror = dynamic_cast<MirrorFieldFrameRenderBufferBase*>(&frb);
        if (!mirror || (mirror->currentMode() != 2 && mirror->currentMode() != 3))
            return mirrorFieldPushFrames(track, frb, cursor, append);
        return mirrorFieldPushFrameGroup(track, cursor, lirvanGavoFieldNum(frb), append);
    }

    // The newest batch's remap count renames the channel table's rows; the
    // form's name goes to the track.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        MirrorHeadTraits::afterStatus(frb);
        if (frb.status_.remapCount >= 0)
            frb.calibration.remapCount = frb.status_.remapCount;
        frb.takeModelName(frb.status_.modelName);
    }

    // Gavo points are drawn where they were decoded.
    template <class Frb, class Point>
    static void placePoint(Frb&, Point&)
    {
    }
    template <class Frb, class Point>
    static const Point& laserViewPoint(Frb&, const Point& p)
    {
        return p;
    }

    // The point table: the mirror heads' columns with the packet's seconds
    // and three decimals on every angle.
    template <class P>
    static QVector<ColumnAttribute> pointColumns(const P* points, const int* rows)
    {
        const auto integer = [&](const char* title, auto get) {
            return pointColumn(QString::fromLatin1(title), points, rows, get, [get](const P& p) { return uint(get(p)); });
        };
        return {integer("Ch", [](const P& p) { return p.channel; }),
                pointColumn(QStringLiteral("AziCorr(deg)"), points, rows, &P::azimuthCalib, 3),
                pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, 3),
                integer("Rfl", [](const P& p) { return p.intensity; }),
                integer("confidence", [](const P& p) { return p.confidence; }),
                pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 3),
                pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, 3),
                integer("t(us)", [](const P& p) { return p.timestamp; }),
                integer("t(s)", [](const P& p) { return p.seconds; }),
                pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3),
                pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, 3),
                pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, 3),
                integer("field", [](const P& p) { return p.field; })};
    }

    // With a remap count, row r of the channel table names the channel of
    // slot r; its switch is that channel's.
    static unsigned channelOfRow(const Calibration& c, int row)
    {
        if (c.remapCount <= 0)
            return unsigned(row);
        const LirvanGavo::SlotChannel s = LirvanGavo::channelRegion(unsigned(c.remapCount), unsigned(row));
        return s.valid ? s.k : unsigned(row);
    }
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || std::size_t(row) >= c.channelShown.size())
            return {};
        const unsigned k = channelOfRow(c, row);
        switch (column) {
        case 0: return bool(c.channelShown[k]);
        case 1: return int(k) + 1;
        case 2: return c.corrections.elevationDegrees(int(k));
        case 3: return c.corrections.azimuthDegrees(int(k));
        default: return {};
        }
    }
    static bool setChannelEnabled(Calibration& c, int row, bool on)
    {
        if (row < 0 || std::size_t(row) >= c.channelShown.size())
            return false;
        c.channelShown[channelOfRow(c, row)] = on;
        return true;
    }

    static constexpr int kChannelRows = int(LirvanGavo::kChannels);
};

} // namespace zelto::nimbulo
