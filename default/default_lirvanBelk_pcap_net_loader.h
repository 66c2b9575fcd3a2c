/*
 * Binds the shared network loader to LirvanBelkTraits and to a clip whose sizes are fixed at
 * compile time by the alias below. The alias lets the clip's base and its constructor's
 * initialiser name one and the same instantiation, so a changed size is edited once. The loader
 * exposes that clip through clip().
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "lirvanBelk_traits.h"

namespace zelto::nimbulo {

using LirvanBelkNetBufferCore = PcapNetBufferCore<LirvanBelkTraits, 144000, 1024, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapNetBuffer : public LirvanBelkNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanBelkPcapNetBuffer(QObject* parent = nullptr) : LirvanBelkNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapNetLoader
    : public PcapNetLoaderCore<LirvanBelkTraits, DefaultLirvanBelkPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanBelkPcapNetBuffer* defaultLirvanBelkPcapNetBuffer READ
                   defaultLirvanBelkPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanBelkPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanBelkPcapNetBuffer* defaultLirvanBelkPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
