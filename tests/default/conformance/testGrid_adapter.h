#pragma once
// The conformance suite's adapters for the test model played through a
// grid store (tests/default/family/test_stack_stores.h): the test model's
// capture, loaders and producer, a grid parser. Registered under the test
// model's category, which names the grid parser instead.

#include "testModel_adapter.h"

#include "../family/test_stack_stores.h"

template <class StackTraits>
struct TestGridConformanceOf : TestModelVariantConformance<StackTraits> {
    // The test model's capture and track name.
    static QString trackName() { return TestModelConformance::trackName(); }
    static constexpr const char* kRingName = TestModelConformance::kRingName;
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        TestModelConformance::writeCapture(path, options);
    }
    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }

    // A window of one frame period and its edge packet holds the first
    // scan position twice: the grid shows its cells once.
    static const char* optOut(const std::string& caseName)
    {
        return caseName == "PlayingByTimeDrawsTheFramePeriodBeforeTheCursor"
                   ? "a grid draws one point a cell, not one a packet of the window"
                   : nullptr;
    }
};

// Cells addressed by scan position, kept from run to run.
struct TestGridConformance : TestGridConformanceOf<zelto::nimbulo::TestGridStackTraits> {};
// The same cells emptied every run.
struct TestClearedGridConformance : TestGridConformanceOf<zelto::nimbulo::TestClearedGridStackTraits> {};
