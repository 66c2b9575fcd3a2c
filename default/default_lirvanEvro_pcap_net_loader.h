#pragma once

#include "default_export.h"
#include "family/net_clip.h"
#include "family/net_loader.h"
#include "lirvanEvro_traits.h"

namespace zelto::nimbulo {

// What the stream side adds to the LirvanEvro traits.
struct LirvanEvroNetTraits : LirvanEvroTraits {
    static constexpr const char* kRecordPrefix = "zelto_lirvanEvro_pcap_";
};

using LirvanEvroNetBufferCore = PcapNetBufferCore<LirvanEvroNetTraits, 144000, 1024, 8192>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapNetBuffer : public LirvanEvroNetBufferCore {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapNetBuffer(QObject* parent = nullptr);
};

using LirvanEvroNetLoaderCore = PcapNetLoaderCore<LirvanEvroNetTraits, DefaultLirvanEvroPcapNetBuffer>;

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapNetLoader : public LirvanEvroNetLoaderCore {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapNetBuffer* defaultLirvanEvroPcapNetBuffer READ
                   defaultLirvanEvroPcapNetBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanEvroPcapNetLoader(QObject* parent = nullptr);
    virtual DefaultLirvanEvroPcapNetBuffer* defaultLirvanEvroPcapNetBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
