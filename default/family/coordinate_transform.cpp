#include "coordinate_transform.h"

#include "calibration_file.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelto::nimbulo {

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
        if (parts.size() < 4)
            throw std::invalid_argument(kInvalidInputFile);
        for (int k = 0; k < 4; ++k) {
            bool ok = false;
            const float v = parts[k].toFloat(&ok);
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
    m.inverted(&invertible);
    if (!invertible)
        throw std::invalid_argument(kInvalidInputFile);
    return m;
}

bool writeCoordinateTransform(const QString& path, const QMatrix4x4& m)
{
    return writeTextFileWhole(path, [&](QTextStream& out) {
        for (int r = 0; r < 4; ++r)
            out << m(r, 0) << ' ' << m(r, 1) << ' ' << m(r, 2) << ' ' << m(r, 3) << '\n';
    });
}

void PointTransform::set(const QMatrix4x4& m)
{
    matrix_ = m;
    identity_ = m.isIdentity();
    std::copy(m.constData(), m.constData() + 16, forward_.begin());
    bool invertible = false;
    const QMatrix4x4 inverse = m.inverted(&invertible);
    invertible_ = invertible;
    std::copy(inverse.constData(), inverse.constData() + 16, inverse_.begin());
}

} // namespace zelto::nimbulo
