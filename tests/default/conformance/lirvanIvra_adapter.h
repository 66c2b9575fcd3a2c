#pragma once
// What the family conformance suite needs of the LirvanIvra stack besides
// its traits: its capture writer for one packet form, the track name and
// the direction-vector file the block forms draw with.

#include "conformance_support.h"

#include <default/default_lirvanIvra_pcap_file_loader.h>
#include <default/default_lirvanIvra_pcap_net_loader.h>
#include <default/default_lirvanIvra_pcap_parser.h>
#include <default/default_lirvanIvra_pcap_producer.h>
#include <default/lirvanIvra_traits.h>

#include <capture/capture.h>

#include <QCryptographicHash>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

template <int Minor, bool Dual = false>
struct LirvanIvraConformance {
    using Traits = zelto::nimbulo::LirvanIvraTraits;
    static constexpr bool kFurtherLayout = Minor != 1;

    static QString trackName() { return QStringLiteral("IvraC1"); }
    static constexpr const char* kRingName = "Ring<LirvanIvraPacketUnion,2048>"; // the packet buffer's cast name

    // Frames of 100 ms: 512 columns (7.1, 7.2), 1,024 blocks (7.3), 1,024
    // blocks of each echo (7.4 with two).
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        ::nimbulo::capture::CaptureOptions args = {
            {"minor", std::to_string(Minor)},
            {"frames", std::to_string(options.rotations)},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        if (Dual)
            args["dual"] = "";
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanIvra", path.toStdString(), args, &message)) << message;
    }

    static QByteArray withTrailer(const QByteArray& text)
    {
        return text + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    }

    // Only the block forms draw by direction vectors; a column capture
    // keeps its angle grid whatever the vector file holds.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        if (Minor < 3)
            return {};
        const QByteArray head = "channel,column,x,y,z\n1,1,0,1,0\n2,3,0,0,1\n";
        conformance::CalibrationImport vectors;
        vectors.invokable = "importCorrectionsFile";
        vectors.good = withTrailer(head);
        vectors.bad = {
            {"a channel outside the array after good rows", withTrailer(head + "384,1,0,0,1\n")},
            {"a column outside the array", withTrailer(head + "1,512,0,0,1\n")},
            {"no trailer", head},
            {"the trailer of other bytes", head + QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex()},
        };
        return {vectors};
    }
};
