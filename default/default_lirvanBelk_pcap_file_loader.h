/*
 * Binds the shared capture-file loader to LirvanBelkTraits and to a clip buffer type of its own.
 * The loader inherits its behaviour from the template base and only adds a property, without a
 * setter, through which QML or C++ reaches the clip under its concrete type.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "lirvanBelk_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultLirvanBelkPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapFileLoader
    : public PcapFileLoaderCore<LirvanBelkTraits, DefaultLirvanBelkPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanBelkPcapFileBuffer* defaultLirvanBelkPcapBuffer READ
                   defaultLirvanBelkPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanBelkPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanBelkPcapFileBuffer* defaultLirvanBelkPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
