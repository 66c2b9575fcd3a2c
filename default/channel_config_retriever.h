#pragma once

#include "default/dorvo_pool_retriever.h"

namespace zelto::nimbulo {

// Fetches the channel configuration of a live sensor.
class NIMBULO_DEFAULT_EXPORT ChannelConfigRetriever : public DorvoPoolRetrieverNode {
    Q_OBJECT

public:
    Q_INVOKABLE explicit ChannelConfigRetriever(zelto::nimbulo::DorvoCallback callback, QObject* parent = nullptr);
    Q_INVOKABLE explicit ChannelConfigRetriever(QObject* parent = nullptr);
};

} // namespace zelto::nimbulo
