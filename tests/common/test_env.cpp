#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>

namespace nimbulo::test {

QString homeDir()
{
    return QDir::homePath();
}

QString sourceDir()
{
    return QStringLiteral(NIMBULO_SOURCE_DIR);
}

QString buildDir()
{
    return QStringLiteral(NIMBULO_BUILD_DIR);
}

bool spinUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

} // namespace nimbulo::test
