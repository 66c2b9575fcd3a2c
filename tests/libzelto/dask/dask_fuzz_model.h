#pragma once
// LirvanDask for the fuzz driver: the model's own check, status reader and
// decoders with every calibrated path on; the hooks vary the calibration per
// input, from plain defaults to channel configurations and values that push
// the loop, laser, display and table indexes to their edges.
#include "fuzz/stack_fuzz.h"

#include <zelto/lirvan_dask.h>

#include <cmath>
#include <cstring>
#include <limits>

struct DaskFuzzModel : zelto::LirvanDaskModel {
    struct Calibration : zelto::LirvanDaskCalibration {
        Calibration()
        {
            firetimes.enabled = true;
            distanceCorrection.enabled = true;
        }
    };
};

struct DaskFuzzHooks : nimbulo::fuzz::DefaultHooks<DaskFuzzModel> {
    // Every slot of a row comes from the decoder once.
    static constexpr bool kEverySlotOnce = true;

    static void vary(DaskFuzzModel::Calibration& c, DaskFuzzModel::Status& status, std::uint32_t choice)
    {
        static const float kEntries[] = {5, 1, 128, 129, 0, -3, 300, 1e30f, std::numeric_limits<float>::quiet_NaN()};
        static const float kAngles[] = {0, -1000, 725.5f, -3e38f, 3e38f, 1e-30f};
        status.displayedEcho = std::uint8_t(choice % 4);
        c.firetimes.direction = (choice >> 2 & 1) != 0;
        c.firetimes.enabled = (choice >> 3 & 3) != 0;
        c.distanceCorrection.enabled = (choice >> 5 & 3) != 0;
        auto& corr = c.corrections;
        corr.channelConfigFlag = std::uint8_t(choice >> 7 & 1);
        const std::size_t rows = choice >> 8 & 7; // 0..7 loops, past the 4 the firing times hold
        corr.channelConfig.loops.assign(rows, std::vector<float>((choice >> 11 & 1) ? 128 : 40));
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < corr.channelConfig.loops[r].size(); ++k)
                corr.channelConfig.loops[r][k] = (k + r + choice) % 5 == 0 ? kEntries[(k + choice) % 9]
                                                                          : float((k * 7 + r) % 128 + 1);
        corr.channelMap.clear();
        for (int ch = 1; ch <= int(choice >> 12 & 255); ++ch)
            corr.channelMap.push_back(ch * 2 - 40);
        const std::size_t laser = (choice >> 16) % 128;
        corr.elevation[laser] = kAngles[(choice >> 20) % 6];
        corr.azimuth[(laser + 1) % 128] = kAngles[(choice >> 23) % 6];
        corr.laserIndex49[choice >> 26 & 1][laser % 48] = std::uint8_t(choice >> 24);
        corr.laserIndex50[choice >> 27 & 1][laser % 64] = std::uint8_t(choice >> 16);
        corr.onLoadCorrections();
        c.firetimes.firetime[(choice >> 28) % 4][laser] = (choice >> 30) ? 1e38f : 2.5f;
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t)
    {
        const zelto::Time t = zelto::LirvanDask::packetTime(data);
        zelto::LirvanDask::Detector detector;
        if (zelto::LirvanDask::streamFeedsDetector(data, t))
            detector.feed(zelto::LirvanDask::detectorAzimuth(data));
    }
    // The stored records the decoder writes beside its points: each is its
    // point's pack.
    using StoredPoint = zelto::LirvanDaskStoredPoint;
    static bool storedOk(const zelto::LirvanDaskPointInfo& p, const StoredPoint& s)
    {
        const StoredPoint packed = StoredPoint::of(p);
        return std::memcmp(&packed, &s, sizeof s) == 0;
    }
    static bool pointOk(const zelto::LirvanDaskPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanDask::kMaxLasers &&
               (p.channel == 0 || (p.azimuthCalib >= 0.0f && p.azimuthCalib < 360.0f));
    }
};
