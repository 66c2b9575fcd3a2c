#pragma once
// The function-safety fault-message view of a frame store: its switch, the
// rows of the last run (a fixed array, never past it) and the table model
// over them ("Name", "Value"). A store holds one and declares its Qt face
// with NIMBULO_FAULT_MESSAGE_VIEW.

#include "../specific_table_model.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zelto::nimbulo {

class FaultMessageView {
public:
    static constexpr int kRows = 768;

    // When the rows follow the runs: after every run, or while a clip plays
    // at most once a second (a head whose fault rows are many and costly).
    enum class Refresh { EveryRun, OncePerSecondWhilePlaying };

    explicit FaultMessageView(QObject* owner, Refresh refresh = Refresh::EveryRun)
        : refresh_(refresh),
          rows_(std::make_unique<MonitorInfoDisplay[]>(std::size_t(kRows))),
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
    // Whether this run's rows are due: the view is on and, for a throttled
    // view while playing, a second has passed (`oncePerSecond` tells).
    template <class OncePerSecond>
    bool due(bool playing, OncePerSecond&& oncePerSecond)
    {
        if (!enabled())
            return false;
        return refresh_ == Refresh::EveryRun || !playing || oncePerSecond(stamp_);
    }
    // The rows of a run: fill(rows, capacity) gives how many it wrote.
    template <class Fill>
    void rebuild(Fill&& fill)
    {
        const int count = fill(rows_.get(), kRows);
        model_->setRowCount(std::clamp(count, 0, kRows));
    }

private:
    const Refresh refresh_;
    std::atomic<bool> enabled_{false};
    std::int64_t stamp_ = -1; // the throttle's, on the parser's thread
    std::unique_ptr<MonitorInfoDisplay[]> rows_;
    MonitorModel* model_; // a child of the owner
};

// The fault view's properties, signal and refresh of a frame store over
// its FaultMessageView `view` (moc reads them here, so every store has the
// same ones). updateFaultView(fill) takes a run's rows, after the run, under
// the frame mutex; it leaves the declarations public.
#define NIMBULO_FAULT_MESSAGE_VIEW(view)                                                                              \
    Q_PROPERTY(bool faultmessageViewEnabled READ faultmessageViewEnabled WRITE setFaultmessageViewEnabled NOTIFY     \
                   renderStateChanged)                                                                                \
    Q_PROPERTY(QAbstractTableModel* faultmessageModel READ faultmessageModel NOTIFY faultmessageModelChanged)        \
                                                                                                                      \
public:                                                                                                               \
    bool faultmessageViewEnabled() const { return view.enabled(); }                                                  \
    void setFaultmessageViewEnabled(bool on)                                                                          \
    {                                                                                                                 \
        view.setEnabled(on);                                                                                          \
        emit renderStateChanged();                                                                                    \
    }                                                                                                                 \
    QAbstractTableModel* faultmessageModel() { return view.model(); }                                                \
    const MonitorInfoDisplay& faultRow(int i) const { return view.row(i); }                                          \
    template <class Fill>                                                                                             \
    void updateFaultView(Fill&& fill)                                                                                 \
    {                                                                                                                 \
        if (!view.due(isPlaying(), [](std::int64_t& stamp) { return oncePerSecond(stamp); }))                        \
            return;                                                                                                   \
        {                                                                                                             \
            std::lock_guard<std::mutex> lock(frameMutex());                                                           \
            view.rebuild(fill);                                                                                       \
        }                                                                                                             \
        emit faultmessageModelChanged();                                                                              \
    }                                                                                                                 \
                                                                                                                      \
Q_SIGNALS:                                                                                                            \
    void faultmessageModelChanged();                                                                                  \
                                                                                                                      \
public:

} // namespace zelto::nimbulo
