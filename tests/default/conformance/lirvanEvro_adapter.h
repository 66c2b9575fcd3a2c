#pragma once
// What the family conformance suite needs of the LirvanEvro stack: its
// node classes and traits, its capture writer, its decoder's count of drawn
// points and its calibration files. The only place the suite meets the
// model's names.

#include "common/test_env.h"
#include "conformance_support.h"

#include <default/default_stacks.h>
#include <default/lirvanEvro_calibration.h>
#include <default/lirvanEvro_traits.h>

#include <zelto/lirvan_evro.h>

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct LirvanEvroModel {
    using Traits = zelto::nimbulo::LirvanEvroTraits;
    using Stack = zelto::nimbulo::LirvanEvroStack;
    using Producer = Stack::Producer;
    using Parser = Stack::Parser;
    using FileLoader = Stack::FileLoader;
    using NetLoader = Stack::NetLoader;
    static constexpr const char* kLidarName = Stack::kToken;

    // The generator's head: 32 lasers, 8 blocks a packet.
    static QString trackName() { return QStringLiteral("LirvanEvro-B"); }

    // Our generator's synthetic hall, with any of its command-line options.
    static bool generate(const QString& out, const QStringList& args)
    {
        QProcess gen;
        gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
                  QStringList{"--model", "LirvanEvro", "--out", out} + args);
        const bool ok =
            gen.waitForFinished(60000) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
        EXPECT_TRUE(ok) << gen.readAllStandardError().toStdString();
        return ok;
    }

    // 600 rpm: rotations of 100 ms, 225 packets each.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        generate(path, {"--rotations", QString::number(options.rotations), "--port", QString::number(options.port),
                        "--start", QString::number(options.startSeconds, 'f', 6)});
    }

    // Every slot of a channel that is shown draws, a return or not.
    static long drawnPoints(const std::uint8_t* data, std::uint32_t length)
    {
        const zelto::LirvanEvroCorrections corrections;
        const zelto::LirvanEvroFiretimes firetimes;
        zelto::LirvanEvroDistanceCorrection distance;
        zelto::LirvanEvroStatus status;
        long n = 0;
        zelto::parsePointsEvro(corrections, firetimes, distance, status, data, length, 0,
                               [&](int, int, const zelto::LirvanEvroPointInfo& p) { n += p.channel != 0; });
        return n;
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
        channels.defaultFile = zelto::nimbulo::defaultEvroCorrectionsPath();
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
