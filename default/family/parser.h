#pragma once

#include "../default_export.h"

#include <Core/functor.h>

#include <QString>

#include <atomic>

namespace zelto::nimbulo {

class PcapFrameRenderBufferBase;

// What the producer needs of the parser that follows it: the skip flag and
// the frame render buffer.
class NIMBULO_DEFAULT_EXPORT PcapParserBase : public Functor {
    Q_OBJECT

public:
    explicit PcapParserBase(QObject* parent = nullptr);

    virtual PcapFrameRenderBufferBase* frameRenderBufferBase() = 0;

    // Set by the producer when its step hands over nothing new; the next
    // run only clears it.
    void setSkip(bool skip) { skip_.store(skip, std::memory_order_relaxed); }
    bool takeSkip() { return skip_.exchange(false, std::memory_order_relaxed); }
    bool skip() const { return skip_.load(std::memory_order_relaxed); }

    // The file of the frame under the cursor, for a parser that reads one
    // file per frame (empty: none); the producer sets it before the run,
    // on the same thread.
    virtual void setFramePath(const QString&) {}

public slots:
    // Selecting the track in the timeline selects the frame render buffer.
    void setControlSelected(bool selected);

private:
    std::atomic<bool> skip_{false};
};

} // namespace zelto::nimbulo
