#pragma once
// LirvanBelk and LirvanArno for the fuzz driver: the model's own check,
// status reader and decoder with the firing-time shift on, its in-place
// form against the sink form; the time rules and the frame detector also
// read every accepted datagram.
#include "fuzz/stack_fuzz.h"
#include "../point_same.h"

#include <zelto/lirvan_belk.h>

#include <cfloat>

struct BelkFuzzModel : zelto::LirvanBelkModel {
    struct Calibration : zelto::LirvanBelkCalibration {
        Calibration() { firetimes.enabled = true; }
    };
};

struct BelkFuzzHooks : nimbulo::fuzz::DefaultHooks<BelkFuzzModel> {
    // The point rings take every slot of a row from the decoder.
    static constexpr bool kEverySlotOnce = true;

    // Every echo filter, either direction, now and then a disabled channel
    // and, rarely, calibration values at the ends of the float range.
    static void vary(BelkFuzzModel::Calibration& c, BelkFuzzModel::Status& status, std::uint32_t choice)
    {
        status.displayedEcho = std::uint8_t(choice % 4);
        c.firetimes.direction = (choice >> 2 & 1) != 0;
        c.firetimes.enabled = (choice >> 3 & 7) != 0;
        c.corrections.enabled[(choice >> 6) % 64] = (choice >> 12 & 1) != 0;
        if ((choice >> 13 & 31) == 0) {
            const float v = (choice >> 18 & 1) ? FLT_MAX : -1e30f;
            const std::size_t ch = (choice >> 19) % 64;
            c.corrections.elevation[ch] = c.corrections.azimuth[ch] = c.firetimes.firetime[ch] = v;
            c.corrections.updateFactors();
        }
    }
    // The driver runs the in-place form too and compares it with the sink's.
    static bool sameRecord(const zelto::LirvanBelkPointInfo& a, const zelto::LirvanBelkPointInfo& b)
    {
        return zelto_fuzz::sameEvroPoint(a, b);
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        static thread_local zelto::LirvanBelk::FreeRunningClock clock;
        static thread_local zelto::LirvanBelk::Detector<std::int32_t> detector;
        zelto::LirvanBelkModel::packetTime(data, length, clock);
        detector.feed(data, length);
    }
};
