#pragma once
// What the family conformance suite needs of the Mavo stack besides its
// traits: its capture writer and the track name.

#include "conformance_support.h"

#include <default/default_stacks.h>
#include <default/mavo_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct MavoConformance {
    using Traits = zelto::nimbulo::MavoTraits;

    static QString trackName() { return QStringLiteral("MavoD2"); }

    // Minor 5 frames of 0.1 s, 100 packets each.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        const nimbulo::capture::CaptureOptions args = {
            {"minor", "5"},
            {"frames", std::to_string(options.rotations)},
            {"packets", "100"},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        std::string message;
        EXPECT_TRUE(nimbulo::capture::writeCapture("Mavo", path.toStdString(), args, &message)) << message;
    }

    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }
};
