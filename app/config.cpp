/*
 * Wraps Qt's path, URL and file calls in const methods that keep no state and report failure as
 * false or an empty result.
 */
#include "config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

Config::Config(QObject* parent) : QObject(parent) {}

QUrl Config::string2url(const QString& str) const
{
    return QUrl::fromLocalFile(str);
}

QString Config::url2string(const QUrl& url) const
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QString Config::getHome() const
{
    const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    return homes.isEmpty() ? QString() : homes.first();
}

QString Config::getDocuments() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool Config::mkpath(const QString& path) const
{
    // Creates the parent folders too, and returns true when the path is already there.
    return !path.isEmpty() && QDir().mkpath(path);
}

bool Config::copy(const QString& src, const QString& dst) const
{
    // QFile::copy does not overwrite: an existing dst gives false, so a caller that wants to
    // replace it must remove it first.
    return QFile::copy(src, dst);
}

bool Config::exists(const QString& path) const
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool Config::remove(const QString& path) const
{
    return QFile::remove(path);
}

// Looks at one level only and returns absolute paths; QDir's default filter leaves hidden files
// out.
QStringList Config::getDirFiles(const QString& path) const
{
    QStringList files;
    if (path.isEmpty())
        return files;
    const QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo& info : entries)
        if (!info.isDir())
            files.append(info.absoluteFilePath());
    return files;
}

bool Config::IsWinGpuAmdCard() const
{
    return false;
}
