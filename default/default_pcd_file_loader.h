/*
 * Binds the shared file loader core to a folder of point-cloud files in place of a capture. The
 * clip keeps the cut and time calls of a capture clip, so callers can use the same names on either
 * kind.
 */
#pragma once

#include "default_export.h"
#include "family/file_loader.h"
#include "family/frame_folder.h"
#include "pcd_traits.h"

#include <QUrl>

namespace zelto::nimbulo {

// The frames of one folder of PLY files.
class NIMBULO_DEFAULT_EXPORT DefaultPcdFileBuffer : public FrameFolderClip {
    Q_OBJECT
    Q_PROPERTY(int frameCount READ frameCount NOTIFY changed)
    Q_PROPERTY(int frameID READ frameID NOTIFY frameIDChanged)

public:
    explicit DefaultPcdFileBuffer(QObject* parent = nullptr) : FrameFolderClip(parent) {}

    // A folder of files is no capture to cut: nothing is written.
    Q_INVOKABLE bool cutPcap(const QUrl& url, const QString& from, const QString& to);
    // The frame-number form refuses in the same way as the text form above.
    Q_INVOKABLE bool cutPcap(const QUrl& url, int firstFrame, int lastFrame);
    // The start of the given frame in seconds since the epoch of the frame clock.
    Q_INVOKABLE double getFrameStartSeconds(int frame);
};

class NIMBULO_DEFAULT_EXPORT DefaultPcdFileLoader : public PcapFileLoaderCore<PcdTraits, DefaultPcdFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultPcdFileBuffer* defaultPcdBuffer READ defaultPcdBuffer)

public:
    Q_INVOKABLE explicit DefaultPcdFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
    virtual DefaultPcdFileBuffer* defaultPcdBuffer() const { return clip(); }

signals:
    // Declared here for listeners by name; the class itself has no emit of it.
    void onPcapSourceSet();
};

} // namespace zelto::nimbulo
