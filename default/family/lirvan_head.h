#pragma once
// What the spinning Lirvan heads share beyond the family: a general status
// (motor speed, return mode, echo filter) that paces the frames, and a
// calibration of per-channel corrections and firing times kept in the
// shared CSV files under the model's default names.

#include "calibration_file.h"
#include "calibrated_frame_render_buffer.h"
#include "channel_calibration.h"
#include "frame_render_buffer_core.h"
#include "model_traits.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace zelto::nimbulo {

// The run's hooks of a head with a general status: the return mode to the
// echo model, the frame period from the motor speed (at least 100 rpm), and
// the echo filter the decoder applies.
struct LirvanHeadTraits : ModelTraitsDefaults {
    using FrameRenderBufferBase = PcapCalibratedFrameRenderBufferBase;

    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        frb.echo().setReturnModeInfo(frb.status_.returnMode);
        const double period = 60.0 / std::max<double>(frb.status_.motorSpeed, 100.0);
        frb.setFramePeriod(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(period)));
    }
    template <class Frb>
    static void beforeDecode(Frb& frb)
    {
        frb.status_.displayedEcho = std::uint8_t(std::clamp(frb.echo().echoDisplayMode(), 0, 255));
    }
};

// The frame store of such a head: the default corrections and firing times
// read at construction, imports that rewrite the default corrections, the
// firing-time switch and the rotation direction. The model adds its panel,
// status line and distance-correction switch.
template <class Traits>
class LirvanHeadFrameRenderBuffer : public PcapFrameRenderBufferCore<Traits> {
public:
    using Commit = PcapCalibratedFrameRenderBufferBase::Commit;

    explicit LirvanHeadFrameRenderBuffer(QObject* parent) : PcapFrameRenderBufferCore<Traits>(parent)
    {
        this->importCorrectionsFile(defaultCorrectionsPath(Traits::kLidarName));
        this->importFiretimesFile(defaultFiretimesPath(Traits::kLidarName));
    }
    // The retriever's thread calls this class's parsers: it stops first.
    ~LirvanHeadFrameRenderBuffer() override { this->stopRetriever(); }

    int laserCount() override { return int(this->laserNum()) * int(this->status_.returnsPerBlock); }

    void setDirection(bool increasing) override
    {
        PcapFrameRenderBufferBase::setDirection(increasing);
        this->calibration.firetimes.direction.store(increasing, std::memory_order_relaxed);
    }

    bool setFiretimeCorrectionState(bool on) override
    {
        this->calibration.firetimes.enabled = on;
        emit this->renderStateChanged();
        return this->calibration.firetimes.enabled;
    }

protected:
    Commit parseCorrections(QTextStream& in) override
    {
        return [this, table = parseChannelCorrections(in)] {
            this->calibration.corrections.elevation = table.elevation;
            this->calibration.corrections.azimuth = table.azimuth;
            // The next start loads what was imported last.
            const QString path = defaultCorrectionsPath(Traits::kLidarName);
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!writeCorrections(path))
                std::cerr << kOpenFileError << std::endl;
            emit this->renderStateChanged();
            emit this->channelModelChanged();
        };
    }
    bool writeCorrections(const QString& path) override
    {
        return writeChannelCorrections(path, this->calibration.corrections, this->laserNum());
    }
    Commit parseFiretimes(QTextStream& in) override
    {
        return [this, firetimes = parseChannelFiretimes(in)] {
            this->calibration.firetimes.firetime = firetimes;
            emit this->renderStateChanged();
        };
    }
    bool writeFiretimes(const QString& path) override
    {
        return writeChannelFiretimes(path, this->calibration.firetimes, this->laserNum());
    }
};

} // namespace zelto::nimbulo
