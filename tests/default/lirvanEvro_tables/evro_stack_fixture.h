#pragma once
// The real LirvanEvro stack on a capture, routed and scanned as the program
// does, stepped through task graphs on the shared executor.

#include "common/test_env.h"
#include "evro_fixture.h"

#include <default/default_pcap_file_loader.h>
#include <default/default_registration.h>
#include <default/family/file_clip.h>

#include <Core/category.h>
#include <Core/registration.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

namespace evrotest {

// Writes a LirvanEvro capture of the synthetic hall with our generator.
inline bool generateCapture(const QString& out, const QStringList& args)
{
    QProcess gen;
    gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
              QStringList{"--model", "LirvanEvro", "--out", out} + args);
    return gen.waitForFinished(60000) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}

inline void registerDefaultPlugin()
{
    Registration::classes.clear();
    Registration::categories.clear();
    regist_classes();
    QFile f(::nimbulo::test::sourceDir() + "/json/default.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(f.readAll()).object();
    json.remove("shared-binary");
    const auto categories = Category::loadCategories(json);
    for (auto it = categories.begin(); it != categories.end(); ++it)
        Registration::regist(it.key(), it.value());
}

// One opened capture: the routed stack, its clip and a cursor step.
class OpenedCapture {
public:
    explicit OpenedCapture(const QString& path)
    {
        top = makeSharedObject(new Category::Instance);
        top->load(Registration::categories["DefaultPcapCategory"], 0);
        auto* loader = qobject_cast<DefaultPcapFileLoader*>(top->functors.first().data());
        QSharedPointer<FileSource> source = loader->inputFileToggle()->newFileSource();
        source->path = path;
        source->playing = makeSharedFlag(false);
        loader->run();
        QSharedPointer<Functor> fileLoader = top->sharedFunctor(qobject_cast<Functor*>(source->parent()));
        if (!fileLoader)
            return;
        std::thread scan([fileLoader] { fileLoader->run(); });
        scan.join();
        Category::Instance* stack = top->subCategories.value("DefaultLirvanEvroPcapCategory2368").data();
        if (!stack)
            return;
        producer = qobject_cast<DefaultLirvanEvroPcapProducer*>(
            stack->functors.value("zelto::nimbulo::DefaultLirvanEvroPcapProducer2368").data());
        parser = qobject_cast<DefaultLirvanEvroPcapParser*>(
            stack->functors.value("zelto::nimbulo::DefaultLirvanEvroPcapParser2368").data());
        if (!producer || !parser)
            return;
        producer->defaultLirvanEvroPcapTrackBuffer()->updateTimeInterval();
        clip = qobject_cast<PcapFileBufferBase*>(producer->defaultLirvanEvroPcapTrackBuffer()->clips().value(0));
    }
    ~OpenedCapture()
    {
        top.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void step(double seconds) { stepAt(zelto::toTime(seconds)); }
    void stepAt(Time cursor)
    {
        producer->timeCursorToggle()->setTimeCursor(cursor);
        TaskGraph graph;
        auto a = graph.emplace([p = producer] { p->run(); });
        auto b = graph.emplace([q = parser] { q->run(); });
        a.precede(b);
        global_executor().run(graph);
        global_executor().wait_for_all();
    }

    // The frame's drawn vertices, in storage order.
    std::vector<PointXYZIJ> drawn()
    {
        const QByteArray bytes = parser->frameRenderBuffer()->vertex();
        const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
        std::vector<PointXYZIJ> out;
        for (int i = 0; i < bytes.size() / int(sizeof(PointXYZIJ)); ++i)
            if (v[i].i >= 0)
                out.push_back(v[i]);
        return out;
    }

    QSharedPointer<Category::Instance> top;
    DefaultLirvanEvroPcapProducer* producer = nullptr;
    DefaultLirvanEvroPcapParser* parser = nullptr;
    PcapFileBufferBase* clip = nullptr;
};

} // namespace evrotest
