// While playing, each render buffer refreshes its point table and monitor
// view at most once a second, on its own clock: two stacks of one model do
// not starve each other.
#include "evro_fixture.h"

#include <Core/source.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace evrotest;

TEST(EvroThrottle, TwoBuffersEachRefreshOnceASecondWhilePlaying)
{
    clearDataFolder();
    EvroFrame a, b;
    SharedFlag playing = makeSharedFlag(true);
    // Switching a view on fills it at once; the runs' refreshes are counted after that.
    for (EvroFrame* f : {&a, &b}) {
        f->frb->setPlaying(playing);
        f->frb->setSpreadSheetEnabled(true);
        f->frb->setMonitorViewEnabled(true);
    }
    QSignalSpy tableA(a.frb, &PcapFrameRenderBufferBase::spreadSheetModelChanged);
    QSignalSpy tableB(b.frb, &PcapFrameRenderBufferBase::spreadSheetModelChanged);
    QSignalSpy monitorA(a.frb, &PcapFrameRenderBufferBase::monitorModelChanged);
    QSignalSpy monitorB(b.frb, &PcapFrameRenderBufferBase::monitorModelChanged);
    EvroDatagram d;
    d.returns = {{1000, 50}, {500, 7}};
    // 2.3 s of runs, a at every step and b right after it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
    while (std::chrono::steady_clock::now() < end) {
        a.run({d});
        b.run({d});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first call only starts the clock; then one refresh per new second.
    for (QSignalSpy* spy : {&tableA, &tableB, &monitorA, &monitorB}) {
        EXPECT_GE(spy->count(), 2);
        EXPECT_LE(spy->count(), 3);
    }

    // Paused, every run refreshes.
    playing->store(false);
    a.run({d});
    a.run({d});
    const int before = tableA.count();
    a.run({d});
    EXPECT_EQ(tableA.count(), before + 1);
}
