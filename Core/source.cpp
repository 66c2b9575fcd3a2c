/*
 * Sets atomic flags that other threads can poll; stop() only clears running and does not wait for
 * stopped.
 */
#include "source.h"

namespace zelto::nimbulo {

Source::Source(QObject* parent) : QObject(parent) {}

Source::~Source() = default;

void Source::stop()
{
    running.store(false);
}

void Source::setStopped(bool value)
{
    stopped.store(value);
}

FileSource::FileSource(QObject* parent) : Source(parent) {}

NetSource::NetSource(QObject* parent) : Source(parent) {}

} // namespace zelto::nimbulo
