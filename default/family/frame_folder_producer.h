#pragma once

#include "frame_folder.h"
#include "parser.h"
#include "producer.h"

namespace zelto::nimbulo {

// The feed step of a stack of one file per frame: no packets, the file of
// the frame under the cursor handed to the parser. A track of anything but
// one folder clip has none.
template <class Track, class PacketBuffer>
class FrameFolderProducerCore : public PcapProducerBase {
public:
    explicit FrameFolderProducerCore(QObject* parent = nullptr)
        : PcapProducerBase(parent), track_(new Track(this)), packets_(new PacketBuffer(this))
    {
    }

    Track* track() const { return track_.data(); }
    PacketBuffer* packetBuffer() const { return packets_.data(); }

    void operator()() override
    {
        PcapParserBase* next = parser();
        if (!next)
            return;
        const QList<ClipBuffer*> clips = track_->clips();
        auto* clip = clips.size() == 1 ? qobject_cast<FrameFolderClip*>(clips.front()) : nullptr;
        next->setFramePath(clip ? clip->findFramePath(timeCursorToggle()->timeCursor()) : QString());
    }

private:
    QSharedPointer<Track> track_;
    QSharedPointer<PacketBuffer> packets_;
};

} // namespace zelto::nimbulo
