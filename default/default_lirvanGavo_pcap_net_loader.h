/*
 * Fixes the shared network loader template to the LirvanGavo traits and a mirror-field receive
 * buffer, which the loader hands out as a typed property.
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/net_loader.h"
#include "lirvanGavo_traits.h"

namespace zelto::nimbulo {

using LirvanGavoNetBufferCore = MirrorFieldNetBufferCore<LirvanGavoTraits, 144000, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapNetBuffer : public LirvanGavoNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanGavoPcapNetBuffer(QObject* parent = nullptr) : LirvanGavoNetBufferCore(parent) {}
};

// The template base can carry no Q_OBJECT of its own, so what the meta-object system has to see,
// constructor and property, is declared here.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapNetLoader
    : public PcapNetLoaderCore<LirvanGavoTraits, DefaultLirvanGavoPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanGavoPcapNetBuffer* defaultLirvanGavoPcapNetBuffer READ
                   defaultLirvanGavoPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanGavoPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanGavoPcapNetBuffer* defaultLirvanGavoPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
