/*
 * Ties the shared file loader template to LirvanEvroTraits and to a clip class of this stack. The
 * clip adds no behaviour here; as a type of its own it serves as the loader's template argument
 * and as the type of its property.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "lirvanEvro_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFileLoader
    : public PcapFileLoaderCore<LirvanEvroTraits, DefaultLirvanEvroPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapFileBuffer* defaultLirvanEvroPcapBuffer READ
                   defaultLirvanEvroPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanEvroPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanEvroPcapFileBuffer* defaultLirvanEvroPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
