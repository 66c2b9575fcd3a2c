/*
 * Gives the LirvanGavo stack its default geometry, the model name and field count of a frame
 * store, and the store's constructor, which keeps the field count in step with the corrections.
 */
#include "default_lirvanGavo_pcap_parser.h"

#include <algorithm>
#include <memory>

namespace zelto::nimbulo {

const MirrorGeometry& lirvanGavoDefaultGeometry()
{
    // Built once, on the first call; the corrections record is freed as soon as the geometry is
    // made.
    static const MirrorGeometry g = [] {
        const auto corrections = std::make_unique<LirvanGavoCorrections>();
        return LirvanGavo::geometry(*corrections);
    }();
    return g;
}

QString lirvanGavoTrackName(PcapFrameRenderBufferBase& frb)
{
    auto* gavo = dynamic_cast<DefaultLirvanGavoPcapFrameRenderBuffer*>(&frb);
    return gavo ? gavo->modelName() : QString();
}

int lirvanGavoFieldNum(PcapFrameRenderBufferBase& frb)
{
    auto* gavo = dynamic_cast<DefaultLirvanGavoPcapFrameRenderBuffer*>(&frb);
    // Three to five frames make a group.
    return std::clamp(gavo ? gavo->fieldNum() : 3, 3, 5);
}

DefaultLirvanGavoPcapFrameRenderBuffer::DefaultLirvanGavoPcapFrameRenderBuffer(QObject* parent)
    : MirrorChannelConfigCore(parent)
{
    // Every commit of corrections emits frameSpanChanged on this thread.
    connect(this, &MirrorFieldFrameRenderBufferBase::frameSpanChanged, this, [this] {
        int faces;
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            faces = calibration.corrections.loaded ? calibration.corrections.mirrorCount() : 3;
        }
        // exchange() returns the old count, so the signal goes out only on a change, and after the
        // lock is released.
        if (faces != fieldNum_.exchange(faces, std::memory_order_relaxed))
            emit fieldNumChanged();
    });
    // Comes after the connect, so the defaults' own signal already updates the count.
    readDefaultCorrections();
}

} // namespace zelto::nimbulo
