#pragma once
// The coordinate transform file: up to four lines, each a row of the 4 x 4
// matrix as four numbers separated by single spaces; rows a file leaves out
// keep the identity's. The transform as the decode tasks apply it, and the
// frame store's role around both: the file's invokables.

#include "../default_export.h"

#include <QMatrix4x4>
#include <QString>
#include <QUrl>

#include <array>

class QTextStream;

namespace zelto::nimbulo {

class PcapFrameRenderBufferBase;

// The whole file or nothing: throws std::invalid_argument carrying
// kInvalidInputFile for a short line, a part that is no finite number, a
// fifth line, or a line or file beyond the reader's bounds. Each space
// separates two parts, so two in a row leave an empty part, which is no
// number, unless `skipEmptyParts` lets a run of spaces separate as one.
NIMBULO_DEFAULT_EXPORT QMatrix4x4 readCoordinateTransform(QTextStream& in, bool skipEmptyParts = false);
// As readCoordinateTransform, and refuses a transform without an inverse:
// a view that shows points where they were decoded must undo it.
NIMBULO_DEFAULT_EXPORT QMatrix4x4 readInvertibleCoordinateTransform(QTextStream& in, bool skipEmptyParts = false);
// Four lines of six significant digits; the file is replaced only when all
// was written.
NIMBULO_DEFAULT_EXPORT bool writeCoordinateTransform(const QString& path, const QMatrix4x4& m);

// The matrix as plain floats, read by decode tasks while the GUI thread
// sets it between runs; undo() gives the decoded place back where the
// matrix can be inverted (else the point as it is).
class NIMBULO_DEFAULT_EXPORT PointTransform {
public:
    void set(const QMatrix4x4& m);
    const QMatrix4x4& matrix() const { return matrix_; }
    bool identity() const { return identity_; }

    template <class Point>
    void apply(Point& p) const
    {
        if (!identity_)
            move(forward_, p);
    }
    template <class Point>
    Point undo(Point p) const
    {
        if (!identity_ && invertible_)
            move(inverse_, p);
        return p;
    }

private:
    template <class Point>
    static void move(const std::array<float, 16>& m, Point& p)
    {
        const float x = p.x, y = p.y, z = p.z;
        p.x = m[0] * x + m[4] * y + m[8] * z + m[12];
        p.y = m[1] * x + m[5] * y + m[9] * z + m[13];
        p.z = m[2] * x + m[6] * y + m[10] * z + m[14];
    }

    QMatrix4x4 matrix_;
    std::array<float, 16> forward_{};
    std::array<float, 16> inverse_{};
    bool identity_ = true;
    bool invertible_ = true;
};

// What sets the stores' transform files apart: whether a matrix without an
// inverse is refused (a view that shows points where they were decoded
// undoes the transform), whether a good import asks for a run at once
// (else the next run applies it), and whether a run of spaces separates two
// numbers as one space does (else it leaves an empty part, refused).
struct CoordinateTransformPolicy {
    bool invertible = true;
    bool rerun = false;
    bool skipEmptyParts = false;
};

// The coordinate transform of a frame store: its file taken whole or not at
// all and committed on the store's thread, under its frame mutex, between
// two runs; its export; the matrix decode tasks apply. A store holds one and
// declares the file's invokables with NIMBULO_COORDINATE_TRANSFORM_FILE.
class NIMBULO_DEFAULT_EXPORT CoordinateTransformFile {
public:
    CoordinateTransformFile(PcapFrameRenderBufferBase& owner, CoordinateTransformPolicy policy)
        : owner_(owner), policy_(policy)
    {
    }

    // An unopenable file is refused without a message; a bad one is
    // refused with its reason on the error stream.
    bool importFile(const QString& path);
    bool importStream(QTextStream& in);
    bool exportFile(const QString& path) const;

    const PointTransform& transform() const { return transform_; }
    QMatrix4x4 matrix() const { return transform_.matrix(); }
    template <class Point>
    void apply(Point& p) const
    {
        transform_.apply(p);
    }
    template <class Point>
    Point undo(const Point& p) const
    {
        return transform_.undo(p);
    }

private:
    PcapFrameRenderBufferBase& owner_;
    const CoordinateTransformPolicy policy_;
    PointTransform transform_;
};

// The transform file's invokables of a store over its CoordinateTransformFile
// `role` (moc reads them here, so every store has the same ones).
#define NIMBULO_COORDINATE_TRANSFORM_FILE(role)                                                                       \
    Q_INVOKABLE bool importCoordinateTransformFile(const QString& path) { return role.importFile(path); }            \
    Q_INVOKABLE bool importCoordinateTransformFile(const QUrl& url) { return role.importFile(url.toLocalFile()); }   \
    bool importCoordinateTransformFile(QTextStream& textStream) { return role.importStream(textStream); }            \
    Q_INVOKABLE bool exportCoordinateTransformFile(const QString& path) { return role.exportFile(path); }            \
    Q_INVOKABLE bool exportCoordinateTransformFile(const QUrl& url) { return role.exportFile(url.toLocalFile()); }   \
    QMatrix4x4 coordinateTransform() const { return role.matrix(); }                                                 \
    const PointTransform& transform() const { return role.transform(); }

} // namespace zelto::nimbulo
