#pragma once
// The conformance suite's adapter for the point-cloud folder stack: a
// folder of PLY files, one a frame, named by its time. No datagram
// recognises a folder: the suite makes the stack as its creator does.

#include "conformance_stacks.h"

#include "libzelto/ply/ply_files.h"

#include <default/default_pcd_file_loader.h>
#include <default/default_pcd_parser.h>
#include <default/default_pcd_producer.h>
#include <default/pcd_traits.h>

#include <QDir>

#include <gtest/gtest.h>

#include <vector>

struct PcdConformance {
    using Traits = zelto::nimbulo::PcdTraits;
    static constexpr conformance::Source kSource = conformance::Source::Folder;

    static QString trackName() { return QStringLiteral("PLY"); }
    static constexpr const char* kRingName = "Ring<LirvanEvroPacketUnion,4096>";

    // A frame a rotation, 100 ms apart from the start; frame r holds
    // 20 + 30 r points of a binary little-endian file, so a frame that kept
    // an earlier one's shows it.
    static void writeCapture(const QString& folder, const conformance::CaptureOptions& options)
    {
        namespace PT = zelto::ply::testing;
        for (int r = 0; r < options.rotations; ++r) {
            std::vector<PT::Point> points;
            for (int i = 0; i < 20 + 30 * r; ++i)
                points.push_back({1.0 + 0.1 * i, 5.0 + r, 0.05 * (i % 20), double((7 * i) % 256)});
            const QString name = QString::number(options.startSeconds + 0.1 * r, 'f', 3) + QStringLiteral(".ply");
            EXPECT_TRUE(PT::writeFile(QDir(folder).filePath(name).toStdString(), PT::plyBytes(PT::Shape{}, points)));
        }
    }

    // Files carry their points: there is no calibration file to import.
    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }

    static const char* optOut(const std::string& caseName) { return conformance::folderOptOut(caseName); }
};
