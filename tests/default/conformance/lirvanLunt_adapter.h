#pragma once
// What the family conformance suite needs of the LirvanLunt stack besides
// its traits: its capture writer starting on either mirror side, the track
// name, the play mode that shows the frame under the cursor and its
// corrections files.

#include "conformance_support.h"

#include <default/default_lirvanLunt_pcap_file_loader.h>
#include <default/default_lirvanLunt_pcap_net_loader.h>
#include <default/default_lirvanLunt_pcap_parser.h>
#include <default/default_lirvanLunt_pcap_producer.h>
#include <default/lirvanLunt_traits.h>

#include <capture/capture.h>

#include <zelto/lirvan_lunt.h>

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace conformance {

// Corrections of `version` from the working defaults, every channel's
// elevation moved by half a degree so the drawn points move.
inline QByteArray luntCorrectionsFile(unsigned version)
{
    auto c = std::make_unique<zelto::LirvanLuntCorrections>();
    c->header.bytes[3] = std::uint8_t(version);
    for (auto& e : c->elevation)
        e = std::int16_t(e + 256);
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(zelto::LirvanLunt::writeCorrections(*c, out));
    return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
}

inline std::vector<CalibrationImport> luntCalibrationImports()
{
    CalibrationImport c;
    c.invokable = "importCorrectionsFile";
    const QByteArray good = luntCorrectionsFile(2);
    c.good = good;
    QByteArray version4 = good, noDelimiter = good, noChannels = good, noResolution = good, farAngle = good;
    version4[3] = char(4);
    noDelimiter[0] = char(0x00);
    noChannels[6] = char(0);
    noResolution[7] = noResolution[8] = char(0);
    // At 8 units a degree the first offset (0x7FFF) lies beyond a turn.
    farAngle[7] = char(8), farAngle[8] = char(0), farAngle[9] = char(0xFF), farAngle[10] = char(0x7F);
    c.bad = {{"an unknown version", version4},
             {"no delimiter", noDelimiter},
             {"no channels", noChannels},
             {"a resolution of 0", noResolution},
             {"an offset beyond a turn", farAngle},
             {"a byte short", good.left(good.size() - 1)},
             {"a byte over", good + '\0'},
             {"a header only", good.left(9)}};
    return {c};
}

} // namespace conformance

// StartSide: the mirror side of the capture's first frame; Version: the
// corrections the capture carries (0: none).
template <int StartSide, int Version = 0>
struct LirvanLuntConformance {
    using Traits = zelto::nimbulo::LirvanLuntTraits;
    static constexpr bool kFurtherLayout = StartSide != 0 || Version != 0;

    static QString trackName() { return QStringLiteral("Fennix"); }
    static constexpr const char* kRingName = "RingLirvanLuntPacketUnion";

    // 1,000 datagrams a second, so every datagram and frame starts on a
    // whole millisecond; a frame (one mirror side) every 100 ms.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        ::nimbulo::capture::CaptureOptions args = {
            {"rate", "1000"},
            {"frame-rate", "10"},
            {"frames", std::to_string(options.rotations)},
            {"start-side", std::to_string(StartSide)},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        if (Version != 0)
            args["corrections"] = std::to_string(Version);
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanLunt", path.toStdString(), args, &message)) << message;
    }

    // The last-frames mode with one frame shows the frame under the cursor
    // (one field a frame); the one-field mode looks 20 ms back.
    static void prepareStack(QObject* frb)
    {
        EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setCurrentMode", Qt::DirectConnection, Q_ARG(int, 1)));
    }

    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        return conformance::luntCalibrationImports();
    }
};
