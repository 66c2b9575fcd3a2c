#pragma once

#include "default/default_export.h"
#include "default/dorvo_protocol.h"

#include <Core/functor.h>

#include <QObject>

namespace zelto::nimbulo {

class NetSource;

// Fetches the channel configuration of a live sensor over plain TCP on the
// global thread pool; keeps its error code without signalling it.
class NIMBULO_DEFAULT_EXPORT ChannelConfigRetriever : public Functor {
    Q_OBJECT
    Q_PROPERTY(int dorvoConnectionError READ dorvoConnectionError WRITE setDorvoConnectionError NOTIFY
                   dorvoConnectionErrorChanged)

public:
    Q_INVOKABLE explicit ChannelConfigRetriever(zelto::nimbulo::DorvoCallback callback, QObject* parent = nullptr);
    Q_INVOKABLE explicit ChannelConfigRetriever(QObject* parent = nullptr);
    ~ChannelConfigRetriever() override;

    void operator()() override;

    void setNetSource(NetSource* source);
    void setCallback(DorvoCallback callback);
    bool hasSucceeded() const;
    // True while an exchange is in progress.
    bool isRunning() const;

    int dorvoConnectionError() const;
    void setDorvoConnectionError(int code);

signals:
    void dorvoConnectionErrorChanged(int code);

private:
    dorvo::PoolRetriever retriever_;
};

} // namespace zelto::nimbulo
