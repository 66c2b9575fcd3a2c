/*
 * Gives the Noxa stack its capture file loader by joining NoxaTraits and a concrete file buffer in
 * the family core, whose clip() the getter returns.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "noxa_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultNoxaPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapFileLoader
    : public PcapFileLoaderCore<NoxaTraits, DefaultNoxaPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultNoxaPcapFileBuffer* defaultNoxaPcapBuffer READ
                   defaultNoxaPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultNoxaPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    // The return type is the concrete buffer because the core was given that class as its second
    // argument.
    virtual DefaultNoxaPcapFileBuffer* defaultNoxaPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
