#pragma once
// LirvanHulo for the fuzz driver: the model's own check, status reader and
// decoders, its in-place form against the sink form; the hooks vary the
// calibration per input, from the defaults to windows, offsets, adjust
// tables, sensor rows, intensity codes and channel tables that push the
// mirror formula and every table index to their edges.
#include "fuzz/stack_fuzz.h"
#include "../point_same.h"

#include <zelto/lirvan_hulo.h>

struct HuloFuzzModel : zelto::LirvanHuloModel {};

struct HuloFuzzHooks : nimbulo::fuzz::DefaultHooks<HuloFuzzModel> {
    static constexpr bool kEverySlotOnce = true;

    static void vary(HuloFuzzModel::Calibration& c, HuloFuzzModel::Status& status, std::uint32_t choice)
    {
        static const std::uint32_t kWindows[] = {0, 1, 9215999, 9216000, 0x7FFFFFFFu, 0xFFFFFFFFu};
        static const std::int32_t kOffsets[] = {0, -1, 9216000, -9216000, 2147483647, -2147483647 - 1};
        auto& corr = c.corrections;
        status.currentMode = std::uint8_t(choice % 4);
        status.displayedEcho = std::uint8_t(choice >> 2 & 3);
        corr.correctionsLoaded = (choice >> 4 & 1) != 0;
        corr.minorVersion = std::uint8_t(5 + (choice >> 5) % 4); // 5 to 8
        corr.headerV6[6] = std::uint8_t(choice >> 7 & 15);      // windows held, past 8 too
        corr.headerV6[7] = std::uint8_t(choice >> 11 & 15);     // windows searched
        corr.headerV7[6] = std::uint8_t(choice >> 15 & 3);      // sensor rows, 0 too
        corr.adjustStep = std::uint8_t(choice >> 17 & 1 ? 1 + (choice >> 18) % 255 : 2);
        corr.adjustScale = std::uint16_t(choice >> 26 & 1 ? 0 : 1 + (choice >> 27));
        const std::size_t w = (choice >> 9) % 8, ch = (choice >> 13) % 720;
        corr.start_frame[w] = kWindows[(choice >> 20) % 6];
        corr.end_frame[w] = kWindows[(choice >> 23) % 6];
        corr.azimuth[ch] = kOffsets[(choice >> 21) % 6];
        corr.elevation[(ch + 1) % 720] = kOffsets[(choice >> 24) % 6];
        corr.sensorIndex[ch] = std::uint8_t(choice >> 3);
        corr.azimuth_adjust[(choice >> 3) % 120000] = std::int8_t(choice >> 11);
        corr.elevation_adjust[(choice >> 9) % 120000] = std::int8_t(choice >> 17);
        corr.intensityMapping = (choice >> 28 & 1) != 0;
        corr.channelConfigEnabled = (choice >> 29 & 1) != 0;
        if (corr.channelConfigEnabled && corr.channelConfig.table.empty())
            corr.channelConfig.table.assign(3, std::vector<int>(354, 1));
        if (!corr.channelConfig.table.empty())
            corr.channelConfig.table[(choice >> 30) % 3][ch % 354] = int(choice % 900) - 50;
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        // The geometry of the default corrections.
        static const zelto::LirvanHuloCorrections corrections;
        static const zelto::MirrorField::Geometry g = zelto::LirvanHulo::geometry(corrections);
        nimbulo::fuzz::feedBothCallersOver<zelto::LirvanHulo::Detection>(
            g, data, length, zelto::MirrorField::Caller::FileScan, zelto::MirrorField::Caller::LiveStream);
    }
    // The driver runs the in-place form too and compares it with the sink's.
    static bool sameRecord(const zelto::LirvanHuloPointInfo& a, const zelto::LirvanHuloPointInfo& b)
    {
        return zelto_fuzz::sameMirrorPoint(a, b) && a.group == b.group;
    }
    static bool pointOk(const zelto::LirvanHuloPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanHulo::kMaxChannels &&
               (p.channel == 0 || (p.azimuthCalib >= 0.0f && p.azimuthCalib < 360.0f &&
                                   (p.field < zelto::MirrorField::kMaxFields || p.field == 65535)));
    }
};
