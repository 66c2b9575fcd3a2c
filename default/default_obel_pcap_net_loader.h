/*
 * Binds the shared live-stream core to the Obel traits, with the stream's packet and frame limits
 * taken from those traits, and gives Qt concrete classes to register.
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "obel_traits.h"

namespace zelto::nimbulo {

using ObelNetBufferCore = PcapNetBufferCore<ObelTraits, ObelTraits::kStreamPackets, ObelTraits::kStreamFrames, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultObelPcapNetBuffer : public ObelNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultObelPcapNetBuffer(QObject* parent = nullptr) : ObelNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultObelPcapNetLoader
    : public PcapNetLoaderCore<ObelTraits, DefaultObelPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultObelPcapNetBuffer* defaultObelPcapNetBuffer READ
                   defaultObelPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultObelPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    // Returns the clip the core holds, typed for the property; nothing is created on a read, and
    // the core stays in charge of the object.
    virtual DefaultObelPcapNetBuffer* defaultObelPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
