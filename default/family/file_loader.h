#pragma once

#include "../default_export.h"
#include "file_clip.h"
#include "frame_folder.h"
#include "frame_render_buffer.h"
#include "model_traits.h"
#include "track.h"

#include <Core/functor.h>
#include <Core/source.h>
#include <zelto/embedded_reply.h>
#include <zelto/pcap_loader.h>

#include <QDebug>
#include <QFileInfo>

#include <QSharedPointer>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <type_traits>
#include <vector>

namespace zelto::nimbulo {

// The role of a stack's file loader that does not depend on the model: the
// source it took over and the frame render buffer it reports to.
class NIMBULO_DEFAULT_EXPORT PcapFileLoaderBase : public Functor {
    Q_OBJECT

public:
    explicit PcapFileLoaderBase(QObject* parent = nullptr);
    ~PcapFileLoaderBase() override;

    // Takes the caller's source over: swaps the pointers and becomes the
    // source's Qt parent, by which the program sees that it was accepted.
    virtual void swapFileSource(QSharedPointer<FileSource>& source);
    QSharedPointer<FileSource>& fileSource() { return source_; }

    void setFrameRenderBuffer(PcapFrameRenderBufferBase* buffer) { frameRenderBuffer_ = buffer; }
    // The node that owns the frame render buffer: shared, so the buffer the
    // scan reports to outlives it even when the stack goes.
    void setFrameRenderBufferOwner(QSharedPointer<Functor> owner) { frameRenderBufferOwner_ = std::move(owner); }
    PcapFrameRenderBufferBase* frameRenderBuffer() const { return frameRenderBuffer_; }

    virtual PcapFileBufferBase* fileClip() const = 0;

    // The scan stays at most this far ahead of playback while playing.
    static constexpr std::uint64_t kLookAhead = 1ull << 30;
    // Packets profiled between two hand-overs to the clip (a tenth of a
    // second of a busy sensor).
    static constexpr std::size_t kProfileChunk = 256;

signals:
    void onPcapSourceSet();

protected:
    QSharedPointer<Functor> frameRenderBufferOwner_;
    PcapFrameRenderBufferBase* frameRenderBuffer_ = nullptr;
    QSharedPointer<FileSource> source_;
};

// The file loader of one model: one pass over its source. A capture: every
// packet the model's check accepts profiled into the clip. A folder (a
// model whose Input is FilePerFrame, over a FrameFolderClip): its frame
// files (Traits::kFrameSuffix) listed into the clip.
template <class Traits, class FileBuffer>
class PcapFileLoaderCore : public PcapFileLoaderBase {
    static constexpr bool kFolder = std::is_same_v<typename Traits::Input, FilePerFrame>;
    static_assert(!kFolder || std::is_base_of_v<FrameFolderClip, FileBuffer>, "a folder's clip is a FrameFolderClip");

public:
    explicit PcapFileLoaderCore(QObject* parent = nullptr)
        : PcapFileLoaderBase(parent), clip_(new FileBuffer(this))
    {
    }

    FileBuffer* clip() const { return clip_.data(); }
    PcapFileBufferBase* fileClip() const override
    {
        if constexpr (kFolder)
            return nullptr;
        else
            return clip_.data();
    }

    void operator()() override
    {
        if (!source_)
            return;
        if constexpr (kFolder)
            scanFolder();
        else
            scanCapture();
    }

private:
    // A missing folder leaves the clip untouched and still running.
    void scanFolder()
    {
        qDebug() << "fileloder " << source_->path;
        if (!QFileInfo(source_->path).isDir()) {
            qDebug() << "Folder does not exist!";
            return;
        }
        clip_->setSource(source_.data());
        clip_->addFrames(listFrameFiles(source_->path, QString::fromLatin1(Traits::kFrameSuffix),
                                        clip_->frameCount() + 1));
        source_->running.store(false);
        emit clip_->changed();
    }

    void scanCapture()
    {
        PcapLoader scan;
        const std::string path = source_->path.toLocal8Bit().toStdString();
        scan.load(path);
        clip_->setPcapPath(path);
        if (Traits::kNamesFile && frameRenderBuffer_)
            frameRenderBuffer_->setFileName(source_->path.split(QLatin1Char('/')).last());

        FileDetector<Traits> detector;
        ScanState<Traits> scanState{};
        // Called in the loop, not through the reader's callback: one call
        // through a std::function a record was a good part of the scan.
        const auto accept = [&](const std::uint8_t* data, std::uint32_t length) {
            // A datagram the model's record cannot carry whole is never played.
            if (!Traits::Packet::fits(length))
                return 3;
            const int checked = Traits::checkedTime(data, length, scanState);
            if (checked != 0)
                return checked;
            return detectorTakes(detector, data, length, frameRenderBuffer_) ? 0 : 2;
        };

        // The sensor's calibration reply a capture may carry: the first one,
        // gathered by its length, goes to the render buffer once.
        if constexpr (Traits::kEmbeddedReplyCommand >= 0) {
            scan.tcp_callback([this, &scan, reply = EmbeddedReply(std::uint8_t(Traits::kEmbeddedReplyCommand))](
                                  const std::uint8_t* data, std::uint32_t length) mutable {
                if (reply.feed(data, length, EmbeddedReply::flowOf(scan.tcpSourcePort(), scan.tcpDestinationPort()),
                               scan.tcpSequence())) {
                    qDebug() << "tcp_data_size: " << reply.expected();
                    if (frameRenderBuffer_) {
                        std::vector<char> bytes(reply.payload().begin(), reply.payload().end());
                        frameRenderBuffer_->importCorrectionsData(bytes.data(), bytes.size());
                    }
                }
                return 2;
            });
        }

        // Entries reach the clip in chunks: one lock per chunk, not per packet.
        constexpr bool fielded = RolesOf<Traits>::kMirrorFields;
        std::array<PcapFileBufferBase::Profile, kProfileChunk> chunk;
        std::array<int, kProfileChunk> fields;
        std::size_t chunked = 0;
        const auto flush = [&] {
            if constexpr (fielded)
                clip_->addPacketProfiles(chunk.data(), fields.data(), chunked);
            else
                clip_->addPacketProfiles(chunk.data(), chunked);
            chunked = 0;
        };
        int r = 0;
        // How far playback got is asked under the clip's lock, which the
        // player takes too: once a chunk, not once a packet (a chunk is a
        // few hundred kilobytes of the look-ahead's gigabyte).
        std::size_t sinceAsked = kProfileChunk;
        do {
            const std::uint64_t offset = scan.fpos();
            if (++sinceAsked >= kProfileChunk) {
                sinceAsked = 0;
                const bool playing = source_->playing && source_->playing->load();
                if (playing && clip_->playbackPosition() < std::max(offset, kLookAhead) - kLookAhead) {
                    flush();
                    QThread::msleep(300);
                    sinceAsked = kProfileChunk;
                    continue;
                }
            }
            const std::uint8_t* payload = nullptr;
            std::uint32_t length = 0;
            r = scan.nextUdp(payload, length);
            if (r == 0)
                r = accept(payload, length);
            if (r == 0) {
                if constexpr (fielded)
                    fields[chunked] = detector.field();
                chunk[chunked++] = {scanTime(scanState), detector.frame(), offset};
                if (chunked == chunk.size())
                    flush();
            }
        } while (source_->running.load() && r >= 0);
        flush();

        if (auto* track = qobject_cast<PcapTrackBufferBase*>(clip_->track()))
            track->setPort(scan.distinationPort());
        source_->running.store(false);
        emit clip_->changed();
    }

    QSharedPointer<FileBuffer> clip_;
};

} // namespace zelto::nimbulo
