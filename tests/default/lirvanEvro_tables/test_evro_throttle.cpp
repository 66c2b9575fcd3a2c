// While playing, each render buffer refreshes its point table and monitor
// view at most once a second, on its own clock: two stacks of one model do
// not starve each other.
#include "evro_fixture.h"

#include <Core/source.h>

#include <QDateTime>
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
    // Runs, a at every step and b right after it, until the wall clock has
    // passed two whole seconds after the first ones: every second between
    // holds runs unless one step stalls for a second.
    const auto second = [] { return QDateTime::currentSecsSinceEpoch(); };
    const qint64 before = second();
    a.run({d});
    b.run({d});
    const qint64 started = second(); // both clocks started no later than this
    while (second() < started + 3) {
        a.run({d});
        b.run({d});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const qint64 ended = second();
    // The first call only starts the clock; then one refresh per new second
    // with runs, and never two in one second.
    for (QSignalSpy* spy : {&tableA, &tableB, &monitorA, &monitorB}) {
        EXPECT_GE(spy->count(), 2);
        EXPECT_LE(spy->count(), ended - before);
    }

    // Paused, every run refreshes.
    playing->store(false);
    a.run({d});
    a.run({d});
    const int counted = tableA.count();
    a.run({d});
    EXPECT_EQ(tableA.count(), counted + 1);
}
