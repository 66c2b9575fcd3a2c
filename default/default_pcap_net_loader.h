#pragma once

#include "default_export.h"
#include "family/detecting_loader.h"

#include <Core/toggle.h>

#include <QSharedPointer>

namespace zelto::nimbulo {

// The auto-detecting stream loader: offered each datagram of a new stream's
// probe, it routes the stream to the stack of the first model it knows.
class NIMBULO_DEFAULT_EXPORT DefaultPcapNetLoader : public DetectingLoaderBase {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::InputNetToggle* inputNetToggle READ inputNetToggle)

public:
    Q_INVOKABLE explicit DefaultPcapNetLoader(QObject* parent = nullptr);
    ~DefaultPcapNetLoader() override;

    void operator()() override;
    virtual InputNetToggle* inputNetToggle() const;

private:
    QSharedPointer<InputNetToggle> toggle_;
};

} // namespace zelto::nimbulo
