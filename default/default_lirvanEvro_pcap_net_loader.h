/*
 * Ties the shared network clip and loader templates to LirvanEvroTraits. The alias fixes the clip
 * core's three numbers at compile time, so changing one makes a different base type and calls for
 * a rebuild of whatever includes this header.
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "lirvanEvro_traits.h"

namespace zelto::nimbulo {

using LirvanEvroNetBufferCore = PcapNetBufferCore<LirvanEvroTraits, 144000, 1024, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapNetBuffer : public LirvanEvroNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapNetBuffer(QObject* parent = nullptr) : LirvanEvroNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapNetLoader
    : public PcapNetLoaderCore<LirvanEvroTraits, DefaultLirvanEvroPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapNetBuffer* defaultLirvanEvroPcapNetBuffer READ
                   defaultLirvanEvroPcapNetBuffer)

public:
    // Q_INVOKABLE lets the meta-object system create a loader through QMetaObject::newInstance.
    Q_INVOKABLE explicit DefaultLirvanEvroPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanEvroPcapNetBuffer* defaultLirvanEvroPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
