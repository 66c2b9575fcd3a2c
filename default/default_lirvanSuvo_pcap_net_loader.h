/*
 * Gives the LirvanSuvo stack its network loader, which exposes the core's clip() as a buffer whose
 * capacities are fixed at compile time by the alias below.
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "lirvanSuvo_traits.h"

namespace zelto::nimbulo {

using LirvanSuvoNetBufferCore = PcapNetBufferCore<LirvanSuvoTraits, 144000, 1024, 8192>;

// Deriving from the alias keeps the three sizes in one place, since the constructor's initialiser
// needs the same base type.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapNetBuffer : public LirvanSuvoNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanSuvoPcapNetBuffer(QObject* parent = nullptr) : LirvanSuvoNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapNetLoader
    : public PcapNetLoaderCore<LirvanSuvoTraits, DefaultLirvanSuvoPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanSuvoPcapNetBuffer* defaultLirvanSuvoPcapNetBuffer READ
                   defaultLirvanSuvoPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanSuvoPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanSuvoPcapNetBuffer* defaultLirvanSuvoPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
