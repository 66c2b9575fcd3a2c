#pragma once
// LirvanLunt for the fuzz driver: the model's own check, status reader and
// decoder; the hooks vary the calibration per input, from the defaults to
// offsets, sections, resolutions, firing times and frame models that push
// every table index to its edge.
#include "fuzz/stack_fuzz.h"
#include "../point_same.h"

#include <zelto/lirvan_lunt.h>

struct LuntFuzzModel : zelto::LirvanLuntModel {};

struct LuntFuzzHooks : nimbulo::fuzz::DefaultHooks<LuntFuzzModel> {
    static constexpr bool kEverySlotOnce = false; // a frame model may leave out a whole packet

    static void vary(LuntFuzzModel::Calibration& c, LuntFuzzModel::Status& status, std::uint32_t choice)
    {
        static const std::int16_t kAngles[] = {0, -1, 1, 32767, -32768, 23040};
        static const std::uint16_t kResolutions[] = {512, 1, 64, 25600, 65535, 3};
        static const float kFiretimes[] = {0.f, 1.f, -600000.f, 600000.f, 1e-3f, 125.f};
        auto& corr = c.corrections;
        status.displayedEcho = std::uint8_t(choice & 3);
        status.frameModel = std::uint8_t(choice >> 2 & 3);
        corr.header.bytes[3] = std::uint8_t((choice >> 4) % 4); // versions 0 to 3
        zelto::storeLE16(corr.header.bytes + 7, kResolutions[(choice >> 6) % 6]);
        const std::size_t ch = (choice >> 9) % 128, s = (choice >> 16) % 70;
        corr.azimuth[ch] = kAngles[(choice >> 12) % 6];
        corr.azimuth_even[ch] = kAngles[(choice >> 14) % 6];
        corr.azimuth_odd[(ch + 1) % 128] = kAngles[(choice >> 18) % 6];
        corr.elevation[ch] = kAngles[(choice >> 20) % 6];
        corr.azimuth_section[s] = kAngles[(choice >> 22) % 6];
        c.firetimes.firetime_correction = (choice >> 25 & 1) != 0;
        c.firetimes.firetime_even[ch] = kFiretimes[(choice >> 26) % 6];
        c.firetimes.firetime_odd[ch] = kFiretimes[(choice >> 29) % 6];
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        // The side decides the frame: no geometry is read.
        static const zelto::MirrorField::Geometry none;
        nimbulo::fuzz::feedBothCallersOver<zelto::LirvanLunt::Detection>(
            none, data, length, zelto::MirrorField::Caller::FileScan, zelto::MirrorField::Caller::LiveStream);
        zelto::LirvanLuntPacketUnion u;
        u.assign(zelto::Time{}, 0, data, length);
    }
    // The driver runs the in-place form too and compares it with the sink's.
    static bool sameRecord(const zelto::LirvanLuntPointInfo& a, const zelto::LirvanLuntPointInfo& b)
    {
        return zelto_fuzz::sameMirrorPoint(a, b) && a.filterMark == b.filterMark;
    }
    static bool pointOk(const zelto::LirvanLuntPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanLunt::kMaxChannels &&
               (p.channel == 0 || (p.azimuthCalib >= 0.0f && p.azimuthCalib < 360.0f && p.field == 0));
    }
};
