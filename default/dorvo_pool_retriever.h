#pragma once

#include "default/default_export.h"
#include "default/dorvo_protocol.h"

#include <Core/functor.h>

#include <QObject>

namespace zelto::nimbulo {

class NetSource;

// A retriever that fetches one kind of calibration of a live sensor over
// plain TCP on the global thread pool; keeps its error code without
// signalling it. The channel-configuration and firing-time retrievers are
// this node with their own command.
class NIMBULO_DEFAULT_EXPORT DorvoPoolRetrieverNode : public Functor {
    Q_OBJECT
    Q_PROPERTY(int dorvoConnectionError READ dorvoConnectionError WRITE setDorvoConnectionError NOTIFY
                   dorvoConnectionErrorChanged)

public:
    DorvoPoolRetrieverNode(std::uint8_t command, const char* countText, const char* successText,
                           DorvoCallback callback, QObject* parent);
    ~DorvoPoolRetrieverNode() override;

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
