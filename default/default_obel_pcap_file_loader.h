/*
 * Binds the shared capture-file loader core to the Obel traits and a concrete clip type, as Qt's
 * meta-object system needs plain classes where the core is a template.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "obel_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultObelPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultObelPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultObelPcapFileLoader
    : public PcapFileLoaderCore<ObelTraits, DefaultObelPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultObelPcapFileBuffer* defaultObelPcapBuffer READ
                   defaultObelPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultObelPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    // Hands out the core's own clip, so the property and the loader work on the same object.
    virtual DefaultObelPcapFileBuffer* defaultObelPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
