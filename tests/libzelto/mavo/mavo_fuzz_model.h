#pragma once
// Mavo for the fuzz driver: the model's own check, status reader and
// decoders; the hooks vary the echo selection and the calibration per input,
// from the defaults to grids of both versions, far mirror ids and angles
// that push the table indexes and divisors to their edges.
#include "fuzz/stack_fuzz.h"

#include <zelto/mavo.h>

#include <cstring>
#include <limits>

struct MavoFuzzModel : zelto::MavoModel {};

struct MavoFuzzHooks : nimbulo::fuzz::DefaultHooks<MavoFuzzModel> {
    static constexpr bool kEverySlotOnce = true;

    static void vary(MavoFuzzModel::Calibration& c, MavoFuzzModel::Status& status, std::uint32_t choice)
    {
        static const float kAngles[] = {0, 90, -90, 45, 1e-30f, 3e38f, -725.5f,
                                        std::numeric_limits<float>::quiet_NaN()};
        status.displayedEcho = std::uint8_t(choice % 3);
        auto& k = c.corrections;
        k.minorVersion = std::uint8_t(choice >> 2 & 7);
        k.azimuthStep = std::uint8_t(choice >> 5 & 15);
        k.elevationStep = std::uint8_t(choice >> 9 & 15);
        k.adjustCount = std::uint16_t((choice >> 13 & 1) ? zelto::MavoCorrections::kAdjust : 200);
        zelto::storeLE16(k.header.bytes.data() + 8, std::uint16_t(choice >> 14 & 3));
        zelto::storeLE16(k.headerV4.bytes.data() + 10, std::uint16_t(choice >> 16 & 3));
        const std::size_t at = (choice >> 18) % 512;
        k.elevation[at] = kAngles[(choice >> 20) % 8];
        k.azimuth[(at + 7) % 512] = kAngles[(choice >> 23) % 8];
        k.gamma[(choice >> 26) % 16] = kAngles[(choice >> 28) % 8];
        k.enabled[(choice >> 8) % 512] = (choice >> 31) != 0;
        k.onLoadCorrections();
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t)
    {
        (void)zelto::Mavo::packetTime(data);
        (void)zelto::Mavo::frameId(data);
        (void)zelto::Mavo::sequence(data);
    }
    // The stored records the decoder writes beside its points: each is its
    // point's pack.
    using StoredPoint = zelto::MavoStoredPoint;
    static bool storedOk(const zelto::MavoPointInfo& p, const StoredPoint& s)
    {
        const StoredPoint packed = StoredPoint::of(p);
        return std::memcmp(&packed, &s, sizeof s) == 0;
    }
};
