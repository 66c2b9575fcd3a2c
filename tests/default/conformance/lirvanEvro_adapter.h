#pragma once
// What the family conformance suite needs of the LirvanEvro stack besides
// its traits: its capture writer, the track name and its calibration files.

#include "conformance_support.h"

#include <default/default_stacks.h>
#include <default/family/channel_calibration.h>
#include <default/lirvanEvro_traits.h>

#include <zelto/lirvan_evro.h>

#include <capture/capture.h>

#include <QStringList>

#include <string>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct LirvanEvroConformance {
    using Traits = zelto::nimbulo::LirvanEvroTraits;

    // The generator's head: 32 lasers, 8 blocks a packet.
    static QString trackName() { return QStringLiteral("LirvanEvro-B"); }

    // The generator's synthetic hall, with any of its command-line options
    // ("--lasers", "16", "--no-seq", ...).
    static bool generate(const QString& out, const QStringList& args)
    {
        nimbulo::capture::CaptureOptions options;
        for (int i = 0; i < args.size(); ++i) {
            const std::string name = args[i].mid(2).toStdString();
            const bool valued = i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"));
            options[name] = valued ? args[++i].toStdString() : std::string();
        }
        std::string message;
        const bool written = nimbulo::capture::writeCapture("LirvanEvro", out.toStdString(), options, &message);
        EXPECT_TRUE(written) << message;
        return written;
    }

    // 600 rpm: rotations of 100 ms, 225 packets each.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        generate(path, {"--rotations", QString::number(options.rotations), "--port", QString::number(options.port),
                        "--start", QString::number(options.startSeconds, 'f', 6)});
    }

    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
        // Files of `lines` channels from channel 1.
        const auto corrections = [](int lines, double elevation0, double azimuthStep) {
            QByteArray out = "Channel,Elevation,Azimuth\n";
            for (int c = 1; c <= lines; ++c)
                out += QByteArray::number(c) + "," + QByteArray::number(elevation0 + c) + "," +
                       QByteArray::number(azimuthStep * c) + "\n";
            return out;
        };
        const auto firetimes = [](int lines, double step) {
            QByteArray out = "Channel,Firetime(us)\n";
            for (int c = 1; c <= lines; ++c)
                out += QByteArray::number(c) + "," + QByteArray::number(0.75 + step * (c - 1)) + "\n";
            return out;
        };
        const QByteArray otherCorrections = corrections(31, -14.0, -0.1);
        const QByteArray otherFiretimes = firetimes(31, 2.5);

        conformance::CalibrationImport channels;
        channels.invokable = "importCorrectionsFile";
        channels.good = corrections(32, -16.5, 0.125);
        channels.defaultFile = zelto::nimbulo::defaultCorrectionsPath(Traits::kLidarName);
        channels.bad = {
            {"not a number", otherCorrections + "32,nan,0\n"},
            {"infinite", otherCorrections + "32,1,inf\n"},
            {"beyond a float", otherCorrections + "32,1e39,0\n"},
            {"angle beyond a turn", otherCorrections + "32,1,-360.5\n"},
            {"channel beyond the head", otherCorrections + "129,1,1\n"},
            {"channel not a number", otherCorrections + "x,1,1\n"},
            {"two fields", otherCorrections + "32,1\n"},
            {"empty line", otherCorrections + "\n32,1,1\n"},
            {"more lines than channels", corrections(128, -14.0, -0.1) + "5,1,1\n"},
            {"binary", QByteArray(kPng, sizeof kPng - 1)},
        };

        conformance::CalibrationImport times;
        times.invokable = "importFiretimesFile";
        times.good = firetimes(32, 2.0);
        times.bad = {
            {"not a number", otherFiretimes + "32,nan\n"},
            {"infinite", otherFiretimes + "32,inf\n"},
            {"channel beyond the head", otherFiretimes + "129,1\n"},
            {"one field", otherFiretimes + "32\n"},
        };
        // Firing times move points only with the correction on.
        times.prepare = [](QObject* frb) {
            bool on = false;
            EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setFiretimeCorrectionState", Qt::DirectConnection,
                                                  Q_RETURN_ARG(bool, on), Q_ARG(bool, true)));
            EXPECT_TRUE(on);
        };
        return {channels, times};
    }
};
