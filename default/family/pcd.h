#pragma once
// ASCII PCD 0.7 files of the current frame: x, y, z and intensity per point.

#include "../default_export.h"
#include "model_traits.h"

#include <QString>

#include <cstdint>
#include <fstream>

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT AsciiPcdWriter {
public:
    // Opens (truncating) the file and writes the header for `points` points;
    // false when the file cannot be written.
    bool open(const QString& path, std::uint64_t points);
    void point(const PcdPoint& p);
    bool close();

private:
    std::ofstream out_;
};

} // namespace zelto::nimbulo
