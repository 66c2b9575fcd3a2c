#pragma once
// What the family conformance suite needs of the LirvanFenn stack besides
// its traits: its capture writer for one version, the track name, the play
// mode that shows a whole frame and its calibration files.

#include "conformance_support.h"

#include <default/default_lirvanFenn_pcap_file_loader.h>
#include <default/default_lirvanFenn_pcap_net_loader.h>
#include <default/default_lirvanFenn_pcap_parser.h>
#include <default/default_lirvanFenn_pcap_producer.h>
#include <default/lirvanFenn_traits.h>

#include <capture/capture.h>

#include <zelto/lirvan_fenn.h>

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace conformance {

// A corrections file of `minor` built from the working defaults, the
// channels' elevations moved so the drawn points move.
inline QByteArray fennCorrectionsFile(unsigned minor, int elevationStep = 10)
{
    auto c = std::make_unique<zelto::LirvanFennCorrections>();
    c->header.bytes[0] = 0xEE, c->header.bytes[1] = 0xFF;
    c->header.bytes[3] = std::uint8_t(minor);
    for (std::size_t i = 0; i < c->elevation16.size(); ++i) {
        c->elevation16[i] = std::int16_t(c->elevation16[i] + elevationStep);
        c->elevation32[i] += elevationStep * 256 / std::max<int>(c->header.resolution(), 1);
    }
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(zelto::LirvanFenn::writeCorrections(*c, out));
    return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
}

inline std::vector<CalibrationImport> fennCalibrationImports(unsigned packetMinor)
{
    std::vector<CalibrationImport> imports;
    CalibrationImport c;
    c.invokable = "importCorrectionsFile";
    // 4.1 reads the 16-bit tables of versions 3 and 4, 4.3 the 32-bit ones.
    const QByteArray good = fennCorrectionsFile(packetMinor == 1 ? 4 : 5);
    c.good = good;
    QByteArray nineWindows = good, noChannels = good, version6 = good, noDelimiter = good, farWindow = good;
    nineWindows[5] = char(9);
    noChannels[4] = char(0);
    version6[3] = char(6);
    noDelimiter[0] = char(0x00);
    // The first window's start beyond a turn.
    if (packetMinor == 1)
        farWindow[16] = char(0xFF), farWindow[17] = char(0xFF);
    else
        farWindow[16] = char(0xFF), farWindow[17] = char(0xFF), farWindow[18] = char(0xFF), farWindow[19] = char(0x7F);
    c.bad = {{"nine windows", nineWindows},
             {"no channels", noChannels},
             {"an unknown version", version6},
             {"no delimiter", noDelimiter},
             {"a byte short", good.left(good.size() - 1)},
             {"a byte over", good + '\0'},
             {"a header only", good.left(16)},
             {"a window beyond a turn", farWindow}};
    imports.push_back(c);

    CalibrationImport t;
    t.invokable = "importFiretimesFile";
    t.good = "Channel,Firetime(us)\n";
    for (int ch = 1; ch <= 128; ++ch)
        t.good += QByteArray::number(ch) + "," + QByteArray::number(20.0 * ch) + "\n";
    t.bad = {{"the header alone", "Channel,Firetime(us)\n"},
             {"channel 129", t.good + "129,1\n"},
             {"not a number", "Channel,Firetime(us)\n1,fast\n"}};
    t.prepare = [](QObject* frb) {
        bool on = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setFiretimeCorrectionState", Qt::DirectConnection,
                                              Q_RETURN_ARG(bool, on), Q_ARG(bool, true)));
    };
    // Only 4.3 shifts its azimuths by the firing times.
    if (packetMinor == 3)
        imports.push_back(t);
    return imports;
}

} // namespace conformance

// Minor: the version of the capture's datagrams.
template <unsigned Minor>
struct LirvanFennConformance {
    using Traits = zelto::nimbulo::LirvanFennTraits;
    static constexpr bool kFurtherLayout = Minor != 1;

    static QString trackName() { return QStringLiteral("FennCyroQ6"); }
    static constexpr const char* kRingName = "Ring<LirvanFennPacketUnion,5200>"; // the packet buffer's cast name

    // 1,000 datagrams a second, so every datagram and frame starts on a
    // whole millisecond. 4.1 frames are turns (cut at the split azimuth) of
    // 100 ms; 4.3 frames are the mirror's fields, at 200 rpm 100 ms apart.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        ::nimbulo::capture::CaptureOptions args = {
            {"version", Minor == 1 ? "4.1" : "4.3"},
            {"rate", "1000"},
            {"rpm", Minor == 1 ? "600" : "200"},
            // One block a datagram: a datagram lies in one window or none.
            {"blocks", "1"},
            {"from-split", ""},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        if (Minor == 1)
            args["turns"] = std::to_string(options.rotations);
        else
            args["fields"] = std::to_string(options.rotations);
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanFenn", path.toStdString(), args, &message)) << message;
    }

    // 4.1 frames hold three fields: the last-frames mode with one frame
    // shows a whole one (4.3 frames are single fields, shown by mode 0).
    static void prepareStack(QObject* frb)
    {
        if (Minor == 1) {
            EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setCurrentMode", Qt::DirectConnection, Q_ARG(int, 1)));
        }
    }

    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        return conformance::fennCalibrationImports(Minor);
    }
};
