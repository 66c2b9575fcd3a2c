/*
 * Fixes the shared network loader template to the LirvanIvra traits and a receive buffer built on
 * the general net buffer, which the loader hands out as a typed property.
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "lirvanIvra_traits.h"

namespace zelto::nimbulo {

using LirvanIvraNetBufferCore = PcapNetBufferCore<LirvanIvraTraits, 144000, 1024, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapNetBuffer : public LirvanIvraNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanIvraPcapNetBuffer(QObject* parent = nullptr) : LirvanIvraNetBufferCore(parent) {}
};

// The meta-object part, constructor and property, is declared here because a class template cannot
// have Q_OBJECT.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapNetLoader
    : public PcapNetLoaderCore<LirvanIvraTraits, DefaultLirvanIvraPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapNetBuffer* defaultLirvanIvraPcapNetBuffer READ
                   defaultLirvanIvraPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanIvraPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanIvraPcapNetBuffer* defaultLirvanIvraPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
