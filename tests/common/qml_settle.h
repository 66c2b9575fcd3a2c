#pragma once
// Lets an engine finish the objects it is still creating. Views make their
// delegates in the window's idle time, which a loaded machine may not give
// them before a test ends; an engine destroyed with objects in creation
// warns of them and leaves them half made.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQmlEngine>
#include <QQmlIncubationController>

namespace nimbulo::test {

// True once nothing is in creation; the deadline only guards against a hang.
inline bool finishIncubation(QQmlEngine* engine, int timeoutMs = 60000)
{
    QQmlIncubationController* controller = engine ? engine->incubationController() : nullptr;
    if (!controller)
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    while (controller->incubatingObjectCount() > 0) {
        if (deadline.hasExpired())
            return false;
        controller->incubateFor(20);
        // What a finished object starts (bindings, further delegates).
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Declared after a view, so that it goes first: the view's engine then
// finishes what it is creating before it is destroyed. A creation that never
// ends still meets the engine's own warning.
class FinishCreationOnExit {
public:
    explicit FinishCreationOnExit(QQmlEngine* engine) : engine_(engine) {}
    ~FinishCreationOnExit() { finishIncubation(engine_); }
    FinishCreationOnExit(const FinishCreationOnExit&) = delete;
    FinishCreationOnExit& operator=(const FinishCreationOnExit&) = delete;

private:
    QQmlEngine* engine_;
};

} // namespace nimbulo::test
