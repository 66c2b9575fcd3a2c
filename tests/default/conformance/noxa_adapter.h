#pragma once
// What the family conformance suite needs of the Noxa stack besides its
// traits: its capture writer for one layout and echo, the track name and
// the CSV corrections.

#include "conformance_support.h"

#include <default/default_noxa_pcap_file_loader.h>
#include <default/default_noxa_pcap_net_loader.h>
#include <default/default_noxa_pcap_parser.h>
#include <default/default_noxa_pcap_producer.h>
#include <default/noxa_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Minor: the layout (1: 24 blocks of 8 channels, 2: 5 of 57); Echo: 0
// single, 1 or 2 the first block's echo of a dual capture. Frames of 0.1 s;
// every frame walks the same scan positions, so the grid's cells of a frame
// are those of the one before, overwritten.
template <unsigned Minor, unsigned Echo = 0>
struct NoxaLayoutConformance {
    using Traits = zelto::nimbulo::NoxaTraits;

    static constexpr int kPackets = Minor == 1 ? 20 : 60;
    static constexpr bool kFurtherLayout = Minor != 1 || Echo != 0; // 2.1 single is the suite's first

    static QString trackName() { return QStringLiteral("Noxa"); }
    static constexpr const char* kRingName = "Ring<NoxaPacketUnion,2048>"; // the packet buffer's cast name

    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        const ::nimbulo::capture::CaptureOptions args = {
            {"minor", std::to_string(Minor)},
            {"echo", std::to_string(Echo)},
            {"frames", std::to_string(options.rotations)},
            {"packets", std::to_string(kPackets)},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("Noxa", path.toStdString(), args, &message)) << message;
    }

    // "Channel,Elevation,Azimuth": id 1 the rotation, id k + 1 channel k; at
    // most the packets' channel count + 1 rows.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        const auto rows = [](int from, int to) {
            QByteArray out = "Channel,Elevation,Azimuth\n";
            for (int id = from; id <= to; ++id)
                out += QByteArray::number(id) + "," + QByteArray::number(id == 1 ? 0.5 : -4.0 + 0.25 * (id % 9)) +
                       "," + QByteArray::number(0.125 * (id % 5)) + "\n";
            return out;
        };
        constexpr int kLast = (Minor == 1 ? 8 : 57) + 1;
        conformance::CalibrationImport text;
        text.invokable = "importCorrectionsFile";
        text.good = rows(1, kLast);
        text.bad = {
            {"header only", "Channel,Elevation,Azimuth\n"},
            {"empty", ""},
            {"an id beyond the tables", rows(1, kLast - 1) + "65,1,1\n"},
            {"not a number", rows(1, kLast - 1) + QByteArray::number(kLast) + ",x,1\n"},
            {"two fields", rows(1, kLast - 1) + QByteArray::number(kLast) + ",1\n"},
            {"an angle beyond a turn", rows(1, kLast - 1) + QByteArray::number(kLast) + ",400,1\n"},
            {"more rows than the channels and the rotation", rows(1, kLast + 1)},
        };
        return {text};
    }

    // A window of one frame period and its edge packet hold a scan
    // position twice.
    static const char* optOut(const std::string& caseName);
};

template <unsigned Minor, unsigned Echo>
const char* NoxaLayoutConformance<Minor, Echo>::optOut(const std::string& caseName)
{
    return caseName == "PlayingByTimeDrawsTheFramePeriodBeforeTheCursor"
               ? "a grid draws one point a cell, not one a packet of the window"
               : nullptr;
}

using NoxaConformance = NoxaLayoutConformance<1>;
