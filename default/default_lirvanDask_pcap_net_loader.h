/*
 * Binds the shared network loader to LirvanDaskTraits and to a dual-mode clip, with the clip sizes
 * fixed in one alias. Beyond exposing its clip, the loader overrides the change of network source,
 * because the Dask frame store has retrievers that need the same source as the loader. That link
 * is made only when the attached frame store is the Dask one.
 */
#pragma once

#include "default_export.h"
#include "family/dual_mode_net_clip.h"
#include "family/net_loader.h"
#include "lirvanDask_traits.h"

namespace zelto::nimbulo {

using LirvanDaskNetBufferCore = PcapDualModeNetBufferCore<LirvanDaskTraits, 144000, 32, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapNetBuffer : public LirvanDaskNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanDaskPcapNetBuffer(QObject* parent = nullptr) : LirvanDaskNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapNetLoader
    : public PcapNetLoaderCore<LirvanDaskTraits, DefaultLirvanDaskPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanDaskPcapNetBuffer* defaultLirvanDaskPcapNetBuffer READ
                   defaultLirvanDaskPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanDaskPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanDaskPcapNetBuffer* defaultLirvanDaskPcapNetBuffer() const { return clip(); }

    // Also hands the source to the channel-configuration and firing-time
    // retrievers.
    void swapNetSource(QSharedPointer<NetSource>& source) override;
};

} // namespace zelto::nimbulo
