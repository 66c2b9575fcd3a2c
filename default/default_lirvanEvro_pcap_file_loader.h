#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "lirvanEvro_traits.h"

namespace zelto::nimbulo {

using DefaultLirvanEvroPcapBuffer = PcapClipInterface<LirvanEvroPacketUnion>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFileBuffer : public PcapFileBufferCore<LirvanEvroTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFileLoader
    : public PcapFileLoaderCore<LirvanEvroTraits, DefaultLirvanEvroPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapFileBuffer* defaultLirvanEvroPcapBuffer READ
                   defaultLirvanEvroPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanEvroPcapFileLoader(QObject* parent = nullptr);
    virtual DefaultLirvanEvroPcapFileBuffer* defaultLirvanEvroPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
