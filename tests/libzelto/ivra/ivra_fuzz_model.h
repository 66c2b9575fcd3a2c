#pragma once
// LirvanIvra for the fuzz driver: the model's own check, status readers and
// decoders; the hooks switch the echo filter, the direction-vector mode and
// the display flags per input and put extreme (finite) values into the
// cells the decoders read.
#include "fuzz/stack_fuzz.h"

#include <zelto/lirvan_ivra.h>

#include <cstring>

struct IvraFuzzModel : zelto::LirvanIvraModel {};

struct IvraFuzzHooks : nimbulo::fuzz::DefaultHooks<IvraFuzzModel> {
    static constexpr bool kEverySlotOnce = true;

    static void vary(IvraFuzzModel::Calibration& c, IvraFuzzModel::Status& status, std::uint32_t choice)
    {
        using zelto::LirvanIvra::kColumns;
        using zelto::LirvanIvra::kRows;
        static const float kValues[] = {0, 1, -1, 1e-30f, 3e3f, -0.5f};
        auto& corr = c.corrections;
        status.echoFilter = std::uint8_t(choice % 3);
        corr.versionMajor = (choice >> 2 & 1) ? zelto::LirvanIvraCorrections::kVectorMode : 2;
        const unsigned r = (choice >> 3) % kRows, col = (choice >> 12) % kColumns;
        corr.channelDisplayed[r] = (choice >> 21 & 3) != 0;
        corr.columnDisplayed[col] = (choice >> 23 & 3) != 0;
        const float v = kValues[(choice >> 25) % 6];
        corr.anglePixels(r, col).x = corr.vectorPixels(r, col).x = corr.directionX[r][col] = v;
        corr.vectorPixels(r, col).y = corr.directionY[r][col] = -v;
        corr.vectorPixels(r, col).azimuth = v;
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t)
    {
        (void)zelto::LirvanIvra::packetTime(data);
        (void)zelto::LirvanIvra::udpSequence(data);
        zelto::LirvanIvra::Detector detector;
        detector.feed(data);
    }
    // The driver runs the in-place form too and compares it with the sink's:
    // byte for byte, as the record has no padding.
    static bool sameRecord(const zelto::LirvanIvraPointInfo& a, const zelto::LirvanIvraPointInfo& b)
    {
        static_assert(sizeof(zelto::LirvanIvraPointInfo) == 44, "no padding between or after the fields");
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    static bool pointOk(const zelto::LirvanIvraPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanIvra::kRows &&
               p.column <= zelto::LirvanIvra::kColumns && (p.channel == 0) == (p.column == 0);
    }
};
