#pragma once

#include "default_export.h"

#include <Core/category.h>
#include <Core/functor.h>
#include <Core/toggle.h>
#include <zelto/lirvan_parser.h>

#include <QSharedPointer>

namespace zelto::nimbulo {

// The auto-detecting capture loader: probes an opened capture for a packet
// of a known model and routes it to that model's stack.
class NIMBULO_DEFAULT_EXPORT DefaultPcapFileLoader : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::InputFileToggle* inputFileToggle READ inputFileToggle)

public:
    Q_INVOKABLE explicit DefaultPcapFileLoader(QObject* parent = nullptr);
    ~DefaultPcapFileLoader() override;

    void operator()() override;
    virtual InputFileToggle* inputFileToggle() const;

    // At most this many packets are read while probing.
    static constexpr int kProbePackets = 256;

    // The SDK parser that keeps the routing handlers.
    LirvanParser& sdkParser() { return parser_; }
    // The category instance whose sub-instances are the stacks.
    Category::Instance* topInstance() const;

private:
    QSharedPointer<InputFileToggle> toggle_;
    LirvanParser parser_;
};

} // namespace zelto::nimbulo
