/*
 * Makes the family's network loading usable for LirvanKelo: a dual-mode clip with this stack's
 * fixed template arguments, and a loader that exposes it as a read-only property.
 */
#pragma once

#include "default_export.h"
#include "family/dual_mode_net_clip.h"
#include "family/net_loader.h"
#include "lirvanKelo_traits.h"

namespace zelto::nimbulo {

using LirvanKeloNetBufferCore = PcapDualModeNetBufferCore<LirvanKeloTraits, 144000, 32, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapNetBuffer : public LirvanKeloNetBufferCore {
    Q_OBJECT

public:
    // The alias stands for the base in both the class head and this initializer, so its template
    // arguments are changed in one place.
    explicit DefaultLirvanKeloPcapNetBuffer(QObject* parent = nullptr) : LirvanKeloNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapNetLoader
    : public PcapNetLoaderCore<LirvanKeloTraits, DefaultLirvanKeloPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanKeloPcapNetBuffer* defaultLirvanKeloPcapNetBuffer READ
                   defaultLirvanKeloPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanKeloPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanKeloPcapNetBuffer* defaultLirvanKeloPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
