/*
 * Fixes the shared network loader template to the LirvanHulo traits and a mirror-field receive
 * buffer, which the loader hands out as a typed property.
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/net_loader.h"
#include "lirvanHulo_traits.h"

namespace zelto::nimbulo {

using LirvanHuloNetBufferCore = MirrorFieldNetBufferCore<LirvanHuloTraits, 144000, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapNetBuffer : public LirvanHuloNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanHuloPcapNetBuffer(QObject* parent = nullptr) : LirvanHuloNetBufferCore(parent) {}
};

// Constructor and property stand here and not in the template base, because moc generates no
// meta-object for class templates.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapNetLoader
    : public PcapNetLoaderCore<LirvanHuloTraits, DefaultLirvanHuloPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanHuloPcapNetBuffer* defaultLirvanHuloPcapNetBuffer READ
                   defaultLirvanHuloPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanHuloPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanHuloPcapNetBuffer* defaultLirvanHuloPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
