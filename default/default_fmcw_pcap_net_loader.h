/*
 * Gives the FMCW stream loader and its buffer concrete classes that can carry Q_OBJECT, which a
 * class template cannot. FMCWTraits supplies the packet and frame limits, and the work is done in
 * the two core templates.
 */
#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "fmcw_traits.h"

namespace zelto::nimbulo {

using FMCWNetBufferCore = PcapNetBufferCore<FMCWTraits, FMCWTraits::kStreamPackets, FMCWTraits::kStreamFrames, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapNetBuffer : public FMCWNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultFMCWPcapNetBuffer(QObject* parent = nullptr) : FMCWNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapNetLoader
    : public PcapNetLoaderCore<FMCWTraits, DefaultFMCWPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultFMCWPcapNetBuffer* defaultFMCWPcapNetBuffer READ
                   defaultFMCWPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultFMCWPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    // Returns the core's clip() under the name the property reads.
    virtual DefaultFMCWPcapNetBuffer* defaultFMCWPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
