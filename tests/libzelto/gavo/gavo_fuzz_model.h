#pragma once
// LirvanGavo for the fuzz driver: the model's own check, status reader and
// decoders, the row form checked against the sink form; the hooks vary the calibration per input, from the defaults to
// windows, offsets, adjust tables, firing times, intensity codes and the
// channel configuration that push the formulas and every table index to
// their edges.
#include "fuzz/stack_fuzz.h"
#include "../point_same.h"

#include <zelto/lirvan_gavo.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

struct GavoFuzzModel : zelto::LirvanGavoModel {
    struct Calibration : zelto::LirvanGavoCalibration {
        Calibration()
        {
            firetimes.enabled = true;
            // A configuration of the least shape the 4.6 remap reads.
            corrections.channelConfig.laserCount = 354;
            corrections.channelConfig.loops.assign(3, std::vector<int>(354, 0));
            for (std::size_t r = 0; r < 354; ++r)
                for (std::size_t j = 0; j < 3; ++j)
                    corrections.channelConfig.loops[j][r] = int((r * 3 + j) % 513);
        }
    };
};

struct GavoFuzzHooks : nimbulo::fuzz::DefaultHooks<GavoFuzzModel> {
    static void vary(GavoFuzzModel::Calibration& c, GavoFuzzModel::Status& status, std::uint32_t choice)
    {
        static const std::int32_t kWindows[] = {0, 1, 35999, 9215999, -1, 2147483647, -2147483647 - 1};
        static const std::int32_t kOffsets[] = {0, -1, 32767, -32768, 2147483647, -2147483647 - 1, 4608000};
        static const float kFiretimes[] = {0.0f, 2.5f, -1e38f, 1e38f, std::numeric_limits<float>::quiet_NaN()};
        auto& corr = c.corrections;
        status.currentMode = std::uint8_t(choice % 4);
        status.displayedEcho = std::uint8_t(choice >> 2 & 3);
        c.firetimes.enabled = (choice >> 4 & 1) != 0;
        corr.version[1] = std::uint8_t(3 + (choice >> 5) % 7); // minors 3 to 9
        corr.loaded = (choice >> 8 & 1) != 0;
        corr.header.bytes[6] = std::uint8_t(choice >> 9 & 15);   // up to 15 windows
        corr.header.bytes[15] = std::uint8_t(choice >> 13 & 1 ? choice >> 14 : 1);
        corr.headerV6.bytes[7] = std::uint8_t(choice >> 22 & 15);
        corr.adjust_step = std::uint8_t(choice >> 26 & 3);     // 0 too
        corr.adjust_divisor = std::uint16_t(choice >> 28 & 1 ? 0 : 100);
        corr.intensityMapping = (choice >> 29 & 1) != 0;
        corr.channelConfigLoaded = (choice >> 30 & 1) != 0;
        const std::size_t w = (choice >> 16) % 8, k = (choice >> 19) % 512;
        corr.start_frame[w] = kWindows[(choice >> 23) % 7];
        corr.end_frame[w] = kWindows[(choice >> 25) % 7];
        corr.start16[w] = std::uint16_t(kWindows[(choice >> 23) % 7]);
        corr.azimuth[k] = kOffsets[(choice >> 27) % 7];
        corr.elevation[(k + 1) % 512] = kOffsets[(choice >> 24) % 7];
        corr.azimuth16[k % 360] = std::int16_t(kOffsets[(choice >> 27) % 7]);
        corr.sensor_index[k] = std::uint8_t(choice >> 11);
        corr.azimuth_adjust[(choice >> 3) % 120000] = std::int8_t(choice >> 11);
        c.firetimes.firetime[k] = kFiretimes[(choice >> 27) % 5];
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        nimbulo::fuzz::feedBothCallers<zelto::LirvanGavo::Detection, zelto::LirvanGavoCorrections>(
            data, length, zelto::MirrorField::Caller::FileScan, zelto::MirrorField::Caller::LiveStream);
        zelto::LirvanGavoStatus status;
        zelto::LirvanGavoBatchInfo info;
        zelto::parseStatusLirvanGavo(status, data, length, info);
    }
    // The row form the parser runs (decodeRecords), into a row of exactly
    // the datagram's slots so that the sanitizers see a write past them:
    // every slot the sink form's point (an empty record where it gives
    // none), or the row untouched where the sink form gives no point.
    static const char* otherForms(GavoFuzzModel::Calibration& c, const GavoFuzzModel::Status& status,
                                  const std::uint8_t* data, std::uint32_t length, std::uint32_t row)
    {
        using Point = zelto::LirvanGavoPointInfo;
        const unsigned n = GavoFuzzModel::pointsIn(data, length);
        std::vector<Point> bySink(n);
        bool any = false;
        GavoFuzzModel::decode(c, status, data, length, row, [&](int, int slot, const Point& p) {
            if (unsigned(slot) < n)
                bySink[std::size_t(slot)] = p, any = true;
        });
        const std::unique_ptr<Point[]> records(new Point[n > 0 ? n : 1]);
        const Point marked = marker();
        std::fill(records.get(), records.get() + (n > 0 ? n : 1), marked);
        const unsigned written = GavoFuzzModel::decodeRecords(c, status, data, length, row,
                                                              zelto::MirrorField::kUnrecorded, records.get());
        if (written == 0) {
            if (any)
                return "the row form gave no points where the sink form gives some";
            for (unsigned s = 0; s < n; ++s)
                if (!same(records[s], marked))
                    return "the row form wrote a row it gives no points for";
            return nullptr;
        }
        if (written != n)
            return "the row form's count is not the datagram's slots";
        for (unsigned s = 0; s < n; ++s)
            if (!same(records[s], bySink[s]))
                return "a row form's record that is not the sink form's point";
        return nullptr;
    }
    static zelto::LirvanGavoPointInfo marker()
    {
        zelto::LirvanGavoPointInfo p;
        p.channel = 0xFFFF, p.seconds = 0xA5A5A5A5u;
        return p;
    }
    static bool same(const zelto::LirvanGavoPointInfo& a, const zelto::LirvanGavoPointInfo& b)
    {
        return zelto_fuzz::sameMirrorPoint(a, b) && a.seconds == b.seconds;
    }
    static bool pointOk(const zelto::LirvanGavoPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanGavo::kChannels &&
               (p.channel == 0 || (p.azimuthCalib >= 0.0f && p.azimuthCalib < 360.0f));
    }
};
