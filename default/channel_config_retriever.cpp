#include "default/channel_config_retriever.h"

namespace zelto::nimbulo {

ChannelConfigRetriever::ChannelConfigRetriever(DorvoCallback callback, QObject* parent)
    : Functor(parent),
      retriever_(dorvo::kGetChannelConfig, "channel config retrieve_count: ", " channel config retrieve success", std::move(callback))
{
}

ChannelConfigRetriever::ChannelConfigRetriever(QObject* parent) : ChannelConfigRetriever(DorvoCallback(), parent) {}

ChannelConfigRetriever::~ChannelConfigRetriever() = default;

void ChannelConfigRetriever::operator()()
{
    retriever_.run();
}

void ChannelConfigRetriever::setNetSource(NetSource* source)
{
    retriever_.setNetSource(source);
}

void ChannelConfigRetriever::setCallback(DorvoCallback callback)
{
    retriever_.setCallback(std::move(callback));
}

bool ChannelConfigRetriever::hasSucceeded() const
{
    return retriever_.hasSucceeded();
}

bool ChannelConfigRetriever::isRunning() const
{
    return retriever_.isRunning();
}

int ChannelConfigRetriever::dorvoConnectionError() const
{
    return retriever_.connectionError();
}

void ChannelConfigRetriever::setDorvoConnectionError(int code)
{
    retriever_.setConnectionError(code);
}

} // namespace zelto::nimbulo
