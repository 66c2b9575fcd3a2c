// An exported coordinate transform is the matrix the store applies, to the
// last bit, and a store takes back every file it wrote: a matrix whose
// entries need more than six digits must not come back rounded, nor as a
// matrix without an inverse that the store then refuses.
#include <default/default_lirvanFenn_pcap_parser.h>
#include <default/family/coordinate_transform.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cfloat>

using namespace zelto::nimbulo;

namespace {

QMatrix4x4 readBack(const QString& path, bool invertible)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QTextStream in(&f);
    return invertible ? readInvertibleCoordinateTransform(in) : readCoordinateTransform(in);
}

TEST(TransformExport, TheWrittenFileReadsBackAsTheSameMatrix)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("transform.txt");
    const struct {
        const char* name;
        QMatrix4x4 m;
    } cases[] = {
        {"entries of nine digits", QMatrix4x4(0.123456789f, -1.00000012f, 0, 12345.6789f, 1.00000012f, 0.123456789f,
                                              0, -0.000123456789f, 0, 0, 1, 3.14159274f, 0, 0, 0, 1)},
        {"nearly without an inverse", QMatrix4x4(1, 1, 0, 0, 1, 1.00000012f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"the float range's ends", QMatrix4x4(FLT_MAX, 0, 0, -FLT_MAX, 0, FLT_MIN, 0, 0, 0, 0, -FLT_MIN, 0, 0, 0, 0,
                                              1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeCoordinateTransform(path, c.m));
        QMatrix4x4 back;
        ASSERT_NO_THROW(back = readBack(path, false));
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(back(r, k), c.m(r, k)) << "row " << r << " column " << k;
    }
}

TEST(TransformExport, AStoreThatTakesOnlyInvertibleMatricesTakesBackWhatItExported)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.txt"), out = dir.filePath("out.txt");
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 1 0 0\n1 1.00000012 0 0\n0 0 1 0\n0 0 0 1\n");
    }
    DefaultLirvanFennPcapFrameRenderBuffer store;
    ASSERT_TRUE(store.importCoordinateTransformFile(in));
    ASSERT_TRUE(store.exportCoordinateTransformFile(out));
    EXPECT_TRUE(store.importCoordinateTransformFile(out));
    EXPECT_EQ(store.coordinateTransform(), readBack(in, true));
}

} // namespace
