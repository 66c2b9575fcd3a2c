/*
 * Gives the FMCW file loader and its buffer concrete class names, because Qt's meta-object
 * compiler does not accept Q_OBJECT in class templates. The behaviour comes from the two base
 * classes.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "fmcw_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultFMCWPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapFileLoader
    : public PcapFileLoaderCore<FMCWTraits, DefaultFMCWPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultFMCWPcapFileBuffer* defaultFMCWPcapBuffer READ
                   defaultFMCWPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultFMCWPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    // Returns the core's clip() under the name the property reads.
    virtual DefaultFMCWPcapFileBuffer* defaultFMCWPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
