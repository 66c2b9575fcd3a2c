#pragma once
// What the family conformance suite needs of the LirvanHulo stack besides
// its traits: its capture writer for one layout of 4.9, the track name and
// its corrections files.

#include "conformance_support.h"

#include <default/default_lirvanHulo_pcap_file_loader.h>
#include <default/default_lirvanHulo_pcap_net_loader.h>
#include <default/default_lirvanHulo_pcap_parser.h>
#include <default/default_lirvanHulo_pcap_producer.h>
#include <default/lirvanHulo_traits.h>

#include <capture/capture.h>

#include <zelto/lirvan_hulo.h>

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace conformance {

// A minor-6 record of the working defaults with every channel's elevation
// moved, so the drawn points move.
inline QByteArray huloCorrectionsFile()
{
    auto c = std::make_unique<zelto::LirvanHuloCorrections>();
    for (auto& e : c->elevation)
        e += 25600 / 4;
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(zelto::LirvanHulo::writeCorrections(*c, out));
    return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
}

inline std::vector<CalibrationImport> huloCalibrationImports()
{
    CalibrationImport c;
    c.invokable = "importCorrectionsFile";
    const QByteArray good = huloCorrectionsFile();
    c.good = good;
    QByteArray nineWindows = good, noScale = good, version5 = good, noDelimiter = good;
    nineWindows[6] = char(9);
    noDelimiter[0] = char(0x00);
    version5[3] = char(5);
    // The scale follows the windows, the angles and the step.
    const int scaleAt = 16 + 2 + 8 * 5 + 8 * 360 + 1;
    noScale[scaleAt] = char(0), noScale[scaleAt + 1] = char(0);
    c.bad = {{"nine windows", nineWindows},
             {"an adjust scale of 0", noScale},
             {"an unknown version", version5},
             {"no delimiter", noDelimiter},
             {"a byte short", good.left(good.size() - 1)},
             {"a byte over", good + '\0'},
             {"a header only", good.left(16)}};
    return {c};
}

} // namespace conformance

// Flags: the 4.9 header flags of the capture's datagrams; Mixed: 4.5 and
// 4.6 datagrams among them.
template <unsigned Flags, bool Mixed = false>
struct LirvanHuloConformance {
    using Traits = zelto::nimbulo::LirvanHuloTraits;
    static constexpr bool kFurtherLayout = Flags != 0x10 || Mixed;

    static QString trackName() { return QStringLiteral("Hulo"); }
    static constexpr const char* kRingName = "Ring<LirvanHuloPacketUnion,20000>";

    // 1,000 datagrams a second, so every datagram and frame starts on a
    // whole millisecond; frames are the mirror's fields, at 120 rpm one
    // every 100 ms (faces 72 degrees apart).
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        ::nimbulo::capture::CaptureOptions args = {
            {"version", "4.9"},
            {"flags", std::to_string(Flags)},
            {"rate", "1000"},
            {"rpm", "120"},
            {"turns", std::to_string(options.rotations / 5 + 2)},
            {"fields", std::to_string(options.rotations)},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        if (Mixed)
            args["mixed"] = "";
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanHulo", path.toStdString(), args, &message)) << message;
    }

    static void prepareStack(QObject*) {}

    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        return conformance::huloCalibrationImports();
    }
};
