#pragma once
// The function-safety fault-message view of a frame store: its switch, the
// rows of the last run (a fixed array, never past it) and the table model
// over them ("Name", "Value"). The store keeps the Qt properties and
// forwards to it.

#include "../specific_table_model.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>

namespace zelto::nimbulo {

class FaultMessageView {
public:
    static constexpr int kRows = 768;

    explicit FaultMessageView(QObject* owner)
        : rows_(std::make_unique<MonitorInfoDisplay[]>(std::size_t(kRows))),
          model_(new MonitorModel(owner, 2, QStringList{"Name", "Value"}, [this](int row, int column) -> QVariant {
              if (row < 0 || row >= kRows)
                  return {};
              const MonitorInfoDisplay& r = rows_[std::size_t(row)];
              switch (column) {
              case 0: return r.name;
              case 1: return r.value;
              default: return {};
              }
          }))
    {
    }

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    // Reset for the scene that reads it.
    QAbstractTableModel* model()
    {
        model_->refresh();
        return model_;
    }
    const MonitorInfoDisplay& row(int i) const { return rows_[std::size_t(i)]; }
    // The rows of a run: fill(rows, capacity) gives how many it wrote.
    template <class Fill>
    void rebuild(Fill&& fill)
    {
        const int count = fill(rows_.get(), kRows);
        model_->setRowCount(count < 0 ? 0 : count > kRows ? kRows : count);
    }

private:
    std::atomic<bool> enabled_{false};
    std::unique_ptr<MonitorInfoDisplay[]> rows_;
    MonitorModel* model_; // a child of the owner
};

} // namespace zelto::nimbulo
