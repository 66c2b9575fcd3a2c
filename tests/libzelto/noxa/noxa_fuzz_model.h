#pragma once
// Noxa for the fuzz driver: the model's own check, status reader and
// decoder; the hooks vary the echo filter, the enabled channels and the
// angle tables per input, up to the turn either side an import accepts.
#include "fuzz/stack_fuzz.h"

#include <zelto/noxa.h>

struct NoxaFuzzModel : zelto::NoxaModel {};

struct NoxaFuzzHooks : nimbulo::fuzz::DefaultHooks<NoxaFuzzModel> {
    static constexpr bool kEverySlotOnce = true;

    static void vary(NoxaFuzzModel::Calibration& c, NoxaFuzzModel::Status& status, std::uint32_t choice)
    {
        static const float kAngles[] = {0, 90, -90, 45, 1e-30f, 360, -360, 179.99f};
        status.echoFilter = std::uint8_t(choice % 3);
        auto& k = c.corrections;
        const std::size_t at = (choice >> 2) % zelto::NoxaCorrections::kSize;
        k.elevation[at] = kAngles[(choice >> 8) % 8];
        k.azimuth[(at + 5) % zelto::NoxaCorrections::kSize] = kAngles[(choice >> 11) % 8];
        k.enabled[(choice >> 14) % zelto::NoxaCorrections::kSize] = (choice >> 31) != 0;
        k.onLoadCorrections();
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t)
    {
        (void)zelto::Noxa::packetTime(data);
        (void)zelto::Noxa::frameId(data);
        (void)zelto::Noxa::firstAngle(data);
    }
};
