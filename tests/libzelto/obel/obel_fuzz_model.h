#pragma once
// Obel for the fuzz driver: the model's own check, status reader and
// decoder; the hooks vary the return filter, the display flags and the
// elevations and azimuth offsets per input, up to the turn either side an
// import accepts.
#include "fuzz/stack_fuzz.h"

#include <zelto/obel.h>

struct ObelFuzzModel : zelto::ObelModel {};

struct ObelFuzzHooks : nimbulo::fuzz::DefaultHooks<ObelFuzzModel> {
    static constexpr bool kEverySlotOnce = true;

    static void vary(ObelFuzzModel::Calibration& c, ObelFuzzModel::Status& status, std::uint32_t choice)
    {
        static const float kAngles[] = {0, 90, -90, 45, 1e-30f, 360, -360, -359.999f};
        status.echoFilter = std::uint8_t(choice % 4);
        auto& k = c.corrections;
        const std::size_t at = (choice >> 2) % zelto::ObelCorrections::kChannels;
        k.elevation[at] = kAngles[(choice >> 11) % 8];
        k.azimuthOffset[(at + 7) % zelto::ObelCorrections::kChannels] = kAngles[(choice >> 14) % 8];
        k.displayed[(choice >> 17) % zelto::ObelCorrections::kChannels] = (choice >> 31) != 0;
        k.onLoadCorrections();
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t)
    {
        (void)zelto::Obel::packetTime(data);
        (void)zelto::Obel::frameId(data);
    }
};
