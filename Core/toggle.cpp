/*
 * Implements the handles through which a node's source, extensions and time cursor are set and
 * read. File and net toggles each hold one shared source, which a new one replaces and the
 * destructor releases, while other holders keep theirs. The cursor is stored once, as Time, and
 * converted whenever a QDateTime is read or written.
 */
#include "toggle.h"

#include "functor.h"

namespace zelto::nimbulo {

namespace {

template <class S>
QSharedPointer<S> newSourceFor(QObject* toggle, QSharedPointer<S>& current)
{
    // Built before the old source is released, so a throwing constructor leaves the current one in
    // place. The old source lives on while anyone else shares it.
    auto source = makeSharedObject(new S(toggle));
    releaseShared(current, toggle);
    current = source;
    return source;
}

} // namespace

Toggle::Toggle(QObject* parent) : QObject(parent) {}

FileToggle::FileToggle(QObject* parent) : Toggle(parent) {}

FileToggle::~FileToggle()
{
    // Without this, the QObject destructor would delete the source as a child even while others
    // still share it.
    releaseShared(source_, this);
}

QList<QString> FileToggle::exts() const
{
    return exts_;
}

void FileToggle::setExts(const QList<QString>& exts)
{
    exts_ = exts;
}

QSharedPointer<FileSource>& FileToggle::fileSource()
{
    return source_;
}

QSharedPointer<FileSource> FileToggle::newFileSource()
{
    return newSourceFor(this, source_);
}

bool FileToggle::isSupportedExt(const QString& ext) const
{
    // An exact, case-sensitive match: with "ab" listed, neither "AB" nor ".ab" is supported.
    return exts_.contains(ext);
}

InputFileToggle::InputFileToggle(QObject* parent) : FileToggle(parent) {}

OutputFileToggle::OutputFileToggle(QObject* parent) : FileToggle(parent) {}

NetToggle::NetToggle(QObject* parent) : Toggle(parent) {}

NetToggle::~NetToggle()
{
    releaseShared(source_, this);
}

QList<QString> NetToggle::exts() const
{
    return exts_;
}

void NetToggle::setExts(const QList<QString>& exts)
{
    exts_ = exts;
    emit onExtSet();
}

QSharedPointer<NetSource>& NetToggle::netSource()
{
    return source_;
}

QSharedPointer<NetSource> NetToggle::newNetSource()
{
    return newSourceFor(this, source_);
}

bool NetToggle::isSupportedExt(const QString& ext) const
{
    return exts_.contains(ext);
}

InputNetToggle::InputNetToggle(QObject* parent) : NetToggle(parent) {}

int InputNetToggle::receiveBufferSize() const
{
    return receiveBufferSize_;
}

void InputNetToggle::setReceiveBufferSize(int size)
{
    receiveBufferSize_ = size;
    emit onReceiveBufferSizeSet();
}

OutputNetToggle::OutputNetToggle(QObject* parent) : NetToggle(parent) {}

TimeCursorToggle::TimeCursorToggle(QObject* parent) : Toggle(parent) {}

Time TimeCursorToggle::timeCursor() const
{
    return timeCursor_;
}

void TimeCursorToggle::setTimeCursor(Time time)
{
    timeCursor_ = time;
}

QDateTime TimeCursorToggle::cursorDateTime() const
{
    // Drops anything below a millisecond: 1234567 microseconds come out as 1234 milliseconds.
    return toQDateTime(timeCursor_);
}

void TimeCursorToggle::setCursorDateTime(const QDateTime& dateTime)
{
    timeCursor_ = toTime(dateTime);
}

bool TimeCursorToggle::isCursorChanged(Time time) const
{
    return time == timeCursor_;
}

} // namespace zelto::nimbulo
