#pragma once
// LirvanEvro for the fuzz driver: the packet check, status reader and decoder
// of zelto/lirvan_evro.h with every calibrated path switched on (firing-time
// shift at the packet's motor speed, distance correction).
#include "fuzz/stack_fuzz.h"

#include <zelto/lirvan_evro.h>

#include <utility>

struct EvroFuzzModel {
    struct Calibration {
        zelto::LirvanEvroCorrections corrections;
        zelto::LirvanEvroFiretimes firetimes;
        zelto::LirvanEvroDistanceCorrection distanceCorrection;
        Calibration()
        {
            firetimes.enabled = true;
            distanceCorrection.enabled = true;
        }
    };
    using Status = zelto::LirvanEvroStatus;
    using Point = zelto::LirvanEvroPointInfo;

    static int check(const std::uint8_t* data, std::uint32_t length) { return zelto::LirvanEvro::check(data, length); }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        zelto::parseStatusEvro(status, data, length);
    }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        const zelto::LirvanEvro::Header h(data);
        return unsigned(h.LaserNum()) * h.BlockNum();
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        zelto::parsePointsEvro(c.corrections, c.firetimes, c.distanceCorrection, status, data, length, row,
                               std::forward<Sink>(sink));
    }
};

struct EvroFuzzHooks : nimbulo::fuzz::DefaultHooks<EvroFuzzModel> {
    // The point rings take every slot of a row from the decoder.
    static constexpr bool kEverySlotOnce = true;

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
