/*
 * Binds the shared capture-file loader to LirvanDaskTraits and a clip buffer type of its own. Both
 * classes exist to give the template instantiations a meta-object; the clip is reached through a
 * property without a setter that forwards to the base's clip().
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "lirvanDask_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultLirvanDaskPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapFileLoader
    : public PcapFileLoaderCore<LirvanDaskTraits, DefaultLirvanDaskPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanDaskPcapFileBuffer* defaultLirvanDaskPcapBuffer READ
                   defaultLirvanDaskPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanDaskPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanDaskPcapFileBuffer* defaultLirvanDaskPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
