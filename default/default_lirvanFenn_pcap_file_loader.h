/*
 * Ties the file loader template to LirvanFennTraits. Its clip builds on the mirror-field file
 * buffer, where the LirvanEvro one builds directly on PcapFileBufferBase.
 */
#pragma once

#include "default_export.h"
#include "family/file_loader.h"
#include "family/mirror_field.h"
#include "lirvanFenn_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapFileBuffer : public MirrorFieldFileBuffer {
    Q_OBJECT

public:
    explicit DefaultLirvanFennPcapFileBuffer(QObject* parent = nullptr) : MirrorFieldFileBuffer(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapFileLoader
    : public PcapFileLoaderCore<LirvanFennTraits, DefaultLirvanFennPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapFileBuffer* defaultLirvanFennPcapBuffer READ
                   defaultLirvanFennPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanFennPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    // Virtual, so a subclass can put another clip behind the property, whose READ calls this
    // getter.
    virtual DefaultLirvanFennPcapFileBuffer* defaultLirvanFennPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
