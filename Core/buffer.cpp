/*
 * Constructs the buffer bases and stores the selection flag, signalling on each write, even an
 * unchanged one.
 */
#include "buffer.h"

namespace zelto::nimbulo {

Buffer::Buffer(QObject* parent) : QObject(parent) {}

RenderBuffer::RenderBuffer(QObject* parent) : Buffer(parent) {}

void RenderBuffer::setControlSelected(bool selected)
{
    controlSelected_ = selected;
    emit controlSelectedChanged();
}

} // namespace zelto::nimbulo
