#pragma once
// The conformance suite's adapters for the test model played through a
// grid store (tests/default/family/test_stack_stores.h): the test model's
// capture, loaders and producer, a grid parser. Registered under the test
// model's category, which names the grid parser instead.

#include "testModel_adapter.h"

#include "../family/test_stack_stores.h"

template <class StackTraits>
struct TestGridConformanceOf : TestModelConformance {
    using Traits = StackTraits;

    // A window of one frame period and its edge packet holds the first
    // scan position twice: the grid shows its cells once.
    static const char* optOut(const std::string& caseName)
    {
        return caseName == "PlayingByTimeDrawsTheFramePeriodBeforeTheCursor"
                   ? "a grid draws one point a cell, not one a packet of the window"
                   : nullptr;
    }

    static void registerModel() { registerConformanceStack<Traits>(); }
    static void route(zelto::nimbulo::DetectingLoaderBase* probe) { routeTestStack<Traits>(probe); }
};

// Cells addressed by scan position, kept from run to run.
struct TestGridConformance : TestGridConformanceOf<zelto::nimbulo::TestGridStackTraits> {};
// The same cells emptied every run.
struct TestClearedGridConformance : TestGridConformanceOf<zelto::nimbulo::TestClearedGridStackTraits> {};
