/*
 * Gives the LirvanSuvo stack its loader for capture files: the core does the work, and the loader
 * exposes the core's clip() under the stack's own property name.
 */
#pragma once

#include "default_export.h"
#include "family/file_clip.h"
#include "family/file_loader.h"
#include "lirvanSuvo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    explicit DefaultLirvanSuvoPcapFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) {}
};

// The buffer's base takes no traits, so the packet format enters through this class's first
// template argument alone.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapFileLoader
    : public PcapFileLoaderCore<LirvanSuvoTraits, DefaultLirvanSuvoPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanSuvoPcapFileBuffer* defaultLirvanSuvoPcapBuffer READ
                   defaultLirvanSuvoPcapBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanSuvoPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultLirvanSuvoPcapFileBuffer* defaultLirvanSuvoPcapBuffer() const { return clip(); }
};

} // namespace zelto::nimbulo
