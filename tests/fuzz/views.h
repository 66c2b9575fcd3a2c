#pragma once
// What the targets of the views and writers share: the views a user opens
// over a stack's store (point table, monitor, fault rows, selection box,
// sort), set from a hash of the input so a failing input alone reproduces
// them, and put back before the next input (the stacks live across inputs).
#include "fuzz/stack_fuzz.h"
#include "fuzz/whole_path.h"

#include <QCoreApplication>
#include <QMatrix4x4>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace nimbulo::fuzz {

[[noreturn]] inline void broken(const char* rule, const std::string& detail = {})
{
    std::fprintf(stderr, "views fuzz: %s %s\n", rule, detail.c_str());
    std::abort();
}

template <class Frb, class = void>
struct HasFaultView : std::false_type {};
template <class Frb>
struct HasFaultView<Frb, std::void_t<decltype(std::declval<Frb&>().faultmessageModel())>> : std::true_type {};

// How one input opens the views.
struct ViewChoice {
    bool box = false;     // the selection box on
    bool all = true;      // the table lists every drawn point, not just the box's
    int sortColumn = 0;
    int sortOrder = 0;    // -1, 0, 1
    float boxHalf = 1.f;  // metres
    int hiddenChannel = -1;

    explicit ViewChoice(std::uint32_t h)
        : box(h & 1), all(!(h & 2)), sortColumn(int((h >> 2) & 15)), sortOrder(int((h >> 6) % 3) - 1),
          boxHalf(float(1 + (h >> 8) % 60)), hiddenChannel((h >> 14) & 1 ? int((h >> 15) % 800) : -1)
    {
    }
};

template <class Frb>
void openViews(Frb& frb, const ViewChoice& choice)
{
    auto* table = static_cast<zelto::nimbulo::SpreadSheetModel*>(frb.spreadSheetModel());
    table->setAllDisplayed(choice.all);
    table->setSort(choice.sortColumn, choice.sortOrder);
    QMatrix4x4 box;
    box.scale(1.f / choice.boxHalf);
    frb.setSelectionMatrix(box);
    frb.setSelectEnabled(choice.box);
    frb.setMonitorViewEnabled(true);
    if constexpr (HasFaultView<Frb>::value)
        frb.setFaultmessageViewEnabled(true);
    if (choice.hiddenChannel >= 0)
        frb.setDisplayedFlag(choice.hiddenChannel, false);
    frb.setSpreadSheetEnabled(true);
}

template <class Frb>
void closeViews(Frb& frb, const ViewChoice& choice)
{
    if (frb.pointsInfoExport())
        frb.setPointsInfoExport(false, QUrl());
    frb.setSpreadSheetEnabled(false);
    frb.setMonitorViewEnabled(false);
    if constexpr (HasFaultView<Frb>::value)
        frb.setFaultmessageViewEnabled(false);
    frb.setSelectEnabled(false);
    auto* table = static_cast<zelto::nimbulo::SpreadSheetModel*>(frb.spreadSheetModel());
    table->setSort(0, 0);
    table->setAllDisplayed(false);
    if (choice.hiddenChannel >= 0)
        frb.setDisplayedFlag(choice.hiddenChannel, true);
}

// The capture of one input (kept at `path`) opened in the stack it routes
// to with the views open; step(nodes, frb) runs after every cursor step,
// once the changes queued to the GUI thread have run.
template <class Step>
void playWithViews(const std::string& path, const std::uint8_t* data, std::size_t size, Step&& step)
{
    const std::size_t stack = routedStack(path);
    if (stack >= kStackCount)
        return;
    const ViewChoice choice(hashBytes(data, std::uint32_t(size)));
    withStack(stack, [&](auto& nodes) {
        auto& frb = *nodes.renderBuffer();
        openViews(frb, choice);
        withScannedCapture(nodes, QString::fromStdString(path), [&](auto& clip) {
            walkClip(clip, [&](Time cursor) {
                nodes.step(cursor);
                QCoreApplication::processEvents();
                step(nodes, frb, choice);
            });
        });
        closeViews(frb, choice);
    });
}

} // namespace nimbulo::fuzz
