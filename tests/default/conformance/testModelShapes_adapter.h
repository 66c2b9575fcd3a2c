#pragma once
// Conformance adapters of the test model's shape variants
// (tests/default/family/test_stack_shapes.h): 318 lasers a packet, and two
// ring sets chosen by the play mode. Like the test model they are not in
// the plug-in: the adapters register their classes and category and point
// the auto-detecting loaders at their stack.

#include "testModel_adapter.h"

#include "../family/test_stack_shapes.h"

// What a variant's adapter adds to the test model's: its own classes,
// category and routing.
template <class VariantTraits>
struct TestModelVariantConformance {
    using Traits = VariantTraits;

    static void registerModel()
    {
        using namespace zelto::nimbulo;
        QJsonArray functors;
        for (const QMetaObject* mo : {&Traits::FileLoader::staticMetaObject, &Traits::NetLoader::staticMetaObject,
                                      &Traits::Producer::staticMetaObject, &Traits::Parser::staticMetaObject}) {
            const QString name = QString::fromLatin1(mo->className());
            Registration::regist(name, mo);
            if (mo == &Traits::Producer::staticMetaObject || mo == &Traits::Parser::staticMetaObject)
                functors.append(name.mid(name.lastIndexOf(QLatin1Char(':')) + 1));
        }
        const QJsonObject file{
            {"namespace", "zelto::nimbulo::"},
            {"categories", QJsonArray{QJsonObject{
                               {routing::categoryName(Traits::kLidarName), QJsonObject{{"functors", functors}}}}}}};
        const auto categories = Category::loadCategories(file);
        for (auto it = categories.begin(); it != categories.end(); ++it)
            Registration::regist(it.key(), it.value());
    }

    static void route(zelto::nimbulo::DetectingLoaderBase* probe)
    {
        using namespace zelto::nimbulo;
        if (auto* files = qobject_cast<DefaultPcapFileLoader*>(probe))
            StackList<Traits>::installHandlers(probe->sdkParser(), [files](auto tag, const std::uint8_t* d,
                                                                           std::uint32_t n, int port) {
                using Stack = typename decltype(tag)::type;
                return routing::routeCapture<Stack>(files->topInstance(), files, files->inputFileToggle(), d, n, port);
            });
        else if (auto* streams = qobject_cast<DefaultPcapNetLoader*>(probe))
            StackList<Traits>::installHandlers(probe->sdkParser(), [streams](auto tag, const std::uint8_t* d,
                                                                             std::uint32_t n, int port) {
                using Stack = typename decltype(tag)::type;
                return routing::routeStream<Stack>(streams->topInstance(), streams, streams->inputNetToggle(), d, n,
                                                   port);
            });
    }
};

// Packets of 318 lasers: a count a byte would cut to 62, so the track
// would stay unnamed and the rows would hold a fifth of each packet.
struct TestModelWideConformance : TestModelVariantConformance<zelto::nimbulo::TestModelWideTraits> {
    static QString trackName() { return QStringLiteral("TestModelWide-318"); }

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
                w.udp(std::int64_t(us) * 1000, options.port,
                      zelto::nimbulo::testWidePacket(std::uint16_t(p * 3600), us, Traits::kTrackLasers));
            }
        w.close();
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
