#pragma once

// The point-cloud folder stack as the family sees it: a folder of PLY files,
// one frame each, read into a grid of LirvanEvro point records that every
// frame empties first.

#include "family/frame_folder_producer.h"
#include "family/lirvan_head.h"
#include "family/model_traits.h"
#include "lirvanEvro_traits.h"

#include <zelto/lirvan_evro.h>
#include <zelto/ply.h>

#include <QDebug>
#include <QString>

#include <cmath>

namespace zelto::nimbulo {

class DefaultPcdFileLoader;
class DefaultPcdProducer;
class DefaultPcdParser;

// The channel table's angles and switches (never imported: the files
// carry their points), the PLY reader whose buffer serves every frame, and
// what the last frame's file did not give.
struct PcdCalibration {
    LirvanEvroChannelLayout corrections;
    ply::Reader reader;
    QString fault;
};

struct PcdStatus {};

struct PcdTraits : ModelTraitsDefaults {
    static constexpr const char* kLidarName = "Pcd";
    static constexpr const char* kCategoryName = "DefaultPcdCategory";
    static constexpr const char* kTrackName = "PLY";
    static constexpr const char* kFrameSuffix = "ply";
    using Input = FilePerFrame;
    using PointStore = ClearedGrid<>;
    using Roles = ModelRoles<>;

    using FileLoader = DefaultPcdFileLoader;
    using Producer = DefaultPcdProducer;
    using Parser = DefaultPcdParser;

    using Point = LirvanEvroPointInfo;
    using Calibration = PcdCalibration;
    using Status = PcdStatus;

    static constexpr std::uint64_t kRows = 4000;
    static constexpr std::uint64_t kRowPoints = 256;
    static constexpr std::uint64_t kCells = kRows * kRowPoints;
    static constexpr std::uint64_t kPacketBatch = 1;

    static bool isPoint(const Point& p) { return p.channel != 0; }

    // The file's vertices in order as point records: the angles and the
    // distance derived from x, y and z, the channel counting 1 to 32. A
    // vertex that is not finite keeps its place and draws nothing. What a
    // file cannot give (unreadable, cut short, more vertices than the grid)
    // is kept in the calibration's fault and logged.
    template <class Sink>
    static bool readFrame(const QString& path, Calibration& c, Sink&& sink)
    {
        constexpr double kDegrees = 180.0 / 3.141592653589793;
        c.fault.clear();
        ply::Reader& reader = c.reader;
        if (!reader.open(path.toLocal8Bit().toStdString())) {
            c.fault = QString::fromStdString(reader.fault());
            qWarning().noquote() << "ply:" << path << c.fault;
            return false;
        }
        ply::Vertex block[1024];
        std::uint64_t i = 0;
        for (std::size_t n; i < kCells && (n = reader.read(block, std::size_t(std::min<std::uint64_t>(
                                                                         std::size(block), kCells - i)))) > 0;) {
            for (std::size_t k = 0; k < n; ++k, ++i) {
                const ply::Vertex& v = block[k];
                Point p{};
                if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) {
                    p.channel = std::uint16_t(i % 32 + 1);
                    p.x = v.x;
                    p.y = v.y;
                    p.z = v.z;
                    const float plane = std::sqrt(v.x * v.x + v.y * v.y);
                    p.distance = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                    p.azimuthCalib = float(double(std::atan2(v.x, v.y)) * kDegrees);
                    p.elevation = float(double(std::atan2(v.z, plane)) * kDegrees);
                    // The colours and the table take 0 to 255.
                    p.intensity = std::min<std::uint16_t>(v.intensity, 255);
                }
                sink(i, p);
            }
        }
        if (!reader.fault().empty())
            c.fault = QString::fromStdString(reader.fault());
        else if (reader.vertexCount() > kCells)
            c.fault = QStringLiteral("holds %1 vertices; the first %2 are shown")
                          .arg(reader.vertexCount())
                          .arg(kCells);
        if (!c.fault.isEmpty())
            qWarning().noquote() << "ply:" << path << c.fault;
        return true;
    }

    // Views
    static QStringList colorModeTitles()
    {
        return {"channel", "timestamp", "azimuth", "azimuthCalib", "elevation",
                "intensity", "distance", "x", "y", "z"};
    }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows)
    {
        return headPointColumns(points, rows, {2, 3, 3});
    }
    static constexpr int kChannelRows = 64;
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        return LirvanHeadTraits::channelCell(c, row, column);
    }
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        return LirvanHeadTraits::setChannelEnabled(c, channel, on);
    }
    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }
};

} // namespace zelto::nimbulo
