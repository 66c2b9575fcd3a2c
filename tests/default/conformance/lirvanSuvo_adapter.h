#pragma once
// What the family conformance suite needs of the LirvanSuvo stack besides
// its traits: its capture writer, the track name and its calibration files.

#include "conformance_support.h"
#include "lirvanHead_imports.h"

#include <default/default_lirvanSuvo_pcap_file_loader.h>
#include <default/default_lirvanSuvo_pcap_net_loader.h>
#include <default/default_lirvanSuvo_pcap_parser.h>
#include <default/default_lirvanSuvo_pcap_producer.h>
#include <default/lirvanSuvo_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct LirvanSuvoConformance {
    using Traits = zelto::nimbulo::LirvanSuvoTraits;

    static QString trackName() { return QStringLiteral("LirvanSuvo"); }
    static constexpr const char* kRingName = "Ring<LirvanSuvoPacketUnion,4096>"; // the packet buffer's cast name

    // 100 rpm: a rotation lasts the 0.6 s the view keeps (3,600 point
    // packets, with a status and a short packet after every 100).
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        const ::nimbulo::capture::CaptureOptions args = {
            {"rotations", std::to_string(options.rotations)},
            {"rpm", "100"},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanSuvo", path.toStdString(), args, &message)) << message;
    }

    // Firing times never move this head's points: its own tests show it.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        return conformance::headCalibrationImports(Traits::kLidarName, 16, false);
    }
};
