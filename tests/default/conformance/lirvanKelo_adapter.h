#pragma once
// What the family conformance suite needs of the LirvanKelo stack besides
// its traits: its capture writer for one packet form, the track name and
// its calibration files (the hashed corrections, the firing times by
// operating section, the coordinate transform).

#include "conformance_support.h"
#include "lirvanHead_imports.h"

#include <default/default_lirvanKelo_pcap_file_loader.h>
#include <default/default_lirvanKelo_pcap_net_loader.h>
#include <default/default_lirvanKelo_pcap_parser.h>
#include <default/default_lirvanKelo_pcap_producer.h>
#include <default/family/hashed_calibration.h>
#include <default/lirvanKelo_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conformance {

// Corrections of `rows` channels in the sensor's text, optionally with the
// hash line the reader checks.
inline QByteArray keloCorrections(int rows, double elevation0, bool hashed, const char* hashLine = nullptr)
{
    QByteArray out = "Channel,Elevation,Azimuth\n";
    for (int c = 1; c <= rows; ++c)
        out += QByteArray::number(c) + "," + QByteArray::number(elevation0 + 0.25 * c) + "," +
               QByteArray::number(0.5 - 0.01 * c) + "\n";
    if (hashLine)
        return out + hashLine + "\n";
    if (hashed)
        out += zelto::nimbulo::correctionsDigest(QString::fromLatin1(out + "x\n")).toLatin1() + "\n";
    return out;
}

// Firing times in the threshold layout: `rows` channels, every section's
// pair (near, far) from `ns`.
inline QByteArray keloFiretimes(int rows, const QByteArray& threshold, const QByteArray& ns)
{
    QByteArray out = threshold + ",";
    for (int k = 0; k < 8; ++k)
        out += "distance>=A1,distance<A1,";
    out += "\noperation mode,0,0,0,0,0,0,0,0,2,2,2,2,3,3,3,3,\n";
    out += "angle state,0,0,1,1,2,2,3,3,0,0,1,1,0,0,1,1,\n";
    for (int c = 1; c <= rows; ++c) {
        out += QByteArray::number(c) + ",";
        for (int k = 0; k < 16; ++k)
            out += ns + ",";
        out += "\n";
    }
    return out;
}

inline std::vector<CalibrationImport> keloCalibrationImports()
{
    CalibrationImport channels = headCalibrationImports("LirvanKelo", 128, false)[0];
    channels.good = keloCorrections(128, -16.0, true);
    const QByteArray rows = keloCorrections(128, -16.0, false);
    channels.bad.push_back({"a wrong hash", keloCorrections(128, -16.0, false, "0123")});
    channels.bad.push_back({"a hash of other rows", keloCorrections(128, -15.0, false) +
                                                        zelto::nimbulo::correctionsDigest(QString::fromLatin1(rows + "x\n")).toLatin1() +
                                                        "\n"});
    channels.bad.push_back({"a row after the hash", keloCorrections(128, -16.0, true) + "5,1,1\n"});

    CalibrationImport times;
    times.invokable = "importFiretimesFile";
    // 100 us at 600 rpm turns a point by 0.36 degrees.
    times.good = keloFiretimes(128, "0.5", "100000");
    const QByteArray head = keloFiretimes(127, "0.5", "2000");
    times.bad = {
        {"not an integer", head + "128" + QByteArray(",1.5").repeated(16) + ",\n"},
        {"a pair short", head + "128" + QByteArray(",1").repeated(15) + "\n"},
        {"channel beyond the head", head + "129" + QByteArray(",1").repeated(16) + ",\n"},
        {"beyond a frame period", head + "128" + QByteArray(",900000000").repeated(16) + ",\n"},
        {"threshold not a number", keloFiretimes(128, "x", "100")},
        {"header only", keloFiretimes(0, "0.5", "100")},
    };
    times.prepare = [](QObject* frb) {
        bool on = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setFiretimeCorrectionState", Qt::DirectConnection,
                                              Q_RETURN_ARG(bool, on), Q_ARG(bool, true)));
    };

    return {channels, times, transformImport()};
}

} // namespace conformance

// One packet form: the minor version, the flags of its optional blocks, its
// laser count and whether its blocks come in pairs of two echoes.
template <unsigned Minor, int Flags, int Lasers, bool Dual>
struct LirvanKeloConformance {
    using Traits = zelto::nimbulo::LirvanKeloTraits;
    static constexpr bool kFurtherLayout = Minor != 3;

    static QString trackName() { return Traits::nameByLasers(Lasers); }
    static constexpr const char* kRingName = "Ring<LirvanKeloPacketUnion,4096>"; // the packet buffer's cast name

    // 600 rpm: rotations of 100 ms.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        ::nimbulo::capture::CaptureOptions args = {
            {"minor", std::to_string(Minor)},
            {"lasers", std::to_string(Lasers)},
            {"rotations", std::to_string(options.rotations)},
            {"rpm", "600"},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        if (Flags >= 0)
            args["flags"] = std::to_string(Flags);
        if (Dual)
            args["dual"] = "";
        if (Minor == 3)
            args["sequence"] = "";
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanKelo", path.toStdString(), args, &message)) << message;
    }

    static std::vector<conformance::CalibrationImport> calibrationImports() { return conformance::keloCalibrationImports(); }
};
