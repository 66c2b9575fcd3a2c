/*
 * Lets the program hand files, network streams and the time cursor to a node without knowing the
 * node's class. Category::Instance files a node's toggles when it creates the node; the program
 * then creates or replaces a source through the toggle, and whoever shares that source reads it.
 * Input and output variants are separate types, so a cast can tell them apart. Many accessors are
 * virtual, so a derived toggle can supply its own storage or behaviour.
 */
#pragma once

#include "core_export.h"
#include "miscellany.h"
#include "source.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace zelto::nimbulo {

// A handle that a processing node exposes as a read-only object property;
// the program finds the node's inputs through the toggles it files.
class NIMBULO_CORE_EXPORT Toggle : public QObject {
    Q_OBJECT

public:
    explicit Toggle(QObject* parent = nullptr);
};

// Starts with no extensions and a null source. A source made by newFileSource is also the toggle's
// Qt child until it is released.
class NIMBULO_CORE_EXPORT FileToggle : public Toggle {
    Q_OBJECT
    Q_PROPERTY(QList<QString> exts READ exts WRITE setExts NOTIFY onExtSet)

public:
    explicit FileToggle(QObject* parent = nullptr);
    ~FileToggle() override;

    virtual QList<QString> exts() const;
    virtual void setExts(const QList<QString>& exts);
    // The toggle's own pointer, so that a loader can swap its empty one with it.
    virtual QSharedPointer<FileSource>& fileSource();
    // Makes a fresh source on each call, keeps it as the current one and returns a share. Holders
    // of the previous source stay on that one, so they must fetch the new one themselves.
    virtual QSharedPointer<FileSource> newFileSource();

    Q_INVOKABLE bool isSupportedExt(const QString& ext) const;

signals:
    void onExtSet();

private:
    QList<QString> exts_;
    QSharedPointer<FileSource> source_;
};

// Adds no state: the direction is carried by the type alone.
class NIMBULO_CORE_EXPORT InputFileToggle : public FileToggle {
    Q_OBJECT

public:
    explicit InputFileToggle(QObject* parent = nullptr);
};

class NIMBULO_CORE_EXPORT OutputFileToggle : public FileToggle {
    Q_OBJECT

public:
    explicit OutputFileToggle(QObject* parent = nullptr);
};

class NIMBULO_CORE_EXPORT NetToggle : public Toggle {
    Q_OBJECT
    Q_PROPERTY(QList<QString> exts READ exts WRITE setExts NOTIFY onExtSet)

public:
    using TransferProtocol = NetSource::TransferProtocol;

    explicit NetToggle(QObject* parent = nullptr);
    ~NetToggle() override;

    virtual QList<QString> exts() const;
    virtual void setExts(const QList<QString>& exts);
    // Returned by reference, so assigning through it replaces the toggle's own pointer. It is null
    // until a source is set.
    virtual QSharedPointer<NetSource>& netSource();
    virtual QSharedPointer<NetSource> newNetSource();

    // The defaults here are plain stored values. Changing one does not touch an existing source,
    // and newNetSource does not copy them into a new one.
    std::uint16_t defaultPort() const { return defaultPort_; }
    void setDefaultPort(std::uint16_t port) { defaultPort_ = port; }
    TransferProtocol defaultProtocol() const { return defaultProtocol_; }
    void setDefaultProtocol(TransferProtocol protocol) { defaultProtocol_ = protocol; }
    QString defaultHostAddress() const { return defaultHostAddress_; }
    void setDefaultHostAddress(const QString& address) { defaultHostAddress_ = address; }
    QString productModelName() const { return productModelName_; }
    void setProductModelName(const QString& name) { productModelName_ = name; }

    Q_INVOKABLE bool isSupportedExt(const QString& ext) const;

signals:
    void onExtSet();
    void onTransferProtocolSet();

private:
    QList<QString> exts_;
    QSharedPointer<NetSource> source_;
    std::uint16_t defaultPort_ = 2368;
    TransferProtocol defaultProtocol_ = NetSource::UDP;
    QString defaultHostAddress_ = QStringLiteral("Any");
    QString productModelName_;
};

class NIMBULO_CORE_EXPORT InputNetToggle : public NetToggle {
    Q_OBJECT
    Q_PROPERTY(int receiveBufferSize READ receiveBufferSize WRITE setReceiveBufferSize NOTIFY
                   onReceiveBufferSizeSet)

public:
    explicit InputNetToggle(QObject* parent = nullptr);

    virtual int receiveBufferSize() const;
    // Accepts any int as given and signals on each call, even when the value is unchanged.
    virtual void setReceiveBufferSize(int size);

signals:
    void onReceiveBufferSizeSet();

private:
    // Equals 24 * 1024 * 1024.
    int receiveBufferSize_ = 25165824;
};

class NIMBULO_CORE_EXPORT OutputNetToggle : public NetToggle {
    Q_OBJECT

public:
    explicit OutputNetToggle(QObject* parent = nullptr);
};

// Receives the timeline cursor before each task-graph run.
class NIMBULO_CORE_EXPORT TimeCursorToggle : public Toggle {
    Q_OBJECT
    Q_PROPERTY(Time timeCursor READ timeCursor WRITE setTimeCursor)
    Q_PROPERTY(QDateTime cursorDateTime READ cursorDateTime WRITE setCursorDateTime)

public:
    explicit TimeCursorToggle(QObject* parent = nullptr);

    virtual Time timeCursor() const;
    virtual void setTimeCursor(Time time);
    // A second view of the same stored cursor, so setting either property changes both.
    virtual QDateTime cursorDateTime() const;
    virtual void setCursorDateTime(const QDateTime& dateTime);

    // True when the given time is the stored cursor.
    Q_INVOKABLE bool isCursorChanged(Time time) const;

private:
    // Starts at the 1970 UTC epoch that toTime counts from, so an unset cursor reads as that date.
    Time timeCursor_{};
};

} // namespace zelto::nimbulo
