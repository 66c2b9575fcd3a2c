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

    // Plain text corrections (id k is table entry k - 1, channel k - 4); the
    // firing times move no point of these minors.
    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        const auto rows = [](int from, int to) {
            QByteArray out = "Channel,Elevation,Azimuth\n";
            for (int id = from; id <= to; ++id)
                out += QByteArray::number(id) + "," + QByteArray::number(0.25 * (id % 7)) + "," +
                       QByteArray::number(1.5 + 0.125 * id) + "\n";
            return out;
        };
        conformance::CalibrationImport text;
        text.invokable = "importCorrectionsFile";
        text.good = rows(4, 35);
        text.bad = {
            {"header only", "Channel,Elevation,Azimuth\n"},
            {"an id beyond the table", rows(4, 34) + "600,1,1\n"},
            {"not a number", rows(4, 34) + "35,x,1\n"},
        };
        return {text};
    }
};
