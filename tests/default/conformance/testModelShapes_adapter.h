#pragma once
// Conformance adapters of the test model's shape variants
// (tests/default/family/test_stack_shapes.h): 318 lasers a packet, and two
// ring sets chosen by the play mode. Like the test model they are not in
// the plug-in: the adapters register their classes and category and point
// the auto-detecting loaders at their stack.

#include "testModel_adapter.h"

#include "../family/test_stack_shapes.h"

// Packets of 318 lasers: a count a byte would cut to 62, so the track
// would stay unnamed and the rows would hold a fifth of each packet.
struct TestModelWideConformance : TestModelVariantConformance<zelto::nimbulo::TestModelWideTraits> {
    static QString trackName() { return QStringLiteral("TestModelWide-318"); }

    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        writeRotations(path, options, [](std::uint16_t azimuth, std::uint64_t us) {
            return zelto::nimbulo::testWidePacket(azimuth, us, Traits::kTrackLasers);
        });
    }

    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }
};

// The test model's capture and name over two ring sets.
struct TestModelTwoSetsConformance : TestModelVariantConformance<zelto::nimbulo::TestModelTwoSetsTraits> {
    static QString trackName() { return TestModelConformance::trackName(); }
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        TestModelConformance::writeCapture(path, options);
    }
    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }
};
