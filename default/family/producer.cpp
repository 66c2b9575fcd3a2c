/*
 * Gives a producer its time cursor and finds its parser.
 */
#include "producer.h"

namespace zelto::nimbulo {

PcapProducerBase::PcapProducerBase(QObject* parent)
    : Functor(parent), toggle_(new TimeCursorToggle(this))
{
}

PcapProducerBase::~PcapProducerBase() = default;

PcapParserBase* PcapProducerBase::parser() const
{
    const QList<Functor*> next = successors();
    // Null also when the last successor is not a parser.
    return next.isEmpty() ? nullptr : qobject_cast<PcapParserBase*>(next.last());
}

} // namespace zelto::nimbulo
