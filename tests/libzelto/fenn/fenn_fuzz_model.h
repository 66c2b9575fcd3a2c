#pragma once
// LirvanFenn for the fuzz driver: the model's own check, status reader and
// decoders, with firing times on; the hooks vary the calibration per input,
// from the defaults to windows, resolutions, offsets and adjust values that
// push the mirror formula and every table index to their edges.
#include "fuzz/stack_fuzz.h"
#include "../point_same.h"

#include <zelto/lirvan_fenn.h>

#include <limits>

struct FennFuzzModel : zelto::LirvanFennModel {
    struct Calibration : zelto::LirvanFennCalibration {
        Calibration() { firetimes.enabled = true; }
    };
};

struct FennFuzzHooks : nimbulo::fuzz::DefaultHooks<FennFuzzModel> {
    // Every slot of a row comes from the decoder once.
    static constexpr bool kEverySlotOnce = true;

    static void vary(FennFuzzModel::Calibration& c, FennFuzzModel::Status& status, std::uint32_t choice)
    {
        static const std::uint32_t kWindows[] = {0, 1, 35999, 36000, 65535, 9215999, 9216000, 0xFFFFFFFFu};
        static const std::int32_t kOffsets[] = {0, -1, 32767, -32768, 2147483647, -2147483647 - 1, 4608000};
        static const float kFiretimes[] = {0.0f, 2.5f, -1e38f, 1e38f, std::numeric_limits<float>::quiet_NaN()};
        auto& corr = c.corrections;
        status.currentMode = std::uint8_t(choice % 4);
        status.displayedEcho = std::uint8_t(choice >> 2 & 3);
        c.firetimes.enabled = (choice >> 4 & 1) != 0;
        corr.header.bytes[3] = std::uint8_t(3 + (choice >> 5) % 4); // minors 3 to 6
        corr.header.bytes[6] = std::uint8_t(choice >> 7 & 1 ? choice >> 8 & 15 : 3); // up to 15 windows
        corr.header.bytes[15] = std::uint8_t(choice >> 12 & 1 ? choice >> 13 : 1);  // any resolution, 0 too
        corr.header.bytes[5] = std::uint8_t(choice >> 21 & 3);                       // mirrors, 0 too
        const std::size_t w = (choice >> 16) % 8, laser = (choice >> 19) % 128;
        corr.start16[w] = std::uint16_t(kWindows[(choice >> 23) % 8]);
        corr.end16[w] = std::uint16_t(kWindows[(choice >> 26) % 8]);
        corr.start32[w] = kWindows[(choice >> 23) % 8];
        corr.end32[w] = kWindows[(choice >> 26) % 8];
        corr.azimuth16[laser] = std::int16_t(kOffsets[(choice >> 29) % 7]);
        corr.elevation16[(laser + 1) % 128] = std::int16_t(kOffsets[(choice >> 24) % 7]);
        corr.azimuth32[laser] = kOffsets[(choice >> 29) % 7];
        corr.elevation32[(laser + 1) % 128] = kOffsets[(choice >> 24) % 7];
        corr.azimuthAdjust[(choice >> 3) % 36000] = std::int8_t(choice >> 11);
        corr.elevationAdjust[(choice >> 9) % 36000] = std::int8_t(choice >> 17);
        c.firetimes.firetime[laser] = kFiretimes[(choice >> 27) % 5];
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        nimbulo::fuzz::feedBothCallers<zelto::LirvanFenn::Detection, zelto::LirvanFennCorrections>(
            data, length, zelto::MirrorField::Caller::FileScan, zelto::MirrorField::Caller::LiveStream);
    }
    // The driver runs the in-place form too and compares it with the sink's.
    static bool sameRecord(const zelto::LirvanFennPointInfo& a, const zelto::LirvanFennPointInfo& b)
    {
        return zelto_fuzz::sameMirrorPoint(a, b);
    }
    static bool pointOk(const zelto::LirvanFennPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanFenn::kMaxLasers &&
               (p.channel == 0 || (p.azimuthCalib >= 0.0f && p.azimuthCalib < 360.0f &&
                                   (p.field < zelto::MirrorField::kMaxFields || p.field == 65535)));
    }
};
