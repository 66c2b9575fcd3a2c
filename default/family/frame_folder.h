#pragma once

// A source that is not a capture: a folder of files, each one frame, whose
// name gives the frame's time ("12.5.ply" is the frame 12.5 s after the
// epoch). The file loader scans it into a FrameFolderClip; the stack's
// producer asks the clip for the file under the cursor.

#include "../default_export.h"

#include <Core/source.h>
#include <Core/track_buffer.h>

#include <QMutex>
#include <QString>
#include <QUrl>

#include <vector>

namespace zelto::nimbulo {

struct FrameFile {
    Time time{};
    int index = 0; // the file's number in scan order, from 1
    QString path;  // absolute
};

// The frame files of a folder in play order: files only, no hidden ones,
// sorted by name character by character (10.ply before 9.ply), those whose
// suffix is exactly `suffix`; the name without it read as seconds since the
// epoch (not a number: the epoch). Numbered on from `firstIndex`.
NIMBULO_DEFAULT_EXPORT std::vector<FrameFile> listFrameFiles(const QString& folder, const QString& suffix,
                                                             int firstIndex);

// The frames of one folder. The scan appends while the timeline may search:
// both take the clip's mutex, and the signal follows its release. Its Qt
// face is the capture clip's that a track body reads: the frame count and
// position, the frame under a time, the points export switch.
class NIMBULO_DEFAULT_EXPORT FrameFolderClip : public ClipBuffer {
    Q_OBJECT
    Q_PROPERTY(int frameCount READ frameCount NOTIFY changed)
    Q_PROPERTY(int frameID READ frameID NOTIFY frameIDChanged)

public:
    explicit FrameFolderClip(QObject* parent = nullptr);

    // The source whose running flag the clip reports (the loader's, which
    // outlives the clip's use by the scan and the searches).
    void setSource(Source* source) { source_ = source; }
    bool running() override;
    bool stopped() override;
    void setRunning(bool running) override;

    // Adds a scan's frames. The frames play in time order (files of one
    // time in scan order), whatever order their names sort in, and the
    // interval runs from the first frame's time to the last one's.
    void addFrames(const std::vector<FrameFile>& frames);
    // The time of the frame at a position (the epoch: none there).
    Time frameTime(int frame);

    // The position of the frame under t, or -1: a time between two frames'
    // finds the earlier, the last frame is found only at its own time, one
    // less while the scan still runs. A single frame is found at its time.
    int findFrameID(Time t);
    // That frame's file (empty: none); a hit sets frameID and emits
    // frameIDChanged, also when it did not change.
    QString findFramePath(Time t);

    // By seconds: a time without a frame reads as frame 0.
    Q_INVOKABLE int findFrameID(double seconds);
    // Hands the switch to the render buffer of the loader that owns the
    // clip (none: nothing).
    Q_INVOKABLE void setDetailExport(bool on, const QUrl& url = QUrl());

    int frameCount();
    int frameID();

signals:
    void frameIDChanged();

private:
    int search(Time t); // the mutex held
    mutable QMutex mutex_;
    std::vector<FrameFile> frames_;
    int frameID_ = 0;
    Source* source_ = nullptr;
};

} // namespace zelto::nimbulo

