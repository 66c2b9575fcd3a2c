#pragma once
// FMCW for the fuzz driver: the model's own check, status reader and
// decoder; the hooks vary the modes, the laser-id reversal, the sub-lidar
// matrices and the slow-angle table per input, and reset the velocity latch
// now and then.
#include "fuzz/stack_fuzz.h"

#include <zelto/fmcw.h>

#include <limits>

struct FmcwFuzzModel : zelto::FMCWModel {};

struct FmcwFuzzHooks : nimbulo::fuzz::DefaultHooks<FmcwFuzzModel> {
    static constexpr bool kEverySlotOnce = true;

    static void vary(FmcwFuzzModel::Calibration& c, FmcwFuzzModel::Status& s, std::uint32_t choice)
    {
        static const float kAngles[] = {0, 90, -90, 45, 1e-30f, 359.9f, -360.0f, 4.0f};
        s.laserIdReverse = (choice & 1) != 0;
        s.velocityMode = (choice & 2) != 0;
        s.minusActualVelocity = (choice & 4) != 0;
        c.azimuthScale = (choice & 8) ? 0.5f : 1.0f;
        static const float kParameters[] = {0, 0.5f, -2, 4};
        c.calibParameter = kParameters[(choice >> 4) % 4];
        c.enabled[(choice >> 7) % 8] = (choice >> 10 & 1) != 0;
        auto& q = c.subLidarParas[(choice >> 11) % 4];
        q[(choice >> 13) % 6] = kAngles[(choice >> 16) % 8];
        c.slowAngles[(choice >> 19) % 4][(choice >> 21) % 32] = kAngles[(choice >> 26) % 8];
        c.calMatrix();
        if ((choice >> 29) == 0)
            s.resetLatch();
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        (void)zelto::FMCW::packetTime(data, length);
        zelto::FMCWStatus s;
        zelto::FMCWParser::parseStatus(s, data, length);
    }
};
