/*
 * Binds the pool retriever base class to the channel configuration command and its log texts; the
 * constructor without a callback delegates with an empty one.
 */
#include "default/channel_config_retriever.h"

namespace zelto::nimbulo {

ChannelConfigRetriever::ChannelConfigRetriever(DorvoCallback callback, QObject* parent)
    : DorvoPoolRetrieverNode(dorvo::kGetChannelConfig, "channel config retrieve_count: ", " channel config retrieve success", std::move(callback), parent)
{
}

ChannelConfigRetriever::ChannelConfigRetriever(QObject* parent) : ChannelConfigRetriever(DorvoCallback(), parent) {}

} // namespace zelto::nimbulo
