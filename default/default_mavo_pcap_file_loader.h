/*
 * Gives the Mavo stack its capture file loader, a concrete QObject over the family core that
 * publishes the core's clip() as a typed property.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "mavo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultMavoPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapFileLoader
    : public PcapFileLoaderCore<MavoTraits, DefaultMavoPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultMavoPcapFileBuffer* defaultMavoPcapBuffer READ
                   defaultMavoPcapBuffer)

public:
    // Being invokable, the constructor can be reached through QMetaObject::newInstance when only
    // the meta-object is known.
    Q_INVOKABLE explicit DefaultMavoPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultMavoPcapFileBuffer* defaultMavoPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
