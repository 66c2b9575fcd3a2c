/*
 * Gives the Noxa stack its network loader, with the core's clip() published as a property of the
 * concrete buffer type.
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "noxa_traits.h"

namespace zelto::nimbulo {

using NoxaNetBufferCore = PcapNetBufferCore<NoxaTraits, NoxaTraits::kStreamPackets, NoxaTraits::kStreamFrames, 8192>;

// Packet and frame capacities follow NoxaTraits through the alias, while its last argument is a
// literal to be changed there.
class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapNetBuffer : public NoxaNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultNoxaPcapNetBuffer(QObject* parent = nullptr) : NoxaNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapNetLoader
    : public PcapNetLoaderCore<NoxaTraits, DefaultNoxaPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultNoxaPcapNetBuffer* defaultNoxaPcapNetBuffer READ
                   defaultNoxaPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultNoxaPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultNoxaPcapNetBuffer* defaultNoxaPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
