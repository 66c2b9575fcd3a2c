#pragma once
// What the family conformance suite needs of the Obel stack besides its
// traits: its capture writer for one layout, the track name and the CSV
// corrections.

#include "conformance_support.h"

#include <default/default_obel_pcap_file_loader.h>
#include <default/default_obel_pcap_net_loader.h>
#include <default/default_obel_pcap_parser.h>
#include <default/default_obel_pcap_producer.h>
#include <default/obel_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The layouts: 96 lasers bare, with the function-safety block, and 255
// lasers with every optional part (2,928-byte datagrams, fragmented).
enum class ObelLayout { Bare, Safety, Widest };

template <ObelLayout Layout>
struct ObelLayoutConformance {
    using Traits = zelto::nimbulo::ObelTraits;

    static constexpr int kLasers = Layout == ObelLayout::Widest ? 255 : 96;
    static constexpr int kPackets = 8;
    static constexpr bool kFurtherLayout = Layout != ObelLayout::Bare;

    static QString trackName() { return QStringLiteral("Obel") + QString::number(kLasers); }
    static constexpr const char* kRingName = "Ring<ObelPacketUnion,4096>";

    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        ::nimbulo::capture::CaptureOptions args = {
            {"lasers", std::to_string(kLasers)},
            {"frames", std::to_string(options.rotations)},
            {"packets", std::to_string(kPackets)},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        if (Layout == ObelLayout::Safety)
            args["safety"] = "";
        if (Layout == ObelLayout::Widest)
            args["all-parts"] = "";
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("Obel", path.toStdString(), args, &message)) << message;
    }

    // The CSV corrections: a row per channel index of four groups.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        const auto rows = [](int from, int to) {
            QByteArray out = "Channel,Elevation,Azimuth\n";
            for (int id = from; id <= to; ++id)
                out += QByteArray::number(id) + "," + QByteArray::number(-12 + 0.0625 * (id % 97)) + "," +
                       QByteArray::number(0.125 * (id % 5)) + "\n";
            return out;
        };
        conformance::CalibrationImport text;
        text.invokable = "importCorrectionsFile";
        text.good = rows(1, 4 * 96);
        text.bad = {
            {"empty", ""},
            {"header only", "Channel,Elevation,Azimuth\n"},
            {"a channel beyond the tables", rows(1, 10) + "513,1,1\n"},
            {"not a number", rows(1, 10) + "11,x,1\n"},
            {"more rows than the tables", rows(1, 512) + "1,0,0\n"},
        };
        return {text};
    }
};

using ObelConformance = ObelLayoutConformance<ObelLayout::Bare>;
