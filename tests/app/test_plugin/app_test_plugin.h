#pragma once

#include <Core/functor.h>
#include <Core/toggle.h>

#include <QtGlobal>

#include <atomic>

extern "C" Q_DECL_EXPORT void regist_classes();

namespace zelto::nimbulo {

// A node with a time-cursor toggle: each run takes a while, then notes the
// cursor it was given, so a test sees whether the controller waited.
class AppProbe : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::TimeCursorToggle* timeCursorToggle READ timeCursorToggle CONSTANT)
    Q_PROPERTY(int runs READ runs)
    Q_PROPERTY(qint64 seenCursorNs READ seenCursorNs)

public:
    Q_INVOKABLE explicit AppProbe(QObject* parent);
    void operator()() override;
    TimeCursorToggle* timeCursorToggle() const { return toggle_; }
    int runs() const { return runs_.load(); }
    qint64 seenCursorNs() const { return seen_.load(); }

private:
    TimeCursorToggle* toggle_;
    std::atomic<int> runs_{0};
    std::atomic<qint64> seen_{0};
};

class AppPlain : public Functor {
    Q_OBJECT

public:
    Q_INVOKABLE explicit AppPlain(QObject* parent) : Functor(parent) {}
};

} // namespace zelto::nimbulo
