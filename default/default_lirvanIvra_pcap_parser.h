#pragma once

#include "default_export.h"
#include "default_lirvanIvra_pcap_producer.h"
#include "family/coordinate_transform.h"
#include "family/parser_core.h"
#include "lirvanIvra_calibration.h"
#include "lirvanIvra_traits.h"

#include <QUrl>

#include <algorithm>
#include <atomic>
#include <memory>

class QTextStream;

namespace zelto::nimbulo {

// The frame store of the LirvanIvra stack: its panel, the array's
// calibration files and the default calibration of each packet form.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapFrameRenderBuffer
    : public PcapFrameRenderBufferCore<LirvanIvraTraits> {
    Q_OBJECT
    Q_PROPERTY(int subVersion READ subVersion WRITE setSubVersion NOTIFY subVersionChanged)
    Q_PROPERTY(QAbstractTableModel* columnModel READ columnModel NOTIFY columnModelChanged)
    Q_PROPERTY(QByteArray backgroundLight READ backgroundLight NOTIFY backgroundLightChanged)
    Q_PROPERTY(int backgroundLightColumns READ backgroundLightColumns NOTIFY backgroundLightChanged)

public:
    static constexpr std::size_t kImageCells = std::size_t(LirvanIvra::kRows) * LirvanIvra::kColumns;

    explicit DefaultLirvanIvraPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanIvra.qml"); }
    QString status() override;

    // The array's shape from the batch's: the channels and columns its
    // headers announce, and rows of a column's channels or at least a
    // block's pixels.
    unsigned channelCount() const { return batchShape().lasers; }
    unsigned columnCount() const { return batchShape().blocks; }
    int pointsPerPacket() override
    {
        const BatchShape s = batchShape();
        return int(std::min(std::max(s.lasers, s.widest), LirvanIvra::kRows));
    }
    int laserCount() override { return pointsPerPacket(); }

    int subVersion() const { return subVersion_.load(std::memory_order_relaxed); }
    // Loads the default calibration of the packet form (1: the CSV, 2: the
    // binary file); the others keep the calibration.
    Q_INVOKABLE void setSubVersion(int subVersion);

    // Imports take a whole good file or leave the calibration as it was;
    // a "dat" path is the binary angle grid, any other the vector CSV.
    Q_INVOKABLE bool importCorrectionsFile(const QString& path);
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url) { return importCorrectionsFile(url.toLocalFile()); }
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path);
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url) { return exportCorrectionsFile(url.toLocalFile()); }
    // A sensor's reply, parsed on the calling thread (the retriever's) and
    // committed on this buffer's.
    bool importCorrectionsData(char* data, std::size_t length) override;

    IvraCounts counts() const;

    // The column table: displayed, column number, and the angles of the
    // column's first channel. Columns outside the array are ignored.
    QAbstractTableModel* columnModel();
    QAbstractTableModel* columnModel_ptr() const { return columnModel_; }
    Q_INVOKABLE void setColumnDisplayedFlag(int column, bool enabled, bool refresh = true);
    // After a run: the column table's rows follow the batch's columns.
    void updateColumnRows();

    // The coordinate transform every shown pixel is moved by; a failed
    // import keeps the one before.
    Q_INVOKABLE bool importCoordinateTransformFile(const QString& path);
    Q_INVOKABLE bool importCoordinateTransformFile(const QUrl& url)
    {
        return importCoordinateTransformFile(url.toLocalFile());
    }
    bool importCoordinateTransformFile(QTextStream& textStream);
    Q_INVOKABLE bool exportCoordinateTransformFile(const QString& path);
    Q_INVOKABLE bool exportCoordinateTransformFile(const QUrl& url)
    {
        return exportCoordinateTransformFile(url.toLocalFile());
    }
    QMatrix4x4 coordinateTransform() const { return transform_.matrix(); }
    const PointTransform& transform() const { return transform_; }

    // The background light of the array's channels x columns, scaled so
    // the brightest pixel gives 255, channel-major.
    QByteArray backgroundLight();
    // The width of a row of that image: the announced columns.
    int backgroundLightColumns() const { return int(columnCount()); }
    std::uint16_t backgroundAt(unsigned channel, unsigned column) const;

    // A shown pixel of a decode task: moved by the transform, its background
    // noted at (channel - 1) x columns + (column - 1) when the pixel lies
    // within the announced channels and columns; others are not noted.
    void placePoint(LirvanIvraPointInfo& p)
    {
        transform_.apply(p);
        const unsigned channels = channelCount(), columns = columnCount();
        if (p.channel >= 1 && p.channel <= channels && p.column >= 1 && p.column <= columns)
            background_[std::size_t(p.channel - 1) * columns + (p.column - 1)].store(p.background,
                                                                                   std::memory_order_relaxed);
    }

signals:
    void subVersionChanged();
    void columnModelChanged();
    void backgroundLightChanged();

private:
    // Takes an accepted update between parser runs.
    bool commit(IvraCalibrationUpdate update);

    std::atomic<int> subVersion_{0};
    QAbstractTableModel* columnModel_ = nullptr; // a child of this buffer
    PointTransform transform_;
    // Two tasks may note one pixel: which value stays is either's.
    std::unique_ptr<std::atomic<std::uint16_t>[]> background_;
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapParser
    : public PcapParserCore<LirvanIvraTraits, DefaultLirvanIvraPcapPacketBuffer, DefaultLirvanIvraPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapPacketBuffer* defaultLirvanIvraPcapPacketBuffer READ
                   defaultLirvanIvraPcapPacketBuffer WRITE setDefaultLirvanIvraPcapPacketBuffer NOTIFY
                       onDefaultLirvanIvraPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapFrameRenderBuffer* defaultLirvanIvraPcapFrameBuffer READ
                   defaultLirvanIvraPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanIvraPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanIvraPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanIvraPcapPacketBuffer* defaultLirvanIvraPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanIvraPcapPacketBuffer(DefaultLirvanIvraPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanIvraPcapFrameRenderBuffer* defaultLirvanIvraPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanIvraPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
