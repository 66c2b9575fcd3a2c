#pragma once

// The four pcap lines of the mirror-scanning heads (Mavo, Noxa, Obel, FMCW)
// share one stack; what sets them apart is a row of values. A line's traits
// derive from PcapLineTraits<its row> instead of ModelTraitsDefaults and add
// only what their packets need.

#include "model_traits.h"

#include <QVariant>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zelto::nimbulo {

struct PcapLineRow {
    const char* lidarName;     // the class token: "Default<lidarName>Pcap..."
    const char* trackName;     // the track's name before packets name it ("": none)
    const char* recordPrefix;  // recordings: <folder>/<prefix><yyyyMMddhhmmss>.pcap
    std::size_t packetBatch;   // records a producer step hands the parser
    int windowMs;              // the producer's and the kept window; 0: frame period + 1 ms
    bool namesOnLaserChange;   // the producer renames the track only for a new laser count
    bool checkOnSource;        // a datagram is checked where it arrives, not after a queue
    std::uint64_t streamPackets;  // the live clip's packet ring
    std::uint64_t streamFrames;   // and its frame ring, which is also where live frame ids wrap
    bool recordsAccepted;         // a recording holds the accepted datagrams only (else every one)
    bool recordsWhileNotLoading;  // and goes on while the clip is not loading
    bool clampsWindow;            // a whole window begins no earlier than the track
    bool namesFile;               // a file scan shows the capture's name in the status line
};

inline constexpr PcapLineRow kMavoLine{"Mavo", "MavoD2", "zelto_Mavo_pcap_", 10000, 125, false, true, 244000, 1024,
                                       true, false, false, true};
inline constexpr PcapLineRow kNoxaLine{"Noxa", "Noxa", "zelto_Noxa_pcap_", 2048, 125, false, true, 144000, 1024,
                                       true, true, false, true};
inline constexpr PcapLineRow kObelLine{"Obel", "", "zelto_Obel_pcap_", 4096, 0, true, false, 144000, 1024,
                                       false, true, false, false};
inline constexpr PcapLineRow kFmcwLine{"FMCW", "Rimo", "zelto_FMCW_pcap_", 2048, 125, false, true, 144000, 50000,
                                       true, false, true, false};

// The family's hooks filled from a row; the live clip takes its rings as
// PcapNetBufferCore<Traits, Traits::kStreamPackets, Traits::kStreamFrames>.
template <const PcapLineRow& Row>
struct PcapLineTraits : ModelTraitsDefaults {
    static constexpr const PcapLineRow& kLine = Row;
    static constexpr const char* kLidarName = Row.lidarName;
    static constexpr const char* kTrackName = Row.trackName;
    static constexpr const char* kRecordPrefix = Row.recordPrefix;
    static constexpr bool kCheckOnSource = Row.checkOnSource;
    static constexpr bool kNameOnLaserChange = Row.namesOnLaserChange;
    static constexpr std::size_t kPacketBatch = Row.packetBatch;
    static constexpr std::uint64_t kStreamPackets = Row.streamPackets;
    static constexpr std::uint64_t kStreamFrames = Row.streamFrames;
    static constexpr std::uint64_t kFrameModulo = Row.streamFrames;
    static constexpr bool kRecordsAccepted = Row.recordsAccepted;
    static constexpr bool kRecordsWhileNotLoading = Row.recordsWhileNotLoading;
    static constexpr bool kClampWindowToTrack = Row.clampsWindow;
    static constexpr bool kNamesFile = Row.namesFile;

    static Duration producerWindow(Duration framePeriod)
    {
        return Row.windowMs > 0 ? Duration(std::chrono::milliseconds(Row.windowMs))
                                : framePeriod + std::chrono::milliseconds(1);
    }
    static Duration keptWindow(Duration framePeriod)
    {
        return Row.windowMs > 0 ? Duration(std::chrono::milliseconds(Row.windowMs)) : framePeriod;
    }
};

// A line whose packets name a return mode and whose panel picks an echo:
// the status line names the newest packet's mode, and the echo the panel
// shows filters the next runs through the status member `EchoFilter`.
template <const PcapLineRow& Row, class Status, std::uint8_t Status::*EchoFilter>
struct PcapEchoLineTraits : PcapLineTraits<Row> {
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        frb.echo().setReturnModeInfo(frb.status_.returnMode);
    }
    template <class Frb>
    static void beforeDecode(Frb& frb)
    {
        frb.status_.*EchoFilter = std::uint8_t(std::clamp(frb.echo().echoDisplayMode(), 0, 255));
    }
};

// The point filter's fields of a line's records: calibrated angles,
// distance and coordinates, then intensity and confidence.
template <class P>
struct PcapLineFilterPointTraits {
    static constexpr int kIntFields = 2;
    static std::array<float, 6> floats(const P& p)
    {
        return {p.azimuthCalib, p.elevationCalib, p.distance, p.x, p.y, p.z};
    }
    static std::array<std::int32_t, kIntFields> ints(const P& p) { return {p.intensity, p.confidence}; }
};

// The channel list over a corrections file's tables: shown, channel number,
// elevation and azimuth, with channel c's switch at entry c + SwitchAt and
// its angles at c + AnglesAt, for at most `Channels` channels. A line's
// traits derive from it and name both members with using-declarations.
template <int SwitchAt, int AnglesAt, int Channels>
struct PcapLineChannelTables {
    template <class Calibration>
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= Channels)
            return {};
        switch (column) {
        case 0: return bool(c.corrections.enabled[std::size_t(row + SwitchAt)]);
        case 1: return row + 1;
        case 2: return c.corrections.elevation[std::size_t(row + AnglesAt)];
        case 3: return c.corrections.azimuth[std::size_t(row + AnglesAt)];
        default: return {};
        }
    }
    template <class Calibration>
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= Channels)
            return false;
        c.corrections.enabled[std::size_t(channel + SwitchAt)] = on;
        return true;
    }
};

// What commits a parsed copy of a line's corrections (its calibration's
// `corrections`) on the buffer's thread: swapped in under the frame lock,
// then the views told.
// `place` takes the parts of the copy a file gives into the calibration (a
// line whose calibration is its corrections); without `redraw` the next run
// shows them.
template <class Frb, class Corrections, class Place>
std::function<void()> commitLineCorrections(Frb& frb, std::shared_ptr<const Corrections> copy, Place place,
                                            bool redraw = true)
{
    return [&frb, copy = std::move(copy), place, redraw] {
        {
            std::lock_guard<std::mutex> lock(frb.frameMutex());
            place(frb.calibration, *copy);
        }
        if (redraw) {
            emit frb.renderStateChanged();
            emit frb.channelModelChanged();
        }
    };
}
template <class Frb, class Corrections>
std::function<void()> commitLineCorrections(Frb& frb, std::shared_ptr<const Corrections> copy)
{
    return commitLineCorrections(frb, std::move(copy),
                                 [](auto& calibration, const Corrections& c) { calibration.corrections = c; });
}

} // namespace zelto::nimbulo
