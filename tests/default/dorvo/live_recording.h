#pragma once
// A mirror head's live recording against a scripted sensor that answers
// with its corrections: the stack takes the corrections, every datagram is
// fed through the net loader while recording, and the one recording is
// returned once closed. `whileLive` runs with the stream still open.

#include "conformance_support.h"
#include "dorvo_test_support.h"

#include <Core/source.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace dorvotest {

template <class Parser, class NetLoader, class WhileLive>
QString recordLive(const QByteArray& sensorCorrections, const std::vector<conformance::Datagram>& datagrams,
                   const QString& folder, const QString& pattern, WhileLive&& whileLive)
{
    ScopedWaits waits{testWaits()};
    FakeSensor sensor({{Step::send(frame(0x05, sensorCorrections))}});
    {
        Parser parser;
        auto* frb = parser.frameRenderBuffer();
        NetLoader loader;
        loader.setFrameRenderBuffer(frb);
        QSharedPointer<zelto::nimbulo::NetSource> stream = recordedSensorStream(sensor.port(), folder);
        zelto::nimbulo::NetSource* net = stream.data();
        loader.swapNetSource(stream);
        EXPECT_TRUE(retrieveNow(*frb->correctionsRetriever()));
        QCoreApplication::processEvents();
        EXPECT_EQ(frb->exportCorrectionsData(), sensorCorrections);

        for (const auto& d : datagrams) {
            std::memcpy(net->packet.data(), d.data(), d.size());
            net->packetLength = int(d.size());
            loader();
        }
        QElapsedTimer timer;
        timer.start();
        while (loader.clip()->packetCount() < datagrams.size() && timer.elapsed() < 30000) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(loader.clip()->packetCount(), datagrams.size());
        whileLive(parser, loader, *net);
        net->recording->store(false);
        loader.closeStoppedRecording();
        net->running.store(false);
    }
    const QStringList files = QDir(folder).entryList({pattern}, QDir::Files);
    EXPECT_EQ(files.size(), 1);
    return files.isEmpty() ? QString() : QDir(folder).filePath(files[0]);
}

} // namespace dorvotest
