// Coordinate-transform files: both readers (any matrix, invertible only),
// the writer and PointTransform, then the same text through the transform
// role of every stack's store that has one (the first byte picks the
// stack). A matrix a reader took is written and must be taken back by the
// same reader, and writing what was read back changes nothing.
#include "fuzz/whole_path.h"

#include <default/family/coordinate_transform.h>

#include <QByteArray>
#include <QFile>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace nimbulo::fuzz;
using namespace zelto::nimbulo;

namespace {

[[noreturn]] void broken(const char* rule)
{
    std::fprintf(stderr, "transform fuzz: %s\n", rule);
    std::abort();
}

struct XYZ {
    float x, y, z;
};

using Reader = QMatrix4x4 (*)(QTextStream&, bool);

// Whether this input's readers let a run of spaces separate two numbers.
bool skipEmptyParts = false;

bool readText(Reader read, const QByteArray& text, QMatrix4x4& m)
{
    QByteArray copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    try {
        m = read(in, skipEmptyParts);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void roundTrip(Reader read, const QMatrix4x4& m)
{
    const QString path = QString::fromStdString(scratchFolder() + "/transform.txt");
    if (!writeCoordinateTransform(path, m))
        broken("a matrix the reader took could not be written");
    const QByteArray written = fileBytes(path);
    QMatrix4x4 back;
    if (!readText(read, written, back))
        broken("the reader refuses the file written from a matrix it took");
    if (!writeCoordinateTransform(path, back) || fileBytes(path) != written)
        broken("writing the matrix read back gives another file");
    QFile::remove(path);
}

void movePoints(const QMatrix4x4& m)
{
    PointTransform t;
    t.set(m);
    static const XYZ points[] = {{0, 0, 0}, {1, 2, 3}, {-150.5f, 42.25f, -3.0f}, {1e4f, -1e4f, 1e3f}};
    for (XYZ p : points) {
        t.apply(p);
        const XYZ back = t.undo(p);
        (void)back;
    }
}

template <class Store, class = void>
struct HasTransformFile : std::false_type {};
template <class Store>
struct HasTransformFile<Store, std::void_t<decltype(std::declval<Store&>().importCoordinateTransformFile(
                                   std::declval<QTextStream&>()))>> : std::true_type {};

template <class Nodes>
void throughStore(Nodes& nodes, const QByteArray& text)
{
    auto* store = nodes.renderBuffer();
    using Store = std::remove_pointer_t<decltype(store)>;
    if constexpr (HasTransformFile<Store>::value) {
        QByteArray copy = text;
        QTextStream in(&copy, QIODevice::ReadOnly);
        if (!store->importCoordinateTransformFile(in))
            return;
        const QString path = QString::fromStdString(scratchFolder() + "/store-transform.txt");
        if (!store->exportCoordinateTransformFile(path))
            broken("a store could not write the transform it took");
        if (!store->importCoordinateTransformFile(path))
            broken("a store refuses the transform file it wrote");
        QFile::remove(path);
        // Back to the identity, so the next input starts where a new store does.
        QByteArray identity("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
        QTextStream reset(&identity, QIODevice::ReadOnly);
        store->importCoordinateTransformFile(reset);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    skipEmptyParts = (data[0] & 0x80) != 0;
    QMatrix4x4 m;
    if (readText(&readCoordinateTransform, text, m)) {
        movePoints(m);
        roundTrip(&readCoordinateTransform, m);
    }
    if (readText(&readInvertibleCoordinateTransform, text, m))
        roundTrip(&readInvertibleCoordinateTransform, m);
    withStack(data[0] % kStackCount, [&](auto& nodes) { throughStore(nodes, text); });
    return 0;
}
