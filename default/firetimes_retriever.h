#pragma once

#include "default/default_export.h"
#include "default/dorvo_protocol.h"

#include <Core/functor.h>

#include <QObject>

namespace zelto::nimbulo {

class NetSource;

// Fetches the firing times of a live sensor over plain TCP on the
// global thread pool; keeps its error code without signalling it.
class NIMBULO_DEFAULT_EXPORT FireTimesRetriever : public Functor {
    Q_OBJECT
    Q_PROPERTY(int dorvoConnectionError READ dorvoConnectionError WRITE setDorvoConnectionError NOTIFY
                   dorvoConnectionErrorChanged)

public:
    Q_INVOKABLE explicit FireTimesRetriever(zelto::nimbulo::DorvoCallback callback, QObject* parent = nullptr);
    Q_INVOKABLE explicit FireTimesRetriever(QObject* parent = nullptr);
    ~FireTimesRetriever() override;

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
