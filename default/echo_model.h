#pragma once

#include "default_export.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace zelto::nimbulo {

// Names a sensor's return-mode code and keeps the user's choice of displayed
// return. The parsers hand in the newest packet's code and read the display
// mode on the executor's workers while QML writes it on the GUI thread, so
// both values are atomics.
class NIMBULO_DEFAULT_EXPORT EchoModel : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE explicit EchoModel(QObject* parent = nullptr);

    void setReturnModeInfo(std::uint8_t code);
    // A parser run holds the frame's mutex while it hands in the code: the
    // signal of a change waits until emitDeferred(), called once unlocked.
    void deferSignals() { deferring_.store(true, std::memory_order_relaxed); }
    void emitDeferred();
    std::uint8_t returnMode() const { return returnMode_.load(std::memory_order_relaxed); }
    QString echoName() const;

    QStringList echoTitles() const;
    int echoDisplayMode() const { return displayMode_.load(std::memory_order_relaxed); }
    void setEchoDisplayMode(int mode) { displayMode_.store(mode, std::memory_order_relaxed); }

    // Code 0x3B is "first & last" when set, "last & first" otherwise.
    void setFirstAndLastOrder(bool firstThenLast) { firstAndLastOrder_ = firstThenLast; }
    bool firstAndLastOrder() const { return firstAndLastOrder_; }

signals:
    void echoTitlesChanged();

private:
    Q_PROPERTY(QStringList echoTitles READ echoTitles NOTIFY echoTitlesChanged)
    Q_PROPERTY(int echoDisplayMode READ echoDisplayMode WRITE setEchoDisplayMode)

    std::atomic<std::uint8_t> returnMode_{0};
    std::atomic<int> displayMode_{0};
    bool firstAndLastOrder_ = false;
    std::atomic<bool> deferring_{false};
    std::atomic<bool> changed_{false};
};

} // namespace zelto::nimbulo
