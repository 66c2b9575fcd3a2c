#pragma once
// What the family conformance suite needs of the Mavo stack besides its
// traits: its capture writer for one minor, the track name and the text
// corrections.

#include "conformance_support.h"

#include <default/default_mavo_pcap_file_loader.h>
#include <default/default_mavo_pcap_net_loader.h>
#include <default/default_mavo_pcap_parser.h>
#include <default/default_mavo_pcap_producer.h>
#include <default/mavo_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Minor: the layout of the capture's datagrams. Frames of 0.1 s; minor 5
// at 100 packets a frame, the others at 8 (16 of minor 7's 32 points): the
// suite's cases step, cut and reopen each capture many times.
template <unsigned Minor>
struct MavoMinorConformance {
    using Traits = zelto::nimbulo::MavoTraits;

    static constexpr int kPackets = Minor == 5 ? 100 : Minor == 7 ? 16 : 8;
    static constexpr bool kFurtherLayout = Minor != 5; // minor 5 is the suite's first

    static QString trackName() { return QStringLiteral("MavoD2"); }
    static constexpr const char* kRingName = "Ring<MavoPacketUnion,10000>"; // the packet buffer's cast name

    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        const ::nimbulo::capture::CaptureOptions args = {
            {"minor", std::to_string(Minor)},
            {"frames", std::to_string(options.rotations)},
            {"packets", std::to_string(kPackets)},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("Mavo", path.toStdString(), args, &message)) << message;
    }

    // Plain text corrections (id k is table entry k - 1, channel k - 4); the
    // firing times move no point of these minors.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        const auto rows = [](int from, int to) {
            QByteArray out = "Channel,Elevation,Azimuth\n";
            for (int id = from; id <= to; ++id)
                out += QByteArray::number(id) + "," + QByteArray::number(0.25 * (id % 7)) + "," +
                       QByteArray::number(1.5 + 0.125 * id) + "\n";
            return out;
        };
        // A row per channel: minor 3 has 16, the others 32.
        constexpr int kLast = (Minor == 3 ? 16 : 32) + 3;
        conformance::CalibrationImport text;
        text.invokable = "importCorrectionsFile";
        text.good = rows(4, kLast);
        text.bad = {
            {"header only", "Channel,Elevation,Azimuth\n"},
            {"an id beyond the table", rows(4, kLast - 1) + "600,1,1\n"},
            {"not a number", rows(4, kLast - 1) + QByteArray::number(kLast) + ",x,1\n"},
            {"more rows than the mirrors and channels", rows(1, kLast + 1)},
        };
        return {text};
    }
};

using MavoConformance = MavoMinorConformance<5>;
