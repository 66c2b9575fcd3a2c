/*
 * Makes the family's file loading usable for LirvanKelo captures: the loader core is instantiated
 * with the LirvanKelo traits and a concrete clip class, and hands that clip out through a typed,
 * read-only property.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "lirvanKelo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultLirvanKeloPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapFileLoader
    : public PcapFileLoaderCore<LirvanKeloTraits, DefaultLirvanKeloPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanKeloPcapFileBuffer* defaultLirvanKeloPcapBuffer READ
                   defaultLirvanKeloPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanKeloPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    // The core's clip() already has the buffer type given as its second template argument, so no
    // cast is needed.
    virtual DefaultLirvanKeloPcapFileBuffer* defaultLirvanKeloPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
