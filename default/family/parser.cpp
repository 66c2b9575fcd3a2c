/*
 * Hands the selection state to whichever render buffer the derived parser returns.
 */
#include "parser.h"

#include "frame_render_buffer.h"

namespace zelto::nimbulo {

PcapParserBase::PcapParserBase(QObject* parent) : Functor(parent) {}

void PcapParserBase::setControlSelected(bool selected)
{
    // With no buffer the state is dropped, not kept for later.
    if (PcapFrameRenderBufferBase* frb = frameRenderBufferBase())
        frb->setControlSelected(selected);
}

} // namespace zelto::nimbulo
