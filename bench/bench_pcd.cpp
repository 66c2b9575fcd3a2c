// A frame step of the point-cloud folder stack over a 1,000,000-point PLY
// file (binary and ASCII), next to reading the same file's bytes. Two files
// take turns, so every step reads a file (a paused frame is not re-read).
#include "bench_shared_ratio.h"

#include "ply/ply_files.h"

#include <default/default_pcd_file_loader.h>
#include <default/default_pcd_parser.h>
#include <default/default_pcd_producer.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

using namespace zelto::nimbulo;
namespace PT = zelto::ply::testing;

namespace {

constexpr int kPoints = 1000000;

struct Folder {
    QTemporaryDir dir;
    QString path;
    explicit Folder(zelto::ply::Format format)
    {
        std::vector<PT::Point> pts(kPoints);
        for (int i = 0; i < kPoints; ++i)
            pts[std::size_t(i)] = {0.001 * i, 20.0 - 0.00002 * i, 0.5 * (i % 64), double(i % 256)};
        PT::Shape s;
        s.format = format;
        const std::string bytes = PT::plyBytes(s, pts);
        for (const char* name : {"1.ply", "2.ply"})
            PT::writeFile(dir.filePath(name).toStdString(), bytes);
        path = dir.path();
    }
};

Folder& folder(bool ascii)
{
    static Folder binary(zelto::ply::Format::BinaryLittleEndian), text(zelto::ply::Format::Ascii);
    return ascii ? text : binary;
}

void BM_PlyFrameStep(benchmark::State& state)
{
    Folder& f = folder(state.range(0) != 0);
    DefaultPcdFileLoader loader;
    QSharedPointer<FileSource> source(new FileSource);
    source->path = f.path;
    source->isDir = true;
    loader.swapFileSource(source);
    loader.run();
    DefaultPcdProducer producer;
    DefaultPcdParser parser;
    producer.addSuccessor(&parser);
    producer.track()->addClip(loader.clip());
    double t = 1.0;
    for (auto _ : state) {
        producer.timeCursorToggle()->setTimeCursor(zelto::toTime(t));
        producer.run();
        parser.run();
        t = t == 1.0 ? 2.0 : 1.0;
    }
    producer.track()->removeClip(loader.clip());
    state.counters["points/s"] = benchmark::Counter(double(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}

// The baseline: the same file's bytes read into a buffer kept across reads.
void BM_ReadFileBytes(benchmark::State& state)
{
    Folder& f = folder(state.range(0) != 0);
    const std::string paths[] = {f.dir.filePath("1.ply").toStdString(), f.dir.filePath("2.ply").toStdString()};
    std::vector<char> buffer;
    int k = 0;
    for (auto _ : state) {
        const int fd = ::open(paths[k].c_str(), O_RDONLY);
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, 0, SEEK_SET);
        buffer.resize(std::size_t(size));
        std::size_t got = 0;
        for (ssize_t n; got < buffer.size() && (n = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0;)
            got += std::size_t(n);
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
        k ^= 1;
    }
    state.counters["points/s"] = benchmark::Counter(double(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PlyFrameStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_PlyFrameStep/0/real_time", "BM_ReadFileBytes/0/real_time"},
                                          {"BM_PlyFrameStep/1/real_time", "BM_ReadFileBytes/1/real_time"}});
}
