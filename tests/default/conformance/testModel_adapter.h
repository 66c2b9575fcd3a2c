#pragma once
// The family conformance suite's adapter for the test-only model of
// tests/default/family/test_stack.h. The suite is not instantiated for it:
// its parser only lists the batch it was handed, so nothing is drawn, and
// the model lives outside the plug-in. It joins the suite once
//  - its parser is the family's parser core over traits with a decoder
//    (its 64-byte packets then carry returns), so it draws, exports PCD
//    and refreshes a point table;
//  - the stack has a stream loader class with an invokable constructor
//    (family_net's TestNetLoader is only a template alias);
//  - the suite's plug-in setup takes it: its classes and category beside
//    json/default.json's, and the auto-detecting loaders' recogniser
//    callback routing to it (test_routing.cpp does both by hand).

#include "conformance_support.h"

#include "../family/test_stack.h"

#include <zelto/capture_writer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

struct TestModelModel {
    using Traits = zelto::nimbulo::TestModelTraits;
    using Stack = zelto::nimbulo::TestModelStack;
    using Producer = Stack::Producer;
    using Parser = Stack::Parser;
    using FileLoader = Stack::FileLoader;
    static constexpr const char* kLidarName = Stack::kToken;

    // 16 lasers: the head Traits::lidarName names.
    static QString trackName() { return QStringLiteral("TestModel-A"); }

    // Rotations of ten packets, 10 ms apart (100 ms, whole milliseconds).
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        zelto::CaptureWriter w;
        EXPECT_GE(w.open(path.toStdString()), 0);
        const auto startUs = std::uint64_t(std::llround(options.startSeconds * 1e6));
        std::uint64_t k = 0;
        for (int r = 0; r < options.rotations; ++r)
            for (int p = 0; p < 10; ++p, ++k) {
                const std::uint64_t us = startUs + k * 10000;
                w.udp(std::int64_t(us) * 1000, options.port, zelto::nimbulo::testPacket(std::uint16_t(p * 3600), us));
            }
        w.close();
    }

    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }
};
