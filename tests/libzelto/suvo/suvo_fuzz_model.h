#pragma once
// LirvanSuvo for the fuzz driver: the model's own check and decoder, with
// the optical correction on by default; the stream check also reads every
// accepted datagram.
#include "fuzz/stack_fuzz.h"
#include "../point_same.h"

#include <zelto/lirvan_suvo.h>

struct SuvoFuzzModel : zelto::LirvanSuvoModel {
    struct Calibration : zelto::LirvanSuvoCalibration {
        Calibration() { distanceCorrection.enabled = true; }
    };
};

struct SuvoFuzzHooks : nimbulo::fuzz::DefaultHooks<SuvoFuzzModel> {
    // A point packet hands each of its 16 slots once; other packets none.
    static constexpr bool kEverySlotOnce = true;
    // The driver runs the in-place form too and compares it with the sink's.
    static bool sameRecord(const zelto::LirvanSuvoPointInfo& a, const zelto::LirvanSuvoPointInfo& b)
    {
        return zelto_fuzz::sameEvroPoint(a, b) && a.dirtyDegree == b.dirtyDegree;
    }

    static void vary(SuvoFuzzModel::Calibration& c, SuvoFuzzModel::Status&, std::uint32_t choice)
    {
        c.distanceCorrection.enabled = (choice & 3) != 0;
        c.corrections.enabled[choice % 16] = (choice >> 4 & 1) != 0;
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        zelto::Time running{};
        zelto::LirvanSuvo::checkStream(data, length, running);
    }
};
