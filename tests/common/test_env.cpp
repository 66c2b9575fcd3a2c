#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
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

QString sharedFile(const QString& name, const std::function<bool(const QString& path)>& make)
{
    const QString folder = buildDir() + QStringLiteral("/tests/captures/shared");
    QString safe = name;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    // Names that the replacement or a shortening changed keep apart by a digest.
    if (safe != name || safe.size() > 120) {
        const int dot = safe.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 ? safe.mid(dot) : QString(); // a writer may choose its format by it
        safe = safe.left(std::min(dot > 0 ? dot : int(safe.size()), 100)) + QLatin1Char('-') +
               QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(12)) +
               extension;
    }
    const QString path = folder + QLatin1Char('/') + safe;
    // The program holds the writers: a newer build may write other bytes.
    const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    const auto current = [&] {
        const QFileInfo made(path);
        return made.exists() && made.lastModified() >= built;
    };
    if (current())
        return path;
    QDir().mkpath(folder);
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(0); // a maker that died leaves its lock behind; its pid tells
    if (!lock.tryLock(600000))
        return QString();
    if (current())
        return path;
    // The same extension: a writer may choose its format by it.
    const QString part = folder + QStringLiteral("/.part") + QString::number(QCoreApplication::applicationPid()) +
                         QLatin1Char('-') + safe;
    QFile::remove(part);
    const bool made = make(part) && QFileInfo::exists(part) &&
                      std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0;
    if (!made) {
        QFile::remove(part);
        return QString();
    }
    return path;
}

} // namespace nimbulo::test
