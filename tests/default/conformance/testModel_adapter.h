#pragma once
// The family conformance suite's adapter for the test-only model of
// tests/default/family/test_stack.h. The model is not in the plug-in, so
// the adapter registers its classes and category beside json/default.json's
// and points the auto-detecting loaders at its stack.

#include "conformance_support.h"

#include "../family/test_stack.h"

#include <default/default_pcap_file_loader.h>
#include <default/default_pcap_net_loader.h>
#include <default/family/stack_list.h>
#include <default/routing.h>

#include <Core/category.h>
#include <Core/registration.h>
#include <zelto/capture_writer.h>

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

// Registers the node classes of a test stack and its category, which
// names its producer and parser, beside json/default.json's.
template <class Traits>
void registerTestStackClasses(std::initializer_list<const QMetaObject*> loaders)
{
    using namespace zelto::nimbulo;
    QJsonArray functors;
    for (const QMetaObject* mo : loaders)
        Registration::regist(QString::fromLatin1(mo->className()), mo);
    for (const QMetaObject* mo : {&Traits::Producer::staticMetaObject, &Traits::Parser::staticMetaObject}) {
        const QString name = QString::fromLatin1(mo->className());
        Registration::regist(name, mo);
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

// What the adapter of the test model or of a variant of it adds: the
// classes, category and routing of the variant's stack.
template <class VariantTraits>
struct TestModelVariantConformance {
    using Traits = VariantTraits;

    static void registerModel()
    {
        registerTestStackClasses<Traits>({&Traits::FileLoader::staticMetaObject, &Traits::NetLoader::staticMetaObject});
    }

    // Rotations of ten packets, 10 ms apart (100 ms, whole milliseconds),
    // each made by packet(azimuth, time in us).
    template <class MakePacket>
    static void writeRotations(const QString& path, const conformance::CaptureOptions& options, MakePacket&& packet)
    {
        zelto::CaptureWriter w;
        EXPECT_GE(w.open(path.toStdString()), 0);
        const auto startUs = std::uint64_t(std::llround(options.startSeconds * 1e6));
        std::uint64_t k = 0;
        for (int r = 0; r < options.rotations; ++r)
            for (int p = 0; p < 10; ++p, ++k) {
                const std::uint64_t us = startUs + k * 10000;
                w.udp(std::int64_t(us) * 1000, options.port, packet(std::uint16_t(p * 3600), us));
            }
        w.close();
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

// The test model's packets arrive under the recogniser row it names.
struct TestModelConformance : TestModelVariantConformance<zelto::nimbulo::TestModelTraits> {
    // 16 lasers: the head Traits::lidarName names.
    static QString trackName() { return QStringLiteral("TestModel-A"); }
    static constexpr const char* kRingName = "Ring<TestModelPacketUnion,4096>"; // the packet buffer's cast name

    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        writeRotations(path, options, [](std::uint16_t azimuth, std::uint64_t us) {
            return zelto::nimbulo::testPacket(azimuth, us);
        });
    }

    static std::vector<conformance::CalibrationImport> calibrationImports() { return {}; }
};
