#pragma once
// What the family conformance suite needs of the FMCW stack besides its
// traits: its capture writer for one layout, the track name and the
// calibration files that move its points.

#include "conformance_support.h"

#include <default/default_fmcw_pcap_file_loader.h>
#include <default/default_fmcw_pcap_net_loader.h>
#include <default/default_fmcw_pcap_parser.h>
#include <default/default_fmcw_pcap_producer.h>
#include <default/fmcw_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Minor: the layout. Frames of 0.1 s: 5.1 of 100 packets (2000 angle ids),
// 5.2 of the 400 packets its scan counts.
template <unsigned Minor>
struct FmcwLayoutConformance {
    using Traits = zelto::nimbulo::FMCWTraits;

    static constexpr int kPackets = Minor == 1 ? 100 : 400;
    static constexpr bool kFurtherLayout = Minor != 1;
    // A thinned 5.2 capture would hold other frames than the writer's.
    static constexpr bool kWholeLight = Minor != 1;

    static QString trackName() { return QStringLiteral("Rimo"); }
    static constexpr const char* kRingName = "Ring<FMCWPacketUnion,2048>";

    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        const ::nimbulo::capture::CaptureOptions args = {
            {"layout", Minor == 1 ? "5.1" : "5.2"},
            {"frames", std::to_string(options.rotations)},
            {"packets", std::to_string(kPackets)},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("FMCW", path.toStdString(), args, &message)) << message;
    }

    // The suite counts vertices whose I is not negative as drawn; in the
    // velocity modes I is the velocity, of either sign, so the suite plays
    // the stack in its distance colours.
    static void prepareStack(QObject* frb)
    {
        static_cast<zelto::nimbulo::DefaultFMCWPcapFrameRenderBuffer*>(frb)->setColorMode(8);
    }

    static const char* optOut(const std::string& caseName)
    {
        // The window's edge packet holds the scan positions of the frame's
        // first one again: the grid shows each cell once.
        if (caseName == "PlayingByTimeDrawsTheFramePeriodBeforeTheCursor")
            return "a grid draws one point a cell, not one a packet of the window";
        return nullptr;
    }

    // 5.1 places its points by the mirror model alone: only the 5.2 slow-angle
    // table moves them.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        if (Minor == 1)
            return {};
        const auto rows = [](int n) {
            QByteArray out = "Sublidar 1,Sublidar 2,Sublidar 3,Sublidar 4\n";
            for (int r = 0; r < n; ++r)
                out += "5,6,5.5,4.5,\n";
            return out;
        };
        conformance::CalibrationImport paras;
        paras.invokable = "importCalibParasFile";
        paras.good = rows(32);
        paras.bad = {
            {"a header only", rows(0)},
            {"31 rows", rows(31)},
            {"33 rows", rows(33)},
            {"not a number", rows(31) + "5,x,5,5,\n"},
            {"three sub-lidars", rows(31) + "5,5,5\n"},
        };
        return {paras};
    }
};

using FmcwConformance = FmcwLayoutConformance<1>;
