/*
 * Ties the network loader template to LirvanFennTraits, with a clip built on the mirror-field
 * network core. The alias fixes that core's two numbers and lets the clip's constructor name its
 * base without repeating the template arguments.
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/net_loader.h"
#include "lirvanFenn_traits.h"

namespace zelto::nimbulo {

using LirvanFennNetBufferCore = MirrorFieldNetBufferCore<LirvanFennTraits, 144000, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapNetBuffer : public LirvanFennNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanFennPcapNetBuffer(QObject* parent = nullptr) : LirvanFennNetBufferCore(parent) {}
};

// The clip type given here must fit the property's type, since clip() is returned without a cast.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapNetLoader
    : public PcapNetLoaderCore<LirvanFennTraits, DefaultLirvanFennPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapNetBuffer* defaultLirvanFennPcapNetBuffer READ
                   defaultLirvanFennPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanFennPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanFennPcapNetBuffer* defaultLirvanFennPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
