#pragma once
// What the family conformance suite needs of the LirvanBelk stack besides
// its traits: its capture writer for a layout of either head, the track
// name and its calibration files.

#include "conformance_support.h"
#include "lirvanHead_imports.h"

#include <default/default_lirvanBelk_pcap_file_loader.h>
#include <default/default_lirvanBelk_pcap_net_loader.h>
#include <default/default_lirvanBelk_pcap_parser.h>
#include <default/default_lirvanBelk_pcap_producer.h>
#include <default/lirvanBelk_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Layout: the datagram length of the capture (1194: a 64-channel head,
// 1262: a 40-channel one).
template <unsigned Layout>
struct LirvanBelkConformance {
    using Traits = zelto::nimbulo::LirvanBelkTraits;
    static constexpr int kLasers = int(zelto::LirvanBelk::lasersOf(Layout));
    static constexpr bool kFurtherLayout = Layout != 1194;

    static QString trackName() { return kLasers == 40 ? QStringLiteral("LirvanArnoP") : QStringLiteral("Lirvan64"); }
    static constexpr const char* kRingName = "Ring<LirvanBelkPacketUnion,2048>"; // the packet buffer's cast name

    // 600 rpm: rotations of 100 ms, 600 or 360 packets each.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        const ::nimbulo::capture::CaptureOptions args = {
            {"layout", std::to_string(Layout)},
            {"rotations", std::to_string(options.rotations)},
            {"rpm", "600"},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        std::string message;
        const char* model = kLasers == 40 ? "LirvanArno" : "LirvanBelk";
        EXPECT_TRUE(::nimbulo::capture::writeCapture(model, path.toStdString(), args, &message)) << message;
    }

    // The heads' files, never written back by an import, and refused when
    // they cover fewer channels than the head has.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        std::vector<conformance::CalibrationImport> imports =
            conformance::headCalibrationImports(Traits::kLidarName, kLasers, true);
        QByteArray shortCorrections = "Channel,Elevation,Azimuth\n";
        QByteArray shortFiretimes = "Channel,Firetime(us)\n";
        for (int c = 1; c < kLasers; ++c) {
            shortCorrections += QByteArray::number(c) + ",-3," + QByteArray::number(0.25 * c) + "\n";
            shortFiretimes += QByteArray::number(c) + ",1.5\n";
        }
        imports[0].defaultFile.clear();
        imports[0].bad.push_back({"fewer lines than lasers", shortCorrections});
        imports[1].bad.push_back({"fewer lines than lasers", shortFiretimes});
        return imports;
    }
};
