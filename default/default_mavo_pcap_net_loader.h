/*
 * Gives the Mavo stack its network loader; the core fills in the behaviour and the getter
 * publishes its clip() with the concrete buffer type.
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "mavo_traits.h"

namespace zelto::nimbulo {

using MavoNetBufferCore = PcapNetBufferCore<MavoTraits, MavoTraits::kStreamPackets, MavoTraits::kStreamFrames, 8192>;

// The first two sizes come from MavoTraits through the alias, so a change of stream capacity
// belongs in the traits and not here.
class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapNetBuffer : public MavoNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultMavoPcapNetBuffer(QObject* parent = nullptr) : MavoNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapNetLoader
    : public PcapNetLoaderCore<MavoTraits, DefaultMavoPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultMavoPcapNetBuffer* defaultMavoPcapNetBuffer READ
                   defaultMavoPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultMavoPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultMavoPcapNetBuffer* defaultMavoPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
