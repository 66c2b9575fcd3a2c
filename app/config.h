/*
 * Declares a QObject whose invokable methods let QML convert between paths and URLs, find the
 * user's folders and query or change files.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// File and path helpers for the scenes ("config").
class Config : public QObject {
    Q_OBJECT

public:
    explicit Config(QObject* parent = nullptr);

    Q_INVOKABLE QUrl string2url(const QString& str) const;
    // Gives an empty string for a URL that is not a local file, so callers should test for it.
    Q_INVOKABLE QString url2string(const QUrl& url) const;
    Q_INVOKABLE QString getHome() const;
    Q_INVOKABLE QString getDocuments() const;
    Q_INVOKABLE bool mkpath(const QString& path) const;
    Q_INVOKABLE bool copy(const QString& src, const QString& dst) const;
    Q_INVOKABLE bool exists(const QString& path) const;
    Q_INVOKABLE bool remove(const QString& path) const;
    Q_INVOKABLE QStringList getDirFiles(const QString& path) const;
    Q_INVOKABLE bool IsWinGpuAmdCard() const;
};
