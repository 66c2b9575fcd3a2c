#include "point_transform.h"

#include "../lirvanDask_calibration.h"
#include "calibration_file.h"

#include <stdexcept>

namespace zelto::nimbulo {

// The heads share the file form the LirvanDask stack reads.
QMatrix4x4 parsePointTransform(QTextStream& in)
{
    const QMatrix4x4 m = parseDaskTransform(in);
    bool invertible = false;
    m.inverted(&invertible);
    if (!invertible)
        throw std::invalid_argument(kInvalidInputFile);
    return m;
}

bool writePointTransform(const QString& path, const QMatrix4x4& m) { return writeDaskTransform(path, m); }

} // namespace zelto::nimbulo
