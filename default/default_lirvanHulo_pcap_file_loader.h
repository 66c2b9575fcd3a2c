/*
 * Fixes the shared capture-file loader template to the LirvanHulo traits and a clip buffer of its
 * own, which the loader hands out as a typed property.
 */
#pragma once

#include "default_export.h"
#include "family/file_loader.h"
#include "family/mirror_field.h"
#include "lirvanHulo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapFileBuffer : public MirrorFieldFileBuffer {
    Q_OBJECT

public:
    explicit DefaultLirvanHuloPcapFileBuffer(QObject* parent = nullptr) : MirrorFieldFileBuffer(parent) {}
};

// The property needs a meta-object, which a class template cannot have, so it is declared in this
// subclass.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapFileLoader
    : public PcapFileLoaderCore<LirvanHuloTraits, DefaultLirvanHuloPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanHuloPcapFileBuffer* defaultLirvanHuloPcapBuffer READ
                   defaultLirvanHuloPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanHuloPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanHuloPcapFileBuffer* defaultLirvanHuloPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
