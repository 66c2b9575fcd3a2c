#pragma once
// LirvanIvra for the fuzz driver: the model's own check, status readers and
// decoders; the hooks switch the echo filter, the direction-vector mode and
// the display flags per input and put extreme (finite) values into the
// cells the decoders read.
#include "fuzz/stack_fuzz.h"

#include <zelto/lirvan_ivra.h>

#include <cstring>
#include <memory>
#include <vector>

struct IvraFuzzModel : zelto::LirvanIvraModel {};

struct IvraFuzzHooks : nimbulo::fuzz::DefaultHooks<IvraFuzzModel> {
    static constexpr bool kEverySlotOnce = true;

    static void vary(IvraFuzzModel::Calibration& c, IvraFuzzModel::Status& status, std::uint32_t choice)
    {
        using zelto::LirvanIvra::kColumns;
        using zelto::LirvanIvra::kRows;
        static const float kValues[] = {0, 1, -1, 1e-30f, 3e3f, -0.5f};
        auto& corr = c.corrections;
        status.echoFilter = std::uint8_t(choice % 3);
        corr.versionMajor = (choice >> 2 & 1) ? zelto::LirvanIvraCorrections::kVectorMode : 2;
        const unsigned r = (choice >> 3) % kRows, col = (choice >> 12) % kColumns;
        corr.channelDisplayed[r] = (choice >> 21 & 3) != 0;
        corr.columnDisplayed[col] = (choice >> 23 & 3) != 0;
        const float v = kValues[(choice >> 25) % 6];
        corr.anglePixels(r, col).x = corr.vectorPixels(r, col).x = corr.directionX[r][col] = v;
        corr.vectorPixels(r, col).y = corr.directionY[r][col] = -v;
        corr.vectorPixels(r, col).azimuth = v;
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t)
    {
        (void)zelto::LirvanIvra::packetTime(data);
        (void)zelto::LirvanIvra::udpSequence(data);
        zelto::LirvanIvra::Detector detector;
        detector.feed(data);
    }
    // The in-place form, into a row of exactly the datagram's slots (so the
    // sanitizers see a write past it), against the sink form byte for byte.
    static const char* otherForms(IvraFuzzModel::Calibration& c, const IvraFuzzModel::Status& status,
                                  const std::uint8_t* data, std::uint32_t length, std::uint32_t row)
    {
        using Point = zelto::LirvanIvraPointInfo;
        const unsigned n = IvraFuzzModel::pointsIn(data, length);
        std::vector<Point> bySink(n);
        IvraFuzzModel::Status s = status;
        IvraFuzzModel::decode(c, s, data, length, row,
                              [&](int, int slot, const Point& p) {
                                  if (unsigned(slot) < n)
                                      bySink[std::size_t(slot)] = p;
                              });
        const std::unique_ptr<Point[]> records(new Point[n > 0 ? n : 1]);
        unsigned doneCount = 0;
        const unsigned written = IvraFuzzModel::decodeInPlace(c, s, data, length, row, records.get(),
                                                              [&](unsigned first, unsigned count) {
                                                                  doneCount = first == 0 ? count : n + 1;
                                                              });
        if (written != n || doneCount != n)
            return "the in-place form's count is not the datagram's slots";
        if (n > 0 && std::memcmp(records.get(), bySink.data(), sizeof(Point) * n) != 0)
            return "an in-place record that is not the sink form's point";
        return nullptr;
    }
    static bool pointOk(const zelto::LirvanIvraPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanIvra::kRows &&
               p.column <= zelto::LirvanIvra::kColumns && (p.channel == 0) == (p.column == 0);
    }
};
