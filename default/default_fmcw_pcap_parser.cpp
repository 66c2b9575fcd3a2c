/*
 * Holds the calibration, filters and display switches of FMCW frames and applies them to the
 * points. Files are parsed into a copy of the calibration and committed on the owner's thread, so
 * a bad file changes nothing. Most setters store a value and emit renderStateChanged. Values that
 * must change together are written under frameMutex(), which is released before signals go out.
 * passesLimits() judges one point by itself, while hideIsolatedPoints() needs a whole frame of
 * drawn points. Monitor rows for the two boards are filled separately from the status data.
 */
#include "default_fmcw_pcap_parser.h"

#include "data_paths.h"
#include "family/calibration_file.h"
#include "family/monitor_rows.h"
#include "family/pcap_line.h"
#include "fmcw_calibration.h"

#include <QFile>
#include <QTextStream>

#include <QDebug>
#include <QVariantList>

#include <cmath>
#include <iostream>
#include <mutex>

namespace zelto::nimbulo {

DefaultFMCWPcapFrameRenderBuffer::DefaultFMCWPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent)
{
    setColorMode(14);
    setColorModeSplitWindow(6);
    status_.minusActualVelocity = true;
    status_.velocityMode = true;
    // A missing or bad default file leaves the built-in tables.
    QFile file(defaultCorrectionsPath());
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        // Reads into a copy, so a file that fails halfway does not leave a mix of old and new
        // tables.
        FMCWCorrections copy = calibration;
        try {
            readFmcwCorrections(in, copy);
            calibration = copy;
        } catch (const std::exception&) {
        }
    }
}

namespace {

const QVector<MonitorInfo>& upBoardInfoList()
{
    // Built at the first call and kept, so the returned reference stays valid.
    static const QVector<MonitorInfo> list = withCelsiusSign({
        {0, 'f', QStringLiteral("TEMP_MON_RB_T(0.1%1)"), 0},
        {1, 'f', QStringLiteral("TEMP_MON_SB_T(0.1%1)"), 0},
        {2, 'f', QStringLiteral("TEMP_MON_POWER_T(0.1%1)"), 0},
        {3, 'f', QStringLiteral("TEMP_MON_FPGA_T(0.1%1)"), 0},
        {4, 'f', QStringLiteral("TEMP_MON_ADC_T(0.1%1)"), 0},
        {5, 'f', QStringLiteral("TEMP_MON_FPGA_H(0.1%1)"), 0},
        {6, 'f', QStringLiteral("TEMP_MON_POWER_H(0.1%1)"), 0},
        {7, 'f', QStringLiteral("TEMP_MON_LASER_1_H(0.1%1)"), 0},
        {8, 'f', QStringLiteral("TEMP_MON_LASER_2_H(0.1%1)"), 0},
        {9, 'f', QStringLiteral("TEMP_MON_LASER_3_H(0.1%1)"), 0},
        {10, 'f', QStringLiteral("TEMP_MON_PUMP_H(0.1%1)"), 0},
        {11, 'f', QStringLiteral("TEMP_MON_PUMPDRIVER_H(0.1%1)"), 0},
        {12, 'f', QStringLiteral("OUTPUT_POWER_MON"), 0},
        {13, 'f', QStringLiteral("TEMP_MON_SB(0.1%1)"), 0},
    });
    return list;
}

const QVector<MonitorInfo>& downBoardInfoList()
{
    static const QVector<MonitorInfo> list = withCelsiusSign({
        {0, 'f', QStringLiteral("cur_laser_set_1(1mA)"), 0},
        {1, 'f', QStringLiteral("temp_laser_set_1(0.1%1)"), 0},
        {2, 'f', QStringLiteral("cur_laser_set_2(1mA)"), 0},
        {3, 'f', QStringLiteral("temp_laser_set_2(0.1%1)"), 0},
        {4, 'f', QStringLiteral("cur_laser_set_3(1mA)"), 0},
        {5, 'f', QStringLiteral("temp_laser_set_3(0.1%1)"), 0},
        {6, 'f', QStringLiteral("cur_laser_set_4(1mA)"), 0},
        {7, 'f', QStringLiteral("temp_laser_set_4(0.1%1)"), 0},
        {8, 'f', QStringLiteral("temp_1stpump_set(1mA)"), 0},
        {9, 'f', QStringLiteral("temp_1stpump_set(0.1%1)"), 0},
        {10, 'f', QStringLiteral("cur_2ndpump_set(1mA)"), 0},
    });
    return list;
}

struct FmcwMonitorFormat {
    // Reads the 16 bits as a signed number: raw 65526 becomes -10, which under a label in steps of
    // 0.1 means -1.0. The value is not scaled here.
    QVariant value(const MonitorInfo&, std::uint16_t raw) const { return int(std::int16_t(raw)); }
    QString text(const MonitorInfo&, const QString& text) const { return text; }
};

} // namespace

// Writes the rows of the up board first; the result of that call is the row at which the down
// board continues. Both calls get the full capacity of the array.
int fillFmcwMonitorRows(const FMCWStatus& s, MonitorInfoDisplay* rows, int capacity)
{
    const int up = fillMonitorRows(s.up, upBoardInfoList(), rows, 0, capacity, FmcwMonitorFormat{});
    return fillMonitorRows(s.down, downBoardInfoList(), rows, up, capacity, FmcwMonitorFormat{});
}

QString DefaultFMCWPcapFrameRenderBuffer::defaultCorrectionsPath()
{
    return dataFolder() + QStringLiteral("/csv/default_FMCW.csv");
}

namespace {

// A text file read through `read`, its failure reported; `place` takes the
// good result into the calibration on the store's thread under the frame
// lock. A good corrections file is redrawn at once, a parameters file at the
// next run.
template <class Read, class Place>
bool importFmcwFile(DefaultFMCWPcapFrameRenderBuffer& frb, const QString& path, Read&& read, Place place,
                    bool redraw)
{
    return reportedCall([&] {
        QFile file(path);
        // Thrown inside reportedCall(), so a file that cannot be opened is reported the same way
        // as one that cannot be parsed.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw std::invalid_argument(kOpenFileError);
        QTextStream in(&file);
        // Starts from the current calibration, so the reader needs to fill only its own tables.
        // Shared ownership keeps the result alive until the commit has run.
        auto copy = std::make_shared<FMCWCorrections>(frb.calibration);
        read(in, *copy);
        commitOnOwnerThread(&frb, commitLineCorrections(frb, std::shared_ptr<const FMCWCorrections>(std::move(copy)),
                                                        place, redraw));
        return true;
    });
}

// Success stores an empty text, which clears the failure left by an earlier call.
bool reportedWrite(bool written)
{
    if (!written)
        std::cerr << kOpenFileError << std::endl;
    setLastReportedFailure(written ? QString() : QString::fromLatin1(kOpenFileError));
    return written;
}

} // namespace

// Takes only the two angle tables from the parsed copy, so other calibration values changed
// between reading and committing are kept.
bool DefaultFMCWPcapFrameRenderBuffer::importCorrectionsFile(const QString& path)
{
    return importFmcwFile(
        *this, path, readFmcwCorrections,
        [](FMCWCorrections& to, const FMCWCorrections& c) {
            to.elevation = c.elevation;
            to.azimuth = c.azimuth;
        },
        true);
}

bool DefaultFMCWPcapFrameRenderBuffer::exportCorrectionsFile(const QString& path)
{
    return reportedWrite(writeFmcwCorrections(path, calibration));
}

bool DefaultFMCWPcapFrameRenderBuffer::importCalibParasFile(const QString& path)
{
    // The next run decodes with the new table.
    return importFmcwFile(
        *this, path, readFmcwCalibParas,
        [](FMCWCorrections& to, const FMCWCorrections& c) {
            // The angles are copied first, so calMatrix() works with the new ones.
            to.slowAngles = c.slowAngles;
            to.calMatrix();
        },
        false);
}

bool DefaultFMCWPcapFrameRenderBuffer::exportCalibParasFile(const QString& path)
{
    return reportedWrite(writeFmcwCalibParas(path, calibration));
}

// Accepts exactly six numbers. All are converted before the lock is taken, so a bad entry changes
// nothing, and a refusal by setFmcwSubLidarParas() ends the call without a log line.
void DefaultFMCWPcapFrameRenderBuffer::setSubLidarParas(int id, const QVariant& parameters)
{
    const QVariantList list = parameters.toList();
    if (list.size() != 6)
        return;
    float values[6];
    for (int j = 0; j < 6; ++j) {
        bool ok = false;
        values[j] = list[j].toFloat(&ok);
        if (!ok)
            return;
    }
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        if (!setFmcwSubLidarParas(calibration, id, values))
            return;
    }
    std::cout << "Sub Lidar ID: " << id << ", Parameters: ";
    for (float v : values)
        std::cout << v << '\t';
    std::cout << std::endl;
}

QString DefaultFMCWPcapFrameRenderBuffer::status() { return statusOn() ? QStringLiteral("\t") : QString(); }

void DefaultFMCWPcapFrameRenderBuffer::setPointFilterEnabled(bool on)
{
    pointFilter_ = on;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setSublidarFilterEnabled(bool on)
{
    sublidarFilter_ = on;
    emit renderStateChanged();
}

// Mirrors the eight channel entries: 0 with 7, 1 with 6, 2 with 5, 3 with 4. Swapping twice
// restores the old order, so it is done only when the flag really changes; repeating the same
// value would otherwise undo it.
void DefaultFMCWPcapFrameRenderBuffer::setLaserIdReverse(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        if (on != status_.laserIdReverse)
            for (std::size_t i = 0; i < 4; ++i) {
                std::swap(calibration.elevation[i], calibration.elevation[7 - i]);
                std::swap(calibration.azimuth[i], calibration.azimuth[7 - i]);
                std::swap(calibration.enabled[i], calibration.enabled[7 - i]);
            }
        status_.laserIdReverse = on;
    }
    qDebug() << "laserIdReverse" << on;
    // Emitted after the lock is released: frameMutex() is not recursive, and a directly connected
    // handler that calls currentFOV() would block on it.
    emit laserIdReverseChanged();
    emit channelModelChanged();
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setMinusActualVelocity(bool on)
{
    status_.minusActualVelocity = on;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setvelocityMode(bool on)
{
    status_.velocityMode = on;
    emit renderStateChanged();
}

// The list holds the minimum and maximum distance, the maximum speed, the isolated and neighbour
// speeds, then three azimuth windows as low and high pairs. For s = 2 the pair is at 9 and 10, the
// end of the list.
void DefaultFMCWPcapFrameRenderBuffer::setFilter(const QVariant& fLimits)
{
    const QVariantList list = fLimits.toList();
    // Anything but the whole list leaves the filter as it was.
    if (list.size() != 11)
        return;
    float v[11];
    for (int k = 0; k < 11; ++k) {
        bool ok = false;
        v[k] = list[k].toFloat(&ok);
        // NaN is refused because each comparison with it is false, which would silently switch
        // that limit off.
        if (!ok || !std::isfinite(v[k]))
            return;
    }
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        minDistance_ = v[0], maxDistance_ = v[1], maxSpeed_ = v[2], isolatedSpeed_ = v[3], neighbourSpeed_ = v[4];
        for (std::size_t s = 0; s < 3; ++s)
            windows_[s] = {v[5 + 2 * s], v[6 + 2 * s]};
    }
    qDebug().noquote() << v[0] << '\t' << v[1] << '\t' << v[2] << '\t' << v[3] << '\t' << v[4];
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setAlmostStillSpeed(float speed)
{
    status_.almostStillSpeed = speed;
    qDebug() << "setAlmostStillSpeed" << speed;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setAzimuthScale(const QVariant& scale)
{
    calibration.azimuthScale = scale.toFloat();
    qDebug() << "setAzimuthScale" << calibration.azimuthScale;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setCalibParameter(float value)
{
    calibration.calibParameter = value;
    qDebug() << value;
    emit renderStateChanged();
}

// Both ends of a range pass: with limits of 1 and 200, a point at 200 stays and one at 200.1 goes.
// The speed limit uses the shown velocity without its sign, while hideIsolatedPoints() works on
// the measured one.
bool DefaultFMCWPcapFrameRenderBuffer::passesLimits(const FMCWPointInfo& p) const
{
    if (pointFilter_ &&
        (minDistance_ > p.distance || p.distance > maxDistance_ || std::fabs(p.shownVelocity) > maxSpeed_))
        return false;
    if (sublidarFilter_) {
        // Sub-lidar 3 has no window: its points pass.
        const int s = fmcwSubLidar(p.angleId);
        if (s < 3 && (windows_[std::size_t(s)][0] > p.azimuth || p.azimuth > windows_[std::size_t(s)][1]))
            return false;
    }
    return true;
}

// A drawn point moving much faster than the platform whose neighbours on
// both sides along its channel are still is taken as noise. The channels
// are judged apart, each on a worker with a kept list of its own.
void DefaultFMCWPcapFrameRenderBuffer::hideIsolatedPoints()
{
    if (!pointFilter_)
        return;
    auto& vertices = vertexRing();
    auto& points = pointRing();
    // The loop below indexes whole rows, so rings that do not yet have the full layout are left
    // alone.
    if (vertices.size() < FMCWTraits::kRows || vertices.stride() != FMCWTraits::kRowPoints)
        return;
    // Copied before the parallel part, so all channels are judged by the same values.
    const float platform = status_.platformVelocity;
    const float isolated = isolatedSpeed_, neighbour = neighbourSpeed_;
    global_executor().parallel_for_each_index(0, std::size_t(FMCWTraits::kRows), 1, [&](std::size_t r) {
        PointXYZIJ* v = vertices.row_elements(vertices.row_of(r));
        FMCWPointInfo* p = points.row_elements(points.row_of(r));
        // Each channel gets its own stretch of kept_, kAngleIds long, so the workers need no lock.
        // kept_ must hold kRows times kAngleIds entries.
        int* kept = kept_.get() + r * FMCW::kAngleIds;
        int n = 0;
        // Packs the drawn points together, so a neighbour is the next drawn point and not the next
        // angle: with only 3, 7 and 12 drawn, 7 lies between 3 and 12.
        for (int a = 0; a < int(FMCW::kAngleIds); ++a)
            if (p[a].drawn)
                kept[n++] = a;
        const auto still = [&](int m) {
            const FMCWPointInfo& q = p[kept[m]];
            return q.distance > 0 && std::fabs(q.velocity - platform) < neighbour;
        };
        // Two neighbours are needed on either side, so the first two and last two kept points are
        // not judged. With five kept points only the middle one is, with fewer none.
        for (int l = 2; l < n - 2; ++l) {
            FMCWPointInfo& q = p[kept[l]];
            // One still neighbour on each side is enough. With platform 10, isolated 5 and
            // neighbour 1, a point at 18 is off by 8; if a point at 10.4 precedes it and one at
            // 9.7 follows, it is hidden.
            if (q.distance > 0 && std::fabs(q.velocity - platform) > isolated && (still(l - 2) || still(l - 1)) &&
                (still(l + 1) || still(l + 2)))
                FMCWTraits::Vertices::hide(v[kept[l]], q);
        }
    });
}

// Takes the first frame after a reset and ignores later ones until setCurrentFOV() clears the
// flag. An empty frame also counts as measured but leaves the ranges unset. The maximum is stored
// first, as currentFOV() expects, and no lock is taken here.
void DefaultFMCWPcapFrameRenderBuffer::noteFieldOfView(const FmcwFieldOfView& fov)
{
    if (fovMeasured_)
        return;
    if (!fov.empty()) {
        azimuthFov_ = {fov.azMax, fov.azMin};
        elevationFov_ = {fov.elMax, fov.elMin};
    }
    fovMeasured_ = true;
}

void DefaultFMCWPcapFrameRenderBuffer::setCurrentFOV()
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        fovMeasured_ = false;
        // Minimum before maximum on purpose: the span becomes -360 - 360 = -720, and a negative
        // span tells currentFOV() that nothing was measured.
        azimuthFov_ = {-360.0f, 360.0f};
        elevationFov_ = {-360.0f, 360.0f};
    }
    emit renderStateChanged();
}

// Returns the spans as text: a maximum of 60 and a minimum of -60 give "azi:120.00°". Without a
// measurement it returns an empty string and clears the flag, so that a later frame is measured.
QVariant DefaultFMCWPcapFrameRenderBuffer::currentFOV()
{
    std::lock_guard<std::mutex> lock(frameMutex());
    const float az = azimuthFov_[0] - azimuthFov_[1], el = elevationFov_[0] - elevationFov_[1];
    if (az < 0 || el < 0) {
        fovMeasured_ = false;
        return QString();
    }
    return QStringLiteral("azi:") + QStringLiteral("%1°").arg(double(az), 0, 'f', 2) + QStringLiteral(" ") +
           QStringLiteral("ele:") + QStringLiteral("%1°").arg(double(el), 0, 'f', 2);
}

} // namespace zelto::nimbulo
