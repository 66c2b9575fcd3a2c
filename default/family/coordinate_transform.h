#pragma once
// The coordinate transform file: up to four lines, each a row of the 4 x 4
// matrix as four numbers separated by single spaces; rows a file leaves out
// keep the identity's. And the transform as the decode tasks apply it.

#include "../default_export.h"

#include <QMatrix4x4>
#include <QString>

#include <array>

class QTextStream;

namespace zelto::nimbulo {

// The whole file or nothing: throws std::invalid_argument carrying
// kInvalidInputFile for a short line, a part that is no finite number, a
// fifth line, or a line or file beyond the reader's bounds.
NIMBULO_DEFAULT_EXPORT QMatrix4x4 readCoordinateTransform(QTextStream& in);
// As readCoordinateTransform, and refuses a transform without an inverse:
// a view that shows points where they were decoded must undo it.
NIMBULO_DEFAULT_EXPORT QMatrix4x4 readInvertibleCoordinateTransform(QTextStream& in);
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

} // namespace zelto::nimbulo
