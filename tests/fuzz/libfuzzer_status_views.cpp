// A whole capture played with the views a user opens over it: the point
// table (its rows, box and sort), the channel table, the monitor rows and
// the fault rows, all filled from the capture's own status, corrections and
// points. Every cell of the small tables and the first, last and a spread
// of the point table's rows are read with every role the scenes ask for.
//
// What must hold: each table's row count stays within what its store holds
// (the point table within the drawn slots, the monitor and fault rows
// within their arrays, the channel flags within the channel table), and a
// selection never names a row the table lacks.
#include "fuzz/views.h"

#include <default/family/fault_view.h>

#include <QAbstractTableModel>
#include <QVariantList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace nimbulo::fuzz;
using namespace zelto::nimbulo;

namespace {

// Reads the cells of `rows` of the table with each of its roles (and one
// past each end); the table must hold at most `maxRows`.
void readTable(QAbstractTableModel* model, int maxRows, const char* what)
{
    if (!model)
        return;
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    if (rows < 0 || rows > maxRows)
        broken(what, "holds " + std::to_string(rows) + " rows, at most " + std::to_string(maxRows) + " allowed");
    const QList<int> roles = model->roleNames().keys();
    const auto readRow = [&](int r) {
        for (int c = -1; c <= columns; ++c) {
            const QModelIndex index = model->index(r, c);
            for (int role : roles)
                (void)model->data(index, role).toString();
            (void)model->data(index, Qt::DisplayRole).toString();
        }
    };
    constexpr int kSpread = 64;
    const int stride = std::max(1, rows / kSpread);
    for (int r = 0; r < rows; r += (r < kSpread || r >= rows - kSpread) ? 1 : stride)
        readRow(r);
    readRow(-1);
    readRow(rows);
    for (int c = -1; c <= columns; ++c)
        (void)model->headerData(c, Qt::Horizontal, Qt::DisplayRole);
}

void checkSelection(QAbstractTableModel* model, std::uint32_t choice)
{
    auto* channels = dynamic_cast<SelectionTableModel*>(model);
    if (!channels)
        return;
    // A click, a shift-click range and a toggle, at rows the input picks
    // (some past either end).
    const int x = int(choice % 1500) - 200;
    const int y = int((choice >> 11) % 1500) - 200;
    channels->setSelectRange(x, y);
    channels->setSelectRange(y);
    const QVariantList flags = channels->selectRows();
    if (flags.size() != channels->flagCount())
        broken("the channel selection lists another number of rows than it flags");
    for (int r = 0; r < flags.size(); ++r)
        if (flags[r].toBool() && !channels->isSelected(r))
            broken("the channel selection lists a row it does not select");
    channels->setSelectRange(-1, -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratchFolder() + "/capture.pcap";
    if (!writeWhole(path, data, size))
        std::abort();
    playWithViews(path, data, size, [&](auto& nodes, auto& frb, const ViewChoice&) {
        using Traits = typename std::remove_reference_t<decltype(nodes)>::Model;
        using Frb = std::remove_reference_t<decltype(frb)>;
        readTable(frb.spreadSheetModel(), frb.primitiveCount(), "the point table");
        readTable(frb.monitorModel(), std::max(0, int(Traits::kMonitorRows)), "the monitor table");
        // A channel table lists the model's channels, up to the most any
        // model has.
        readTable(frb.channelModel_ptr(), std::max(int(Traits::kChannelRows), ChannelModel::kFlags),
                  "the channel table");
        checkSelection(frb.channelModel(), hashBytes(data, std::uint32_t(size)));
        if constexpr (HasFaultView<Frb>::value)
            readTable(frb.faultmessageModel(), FaultMessageView::kRows, "the fault rows");
        (void)frb.status();
        (void)frb.laserPoints();
    });
    std::remove(path.c_str());
    return 0;
}
