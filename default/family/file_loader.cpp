/*
 * Swaps the loader's source with the caller's, who is left holding the previous one, and reparents
 * the new one.
 */
#include "file_loader.h"

namespace zelto::nimbulo {

PcapFileLoaderBase::PcapFileLoaderBase(QObject* parent) : Functor(parent) {}

PcapFileLoaderBase::~PcapFileLoaderBase()
{
    releaseShared(source_, this);
}

void PcapFileLoaderBase::swapFileSource(QSharedPointer<FileSource>& source)
{
    std::swap(source_, source);
    if (source_)
        source_->setParent(this);
}

} // namespace zelto::nimbulo
