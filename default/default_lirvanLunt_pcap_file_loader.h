/*
 * Pairs the family's file loader with the mirror-field clip for LirvanLunt captures. Unlike the
 * loader, the clip's base takes no traits, so the sensor type enters through the loader alone.
 */
#pragma once

#include "default_export.h"
#include "family/file_loader.h"
#include "family/mirror_field.h"
#include "lirvanLunt_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapFileBuffer : public MirrorFieldFileBuffer {
    Q_OBJECT

public:
    explicit DefaultLirvanLuntPcapFileBuffer(QObject* parent = nullptr) : MirrorFieldFileBuffer(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapFileLoader
    : public PcapFileLoaderCore<LirvanLuntTraits, DefaultLirvanLuntPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanLuntPcapFileBuffer* defaultLirvanLuntPcapBuffer READ
                   defaultLirvanLuntPcapBuffer)

public:
    // A parent, when given, deletes the loader with itself; without one the creator owns it.
    Q_INVOKABLE explicit DefaultLirvanLuntPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanLuntPcapFileBuffer* defaultLirvanLuntPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
