#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "lirvanIvra_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultLirvanIvraPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}

    // The track moves the clip's interval by the same offset.
    bool takesTimeOffset() const override { return true; }
    bool setTimeOffset(Duration offset) override
    {
        if (!shiftTimes(offset))
            return false;
        emit changed();
        return true;
    }

protected:
    // The render buffer of the parser that the stack's category files
    // under the port the packets went to.
    PcapFrameRenderBufferBase* detailExportBuffer() override;
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapFileLoader
    : public PcapFileLoaderCore<LirvanIvraTraits, DefaultLirvanIvraPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapFileBuffer* defaultLirvanIvraPcapBuffer READ
                   defaultLirvanIvraPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanIvraPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanIvraPcapFileBuffer* defaultLirvanIvraPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
