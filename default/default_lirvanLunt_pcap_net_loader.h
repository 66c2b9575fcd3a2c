/*
 * Sets up live loading for LirvanLunt by joining the family's network loader with a mirror-field
 * clip, whose core, unlike the file clip's, is itself instantiated with the sensor's traits.
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/net_loader.h"
#include "lirvanLunt_traits.h"

namespace zelto::nimbulo {

using LirvanLuntNetBufferCore = MirrorFieldNetBufferCore<LirvanLuntTraits, 144000, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapNetBuffer : public LirvanLuntNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanLuntPcapNetBuffer(QObject* parent = nullptr) : LirvanLuntNetBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapNetLoader
    : public PcapNetLoaderCore<LirvanLuntTraits, DefaultLirvanLuntPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanLuntPcapNetBuffer* defaultLirvanLuntPcapNetBuffer READ
                   defaultLirvanLuntPcapNetBuffer)

public:
    // The constructor can be invoked through the meta-object, so the loader can be created from
    // its QMetaObject alone.
    Q_INVOKABLE explicit DefaultLirvanLuntPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
    virtual DefaultLirvanLuntPcapNetBuffer* defaultLirvanLuntPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
