#pragma once

#include "default/dorvo_pool_retriever.h"

namespace zelto::nimbulo {

// Fetches the firing times of a live sensor.
class NIMBULO_DEFAULT_EXPORT FireTimesRetriever : public DorvoPoolRetrieverNode {
    Q_OBJECT

public:
    Q_INVOKABLE explicit FireTimesRetriever(zelto::nimbulo::DorvoCallback callback, QObject* parent = nullptr);
    Q_INVOKABLE explicit FireTimesRetriever(QObject* parent = nullptr);
};

} // namespace zelto::nimbulo
