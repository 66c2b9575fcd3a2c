/*
 * Fixes the shared capture-file loader template to the LirvanGavo traits and a clip buffer of its
 * own, which the loader hands out as a typed property.
 */
#pragma once

#include "default_export.h"
#include "family/file_loader.h"
#include "family/mirror_field.h"
#include "lirvanGavo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapFileBuffer : public MirrorFieldFileBuffer {
    Q_OBJECT

public:
    explicit DefaultLirvanGavoPcapFileBuffer(QObject* parent = nullptr) : MirrorFieldFileBuffer(parent) {}
};

// Q_OBJECT does not work in class templates, so the property and its getter stand in this plain
// subclass.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapFileLoader
    : public PcapFileLoaderCore<LirvanGavoTraits, DefaultLirvanGavoPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanGavoPcapFileBuffer* defaultLirvanGavoPcapBuffer READ
                   defaultLirvanGavoPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanGavoPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanGavoPcapFileBuffer* defaultLirvanGavoPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
