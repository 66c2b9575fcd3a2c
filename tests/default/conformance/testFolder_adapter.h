#pragma once
// The conformance suite's adapter for the test model's folder stack
// (tests/default/family/test_stack_stores.h): a folder of text files, one
// a frame, named by its time. No datagram recognises a folder, so nothing
// is routed: the suite makes the stack as its creator does.

#include "testModel_adapter.h"

#include "../family/test_stack_stores.h"

#include <QDir>

struct TestFolderConformance {
    using Traits = zelto::nimbulo::TestFolderStackTraits;
    static constexpr conformance::Source kSource = conformance::Source::Folder;

    // The track is the family's plain one: it names no model.
    static QString trackName() { return QString(); }
    static constexpr const char* kRingName = "Ring<TestModelPacketUnion,4096>";

    // A frame a rotation, 100 ms apart from the start; frame r holds
    // 20 + 30 r points, so a frame that kept an earlier one's shows it.
    static void writeCapture(const QString& folder, const conformance::CaptureOptions& options)
    {
        for (int r = 0; r < options.rotations; ++r) {
            const QString name = QString::number(options.startSeconds + 0.1 * r, 'f', 3) + QStringLiteral(".ply");
            EXPECT_TRUE(zelto::nimbulo::writeFrameFile(QDir(folder).filePath(name), 20 + 30 * r));
        }
    }

    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }

    static void registerModel() { registerTestStackClasses<Traits>({&Traits::FileLoader::staticMetaObject}); }
    static void route(zelto::nimbulo::DetectingLoaderBase*) {}

    static const char* optOut(const std::string& caseName) { return conformance::folderOptOut(caseName); }
};
