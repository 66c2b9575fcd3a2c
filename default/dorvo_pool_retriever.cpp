/*
 * Wraps a pool retriever as a node of the processing graph, so that running the node starts the
 * retrieval. The calls pass straight through, and the retriever holds the state, including the
 * error code.
 */
#include "default/dorvo_pool_retriever.h"

namespace zelto::nimbulo {

DorvoPoolRetrieverNode::DorvoPoolRetrieverNode(std::uint8_t command, const char* countText,
                                               const char* successText, DorvoCallback callback, QObject* parent)
    : Functor(parent), retriever_(command, countText, successText, std::move(callback))
{
}

DorvoPoolRetrieverNode::~DorvoPoolRetrieverNode() = default;

void DorvoPoolRetrieverNode::operator()()
{
    // Returns without waiting for the exchange, which runs on the pool; hasSucceeded() and
    // isRunning() tell how it went.
    retriever_.run();
}

void DorvoPoolRetrieverNode::setNetSource(NetSource* source)
{
    retriever_.setNetSource(source);
}

void DorvoPoolRetrieverNode::setCallback(DorvoCallback callback)
{
    retriever_.setCallback(std::move(callback));
}

bool DorvoPoolRetrieverNode::hasSucceeded() const
{
    return retriever_.hasSucceeded();
}

bool DorvoPoolRetrieverNode::isRunning() const
{
    return retriever_.isRunning();
}

int DorvoPoolRetrieverNode::dorvoConnectionError() const
{
    return retriever_.connectionError();
}

void DorvoPoolRetrieverNode::setDorvoConnectionError(int code)
{
    retriever_.setConnectionError(code);
}

} // namespace zelto::nimbulo
