#pragma once
// LirvanEvro for the fuzz driver: the model's own check, status reader and
// decoder, with every calibrated path switched on (firing-time shift at the
// packet's motor speed, distance correction).
#include "fuzz/stack_fuzz.h"
#include "../point_same.h"

#include <zelto/lirvan_evro.h>

// Every calibrated path on by default; the hooks vary them per input.
struct EvroFuzzModel : zelto::LirvanEvroModel {
    struct Calibration : zelto::LirvanEvroCalibration {
        Calibration()
        {
            firetimes.enabled = true;
            distanceCorrection.enabled = true;
        }
    };
};

struct EvroFuzzHooks : nimbulo::fuzz::DefaultHooks<EvroFuzzModel> {
    // The point rings take every slot of a row from the decoder.
    static constexpr bool kEverySlotOnce = true;
    // The driver runs the in-place form too and compares it with the sink's.
    static bool sameRecord(const zelto::LirvanEvroPointInfo& a, const zelto::LirvanEvroPointInfo& b)
    {
        return zelto_fuzz::sameEvroPoint(a, b);
    }

    // Mostly fully calibrated; now and then one correction off, either
    // rotation direction, and every echo filter.
    static void vary(EvroFuzzModel::Calibration& c, EvroFuzzModel::Status& status, std::uint32_t choice)
    {
        status.displayedEcho = std::uint8_t(choice % 4);
        c.firetimes.direction = (choice >> 2 & 1) != 0;
        c.firetimes.enabled = (choice >> 3 & 7) != 0;
        c.distanceCorrection.enabled = (choice >> 6 & 7) != 0;
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t) { zelto::LirvanEvro::packetTime(data); }
};
