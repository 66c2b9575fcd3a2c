#pragma once
// What the spinning Lirvan heads share beyond the family: a general status
// (motor speed, return mode, echo filter) that paces the frames, and a
// calibration of per-channel corrections and firing times kept in the
// shared CSV files under the model's default names.

#include "calibration_file.h"
#include "calibrated_frame_render_buffer.h"
#include "channel_calibration.h"
#include "../filter_model.h"
#include "frame_render_buffer_core.h"
#include "model_traits.h"
#include "point_columns.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace zelto::nimbulo {

// The traits such a head shares: the run's hooks of a general status (the
// return mode to the echo model, the frame period from the motor speed, at
// least 100 rpm, and the echo filter the decoder applies), the channel list
// of its corrections and its PCD point.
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

    // The channel list: enabled, channel number, elevation, azimuth offset.
    static constexpr int kChannelRows = 64;
    template <class Calibration>
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= LirvanEvroCorrections::kChannels)
            return {};
        switch (column) {
        case 0: return bool(c.corrections.enabled[std::size_t(row)]);
        case 1: return row + 1;
        case 2: return c.corrections.elevation[std::size_t(row)];
        case 3: return c.corrections.azimuth[std::size_t(row)];
        default: return {};
        }
    }
    template <class Calibration>
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= LirvanEvroCorrections::kChannels)
            return false;
        c.corrections.enabled[std::size_t(channel)] = on;
        return true;
    }

    template <class Point>
    static PcdPoint pcdPoint(const Point& p)
    {
        return {p.x, p.y, p.z, p.intensity};
    }

    // The calibration files: the defaults read at construction under the
    // model's name, rewritten by each corrections import, and what a file
    // must hold.
    static QString defaultCorrectionsFile(const char* lidarName) { return defaultCorrectionsPath(lidarName); }
    static QString defaultFiretimesFile(const char* lidarName) { return defaultFiretimesPath(lidarName); }
    static constexpr bool kImportRewritesDefault = true;
    // The counts a buffer starts with, before any packet: the default files
    // are checked against them.
    static constexpr std::uint8_t kInitialLasers = 128;
    static constexpr std::uint8_t kInitialBlocks = 2;
    static ChannelFileRules channelFileRules(int /*lasers*/) { return {}; }
    // After new elevations: what the decoder derives from them.
    template <class Corrections>
    static void afterCorrections(Corrections&)
    {
    }
};

// The point filter's view of a head's point record: the calibrated angles,
// distance and coordinates, then the intensity and one more field.
template <class P, auto Second>
struct HeadFilterPointTraits {
    static constexpr int kIntFields = 2;
    static std::array<float, 6> floats(const P& p) { return {p.azimuthCalib, p.elevation, p.distance, p.x, p.y, p.z}; }
    static std::array<std::int32_t, kIntFields> ints(const P& p) { return {p.intensity, p.*Second}; }
};

// Decimals of the point table's angles, distances and coordinates.
struct HeadColumnDecimals {
    int angle, distance, coordinate;
};

// The ten point-table columns of a head's point records (a table row r
// shows the record at flat slot rows[r]; both arrays outlive the columns).
template <class Points>
QVector<ColumnAttribute> headPointColumns(Points points, const int* rows, HeadColumnDecimals d)
{
    using P = std::decay_t<decltype(points[0])>;
    return {
        pointColumn(QStringLiteral("Ch"), points, rows, [](const P& p) { return p.channel; },
                    [](const P& p) { return int(p.channel); }),
        pointColumn(QStringLiteral("AziCorr(deg)"), points, rows, &P::azimuthCalib, d.angle),
        pointColumn(QStringLiteral("Dist(m)"), points, rows, &P::distance, d.distance),
        pointColumn(QStringLiteral("Rfl"), points, rows, [](const P& p) { return p.intensity; },
                    [](const P& p) { return int(p.intensity); }),
        pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, d.angle),
        pointColumn(QStringLiteral("Ele(deg)"), points, rows, &P::elevation, d.angle),
        pointColumn(QStringLiteral("t(us)"), points, rows, [](const P& p) { return p.timestamp; },
                    [](const P& p) { return uint(p.timestamp); }),
        pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, d.coordinate),
        pointColumn(QStringLiteral("y(m)"), points, rows, &P::y, d.coordinate),
        pointColumn(QStringLiteral("z(m)"), points, rows, &P::z, d.coordinate),
    };
}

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
        this->setLaserNum(Traits::kInitialLasers);
        this->setBlockNum(Traits::kInitialBlocks);
        this->importCorrectionsFile(Traits::defaultCorrectionsFile(Traits::kLidarName));
        this->importFiretimesFile(Traits::defaultFiretimesFile(Traits::kLidarName));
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
        return [this, table = parseChannelCorrections(in, Traits::channelFileRules(this->laserNum()))] {
            auto& corrections = this->calibration.corrections;
            corrections.elevation = table.elevation;
            corrections.azimuth = table.azimuth;
            Traits::afterCorrections(corrections);
            if constexpr (Traits::kImportRewritesDefault) {
                // The next start loads what was imported last.
                const QString path = Traits::defaultCorrectionsFile(Traits::kLidarName);
                QDir().mkpath(QFileInfo(path).absolutePath());
                if (!writeCorrections(path))
                    std::cerr << kOpenFileError << std::endl;
            }
            emit this->renderStateChanged();
            emit this->channelModelChanged();
        };
    }
    bool writeCorrections(const QString& path) override
    {
        const auto& c = this->calibration.corrections;
        return writeChannelCorrections(path, c.elevation, c.azimuth, this->laserNum());
    }
    Commit parseFiretimes(QTextStream& in) override
    {
        return [this, firetimes = parseChannelFiretimes(in, Traits::channelFileRules(this->laserNum()))] {
            this->calibration.firetimes.firetime = firetimes;
            emit this->renderStateChanged();
        };
    }
    bool writeFiretimes(const QString& path) override
    {
        return writeChannelFiretimes(path, this->calibration.firetimes.firetime, this->laserNum());
    }
};

} // namespace zelto::nimbulo
