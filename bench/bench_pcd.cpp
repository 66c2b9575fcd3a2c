// A frame step of the point-cloud folder stack over a 1,000,000-point PLY
// file (binary and ASCII), next to reading the same file's bytes. Two files
// take turns, so every step reads a file (a paused frame is not re-read).
// The stack has drawn a frame before the timing starts: its first frame
// lays out the grid and touches its pages once, as a folder's first frame
// does in the program. And the resident memory of a stack that plays the
// folder. (A frame file is read in its order on one thread, and a folder is
// no stream: the parser's run on the workers and live intake have no
// counterpart here.)
#include "bench_shared_ratio.h"
#include "bench_stack.h"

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

// The folder stack as its creator wires it: loader, producer, parser.
struct FolderStack {
    DefaultPcdFileLoader loader;
    DefaultPcdProducer producer;
    DefaultPcdParser parser;
    explicit FolderStack(const QString& path)
    {
        QSharedPointer<FileSource> source(new FileSource);
        source->path = path;
        source->isDir = true;
        loader.swapFileSource(source);
        loader.run();
        producer.addSuccessor(&parser);
        producer.track()->addClip(loader.clip());
    }
    ~FolderStack() { producer.track()->removeClip(loader.clip()); }
    void step(double seconds)
    {
        producer.timeCursorToggle()->setTimeCursor(zelto::toTime(seconds));
        producer.run();
        parser.run();
    }
};

void BM_PlyFrameStep(benchmark::State& state)
{
    FolderStack s(folder(state.range(0) != 0).path);
    s.step(2.0);
    double t = 1.0;
    for (auto _ : state) {
        s.step(t);
        t = t == 1.0 ? 2.0 : 1.0;
    }
    state.counters["points/s"] = benchmark::Counter(double(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}

// What a folder stack holds resident once it has played both frames, over
// the process before it was made.
void BM_PlyStackResidentMemory(benchmark::State& state)
{
    const QString path = folder(false).path;
    long before = 0, played = 0;
    for (auto _ : state) {
        nimbulo::bench::releaseFreedHeap();
        before = nimbulo::bench::vmRssKb();
        {
            FolderStack s(path);
            s.step(1.0);
            s.step(2.0);
            played = nimbulo::bench::vmRssKb();
        }
    }
    state.counters["file stack MB"] = double(played - before) / 1024.0;
    state.counters["points"] = double(kPoints);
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
BENCHMARK(BM_PlyStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_PlyFrameStep/0/real_time", "BM_ReadFileBytes/0/real_time"},
                                          {"BM_PlyFrameStep/1/real_time", "BM_ReadFileBytes/1/real_time"}});
}
