#pragma once
// LirvanKelo for the fuzz driver: the model's own check, status reader and
// decoders with every calibrated path on; the hooks vary the calibration per
// input, from plain defaults to values that push the section, table and
// fault-row indexes to their edges.
#include "fuzz/stack_fuzz.h"

#include <zelto/lirvan_kelo.h>

#include <cstring>
#include <limits>

struct KeloFuzzModel : zelto::LirvanKeloModel {
    struct Calibration : zelto::LirvanKeloCorrections {
        Calibration()
        {
            firetime.enabled = true;
            distance.enabled = true;
        }
    };
};

struct KeloFuzzHooks : nimbulo::fuzz::DefaultHooks<KeloFuzzModel> {
    // Every slot of a row comes from the decoder once.
    static constexpr bool kEverySlotOnce = true;

    static void vary(KeloFuzzModel::Calibration& c, KeloFuzzModel::Status& status, std::uint32_t choice)
    {
        static const float kAngles[] = {0, -1000, 725.5f, -3e38f, 3e38f, 1e-30f,
                                        std::numeric_limits<float>::quiet_NaN()};
        static const std::int32_t kTimes[] = {0, 1500, -70000, std::numeric_limits<std::int32_t>::max(),
                                              std::numeric_limits<std::int32_t>::min()};
        status.displayedEcho = std::uint8_t(choice % 4);
        c.firetime.direction = (choice >> 2 & 1) != 0;
        c.firetime.enabled = (choice >> 3 & 3) != 0;
        c.distance.enabled = (choice >> 5 & 3) != 0;
        c.firetime.threshold = double(choice >> 7 & 63);
        const std::size_t laser = (choice >> 13) % 128;
        auto el = c.channel.elevation, az = c.channel.azimuth;
        el[laser] = kAngles[(choice >> 20) % 7];
        az[(laser + 1) % 128] = kAngles[(choice >> 23) % 7];
        c.channel.setAngles(el, az);
        c.channel.enabled[(laser + 2) % 128] = (choice >> 26 & 1) != 0;
        c.firetime.values[laser].section[(choice >> 27) % 8] = {kTimes[(choice >> 28) % 5], kTimes[choice % 5]};
        if ((choice >> 30) == 3)
            c.distance = zelto::LirvanKeloDistanceCorrections(float(choice % 7) - 3.0f, 0.0f, 0.0f, true);
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        zelto::LirvanKelo::packetTime(data, length);
        zelto::LirvanKelo::Detector detector;
        detector.feed(zelto::LirvanKelo::detectorAzimuth(data));
    }
    // The stored records the decoder writes beside its points: each is its
    // point's pack (27 bytes; the last is padding).
    using StoredPoint = zelto::LirvanKeloStoredPoint;
    static bool storedOk(const zelto::LirvanKeloPointInfo& p, const StoredPoint& s)
    {
        const StoredPoint packed = StoredPoint::of(p);
        return std::memcmp(&packed, &s, sizeof s - 1) == 0;
    }
    static bool pointOk(const zelto::LirvanKeloPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanKelo::kMaxLasers &&
               p.azimuthCalib >= 0.0f && p.azimuthCalib < 360.0f;
    }
};
