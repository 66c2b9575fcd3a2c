#pragma once
// The angle table as separate sine and cosine blocks over the whole turn,
// entry for entry the floats AngleTable::at gives: what the earlier
// decoders read, for the references that keep their memory traffic.
#include <zelto/angle_table.h>

#include <cstdlib>

namespace gavo_test {

struct FloatTables {
    float* sin;
    float* cos;
};

inline const FloatTables& floatTables()
{
    static const FloatTables tables = [] {
        const zelto::AngleTable& t = zelto::AngleTable::instance();
        FloatTables f{static_cast<float*>(std::malloc(sizeof(float) * zelto::MAX_AZI_LEN)),
                      static_cast<float*>(std::malloc(sizeof(float) * zelto::MAX_AZI_LEN))};
        if (!f.sin || !f.cos)
            std::abort();
        for (int i = 0; i < zelto::MAX_AZI_LEN; ++i) {
            const zelto::SinCos e = t.at(i);
            f.sin[i] = e.sin, f.cos[i] = e.cos;
        }
        return f;
    }();
    return tables;
}

} // namespace gavo_test
