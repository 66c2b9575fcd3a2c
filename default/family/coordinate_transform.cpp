/*
 * Matrices are read and written as text, and PointTransform prepares them for use on points.
 * Reading fills a local identity matrix row by row and returns it only if no line was refused, so
 * an exception leaves the caller's matrix alone. PointTransform::set then derives the inverse and
 * both flags that apply and undo test.
 */
#include "coordinate_transform.h"

#include "calibration_file.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zelto::nimbulo {

namespace {

// The float a written number stands for: the largest float written to nine
// digits reads a little above it, and is still that float.
float nearestFloat(double d)
{
    // The largest float is 2^128 - 2^104, and this is the midpoint between it and 2^128. Written
    // to nine digits that float reads as 3.40282347e38, slightly above it but below the midpoint,
    // so it is clamped back; from the midpoint on the result is infinity, which the reader
    // refuses.
    static const double kRoundsToMax = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (!std::isfinite(d) || std::fabs(d) >= kRoundsToMax)
        return std::numeric_limits<float>::infinity();
    if (std::fabs(d) >= double(std::numeric_limits<float>::max()))
        return std::copysign(std::numeric_limits<float>::max(), float(d > 0 ? 1 : -1));
    return float(d);
}

} // namespace

QMatrix4x4 readCoordinateTransform(QTextStream& in, bool skipEmptyParts)
{
    QMatrix4x4 m; // identity
    int lines = 0, row = 0;
    QString line;
    while (!in.atEnd()) {
        if (!readCsvLine(in, line, lines) || row == 4)
            throw std::invalid_argument(kInvalidInputFile);
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        const QStringList parts =
            line.split(QLatin1Char(' '), skipEmptyParts ? Qt::SkipEmptyParts : Qt::KeepEmptyParts);
        // Parts after the fourth are ignored. By default "1  0 0 5" splits into five parts, and
        // the empty second one fails as a number.
        if (parts.size() < 4)
            throw std::invalid_argument(kInvalidInputFile);
        for (int k = 0; k < 4; ++k) {
            bool ok = false;
            const float v = nearestFloat(parts[k].toDouble(&ok));
            if (!ok || !std::isfinite(v))
                throw std::invalid_argument(kInvalidInputFile);
            m(row, k) = v;
        }
        ++row;
    }
    return m;
}

QMatrix4x4 readInvertibleCoordinateTransform(QTextStream& in, bool skipEmptyParts)
{
    const QMatrix4x4 m = readCoordinateTransform(in, skipEmptyParts);
    bool invertible = false;
    // Only the flag matters here; the computed inverse is dropped and PointTransform::set computes
    // it again.
    m.inverted(&invertible);
    if (!invertible)
        throw std::invalid_argument(kInvalidInputFile);
    return m;
}

bool writeCoordinateTransform(const QString& path, const QMatrix4x4& m)
{
    return writeTextFileWhole(path, [&](QTextStream& out) {
        // Nine significant digits give every float back exactly: the file
        // reads back as the matrix applied, and one with an inverse keeps it.
        out.setRealNumberNotation(QTextStream::SmartNotation);
        out.setRealNumberPrecision(9);
        for (int r = 0; r < 4; ++r)
            out << m(r, 0) << ' ' << m(r, 1) << ' ' << m(r, 2) << ' ' << m(r, 3) << '\n';
    });
}

void PointTransform::set(const QMatrix4x4& m)
{
    matrix_ = m;
    identity_ = m.isIdentity();
    // constData is column-major, so a row's fourth number lands at index 12, 13 or 14, where move
    // reads the translation. No lock is taken here; the caller must keep decode tasks from reading
    // meanwhile.
    std::copy(m.constData(), m.constData() + 16, forward_.begin());
    bool invertible = false;
    const QMatrix4x4 inverse = m.inverted(&invertible);
    invertible_ = invertible;
    std::copy(inverse.constData(), inverse.constData() + 16, inverse_.begin());
}

} // namespace zelto::nimbulo
