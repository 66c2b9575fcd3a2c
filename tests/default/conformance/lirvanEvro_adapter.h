#pragma once
// What the family conformance suite needs of the LirvanEvro stack besides
// its traits: its capture writer, the track name and its calibration files.

#include "conformance_support.h"
#include "lirvanHead_imports.h"

#include <default/default_lirvanEvro_pcap_file_loader.h>
#include <default/default_lirvanEvro_pcap_net_loader.h>
#include <default/default_lirvanEvro_pcap_parser.h>
#include <default/default_lirvanEvro_pcap_producer.h>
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
    static constexpr const char* kRingName = "Ring<LirvanEvroPacketUnion,4096>"; // the packet buffer's cast name

    // The generator's synthetic hall, with any of its command-line options
    // ("--lasers", "16", "--no-seq", ...).
    static bool generate(const QString& out, const QStringList& args)
    {
        ::nimbulo::capture::CaptureOptions options;
        for (int i = 0; i < args.size(); ++i) {
            const std::string name = args[i].mid(2).toStdString();
            const bool valued = i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"));
            options[name] = valued ? args[++i].toStdString() : std::string();
        }
        std::string message;
        const bool written = ::nimbulo::capture::writeCapture("LirvanEvro", out.toStdString(), options, &message);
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
        return conformance::headCalibrationImports(Traits::kLidarName, 32, true);
    }
};
