/*
 * Turns a sensor's return-mode code into a display name and a list of selectable echo titles, and
 * signals when that list may have changed. A code arrives through setReturnModeInfo(); while
 * signals are deferred a change is only flagged, and emitDeferred() later announces it. Both texts
 * are derived from the stored code on each call, so nothing cached can go stale.
 */
#include "echo_model.h"

namespace zelto::nimbulo {

EchoModel::EchoModel(QObject* parent) : QObject(parent) {}

void EchoModel::setReturnModeInfo(std::uint8_t code)
{
    // The exchange stores the code and yields the previous one in a single step; a repeated code
    // ends here without a signal.
    if (returnMode_.exchange(code, std::memory_order_relaxed) == code)
        return;
    if (deferring_.load(std::memory_order_relaxed))
        changed_.store(true, std::memory_order_relaxed);
    else
        emit echoTitlesChanged();
}

void EchoModel::emitDeferred()
{
    // Ends the deferral, so each run has to start its own with deferSignals(). However many
    // changes were flagged, one signal goes out, even if the code went 0x37, 0x38, 0x37.
    deferring_.store(false, std::memory_order_relaxed);
    if (changed_.exchange(false, std::memory_order_relaxed))
        emit echoTitlesChanged();
}

QString EchoModel::echoName() const
{
    switch (returnMode()) {
    case 0x33: return QStringLiteral("first");
    case 0x34: return QStringLiteral("second");
    case 0x35: return QStringLiteral("third");
    case 0x36: return QStringLiteral("forth");
    case 0x37: return QStringLiteral("strongest");
    case 0x38: return QStringLiteral("last");
    case 0x39: return QStringLiteral("last & strongest");
    case 0x3A: return QStringLiteral("first & second");
    case 0x3B:
        return firstAndLastOrder_ ? QStringLiteral("first & last") : QStringLiteral("last & first");
    case 0x3C: return QStringLiteral("first & strongest");
    case 0x3D: return QStringLiteral("first & last & strongest");
    case 0x3E: return QStringLiteral("strongest & second");
    case 0x40: return QStringLiteral("#1 & #2 & #3");
    // An unlisted code is shown in lowercase hex: 0x3F gives "0x3f", and the initial 0 gives
    // "0x0".
    default: return QStringLiteral("0x") + QString::number(returnMode(), 16);
    }
}

QStringList EchoModel::echoTitles() const
{
    const QString any = QStringLiteral("Any");
    switch (returnMode()) {
    case 0x39: return {any, QStringLiteral("Last"), QStringLiteral("Strongest")};
    case 0x3A: return {any, QStringLiteral("First"), QStringLiteral("Second")};
    case 0x3B:
        return firstAndLastOrder_ ? QStringList{any, QStringLiteral("First"), QStringLiteral("Last")}
                                  : QStringList{any, QStringLiteral("Last"), QStringLiteral("First")};
    case 0x3C: return {any, QStringLiteral("First"), QStringLiteral("Strongest")};
    case 0x3D:
        return {any, QStringLiteral("First"), QStringLiteral("Last"), QStringLiteral("Strongest")};
    case 0x3E: return {any, QStringLiteral("strongest"), QStringLiteral("second")};
    case 0x40: return {any, QStringLiteral("#1"), QStringLiteral("#2"), QStringLiteral("#3")};
    // Single-return and unlisted codes offer no choice beyond "Any".
    default: return {any};
    }
}

} // namespace zelto::nimbulo
