#pragma once
// A coordinate transform applied to every shown point, with its inverse
// for views that show a point where it was decoded. Kept as plain
// column-major arrays, so the per-point work is twelve multiply-adds.

#include "../default_export.h"

#include <QMatrix4x4>
#include <QString>

#include <algorithm>
#include <array>

class QTextStream;

namespace zelto::nimbulo {

// The transform file: one matrix row a line, four numbers apart by single
// spaces, at most four lines (rows it leaves out stay the identity's).
// Refuses what is not a number or not finite and a flat transform (the
// laser view undoes it), throwing std::invalid_argument with the text shown.
NIMBULO_DEFAULT_EXPORT QMatrix4x4 parsePointTransform(QTextStream& in);
// False when the file cannot be written.
NIMBULO_DEFAULT_EXPORT bool writePointTransform(const QString& path, const QMatrix4x4& m);

class PointTransform {
public:
    PointTransform() { set(QMatrix4x4()); }

    // A transform without an inverse is refused by the caller first.
    void set(const QMatrix4x4& m)
    {
        matrix_ = m;
        const QMatrix4x4 inverse = m.inverted();
        std::copy(m.constData(), m.constData() + 16, m_.begin());
        std::copy(inverse.constData(), inverse.constData() + 16, inv_.begin());
        identity_ = m.isIdentity();
    }
    const QMatrix4x4& matrix() const { return matrix_; }
    bool identity() const { return identity_; }

    template <class P>
    void place(P& p) const
    {
        if (!identity_)
            apply(m_, p);
    }
    template <class P>
    P untransformed(const P& p) const
    {
        if (identity_)
            return p;
        P q = p;
        apply(inv_, q);
        return q;
    }

private:
    template <class P>
    static void apply(const std::array<float, 16>& m, P& p)
    {
        const float x = p.x, y = p.y, z = p.z;
        p.x = m[0] * x + m[4] * y + m[8] * z + m[12];
        p.y = m[1] * x + m[5] * y + m[9] * z + m[13];
        p.z = m[2] * x + m[6] * y + m[10] * z + m[14];
    }

    QMatrix4x4 matrix_;
    std::array<float, 16> m_{};
    std::array<float, 16> inv_{};
    bool identity_ = true;
};

} // namespace zelto::nimbulo
