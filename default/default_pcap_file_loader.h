#pragma once

#include "default_export.h"
#include "family/detecting_loader.h"

#include <Core/toggle.h>

#include <QSharedPointer>

namespace zelto::nimbulo {

// The auto-detecting capture loader: probes an opened capture for a packet
// of a known model and routes it to that model's stack.
class NIMBULO_DEFAULT_EXPORT DefaultPcapFileLoader : public DetectingLoaderBase {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::InputFileToggle* inputFileToggle READ inputFileToggle)

public:
    Q_INVOKABLE explicit DefaultPcapFileLoader(QObject* parent = nullptr);
    ~DefaultPcapFileLoader() override;

    void operator()() override;
    virtual InputFileToggle* inputFileToggle() const;

    // At most this many packets are read while probing.
    static constexpr int kProbePackets = 256;

private:
    QSharedPointer<InputFileToggle> toggle_;
};

} // namespace zelto::nimbulo
