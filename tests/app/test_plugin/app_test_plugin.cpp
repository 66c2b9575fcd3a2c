/*
 * A C entry point registers two functors, one of which publishes its results through atomics.
 */
#include "app_test_plugin.h"

#include <Core/registration.h>

#include <QThread>

namespace zelto::nimbulo {

AppProbe::AppProbe(QObject* parent) : Functor(parent), toggle_(new TimeCursorToggle(this)) {}

void AppProbe::operator()()
{
    QThread::msleep(30);
    seen_.store(toggle_->timeCursor().time_since_epoch().count());
    // Counted last, so whoever sees the new count finds this run's cursor already stored.
    runs_.fetch_add(1);
}

} // namespace zelto::nimbulo

extern "C" void regist_classes()
{
    using namespace zelto::nimbulo;
    // The names include the namespace, as in zelto::nimbulo::AppProbe.
    for (const QMetaObject* mo : {&AppProbe::staticMetaObject, &AppPlain::staticMetaObject})
        Registration::regist(QString::fromLatin1(mo->className()), mo);
}
