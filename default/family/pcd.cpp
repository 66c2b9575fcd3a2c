/*
 * Writes points as ASCII PCD text, in the order open(), point() for each point, close().
 */
#include "pcd.h"

#include <locale>

namespace zelto::nimbulo {

bool AsciiPcdWriter::open(const QString& path, std::uint64_t points)
{
    out_.open(path.toLocal8Bit().toStdString(), std::ios::out | std::ios::trunc);
    if (!out_)
        return false;
    // Numbers always with a decimal point, whatever the user's locale.
    out_.imbue(std::locale::classic());
    // WIDTH and POINTS are fixed before any point is written, so exactly `points` calls of point()
    // must follow.
    out_ << "# .PCD v.7 - Point Cloud Data file format\n"
            "VERSION .7\n"
            "FIELDS x y z intensity\n"
            "SIZE 4 4 4 4\n"
            "TYPE F F F F\n"
            "COUNT 1 1 1 1\n"
            "WIDTH "
         << points
         << "\n"
            "HEIGHT 1\n"
            "VIEWPOINT 0 0 0 1 0 0 0\n"
            "POINTS "
         << points
         << "\n"
            "DATA ascii\n";
    return bool(out_);
}

void AsciiPcdWriter::point(const PcdPoint& p)
{
    out_ << p.x << ", " << p.y << ", " << p.z << ", " << p.intensity << '\n';
}

bool AsciiPcdWriter::close()
{
    out_.close();
    // Stream errors stick, so this one check covers every earlier point() as well as the final
    // flush.
    return !out_.fail();
}

} // namespace zelto::nimbulo
