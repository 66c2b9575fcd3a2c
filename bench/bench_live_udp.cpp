// Datagrams per second that live UDP reception takes on loopback without
// loss: a sender paces bursts at rising rates; the kernel's per-socket drop
// count (/proc/net/udp) and the datagrams that reached the loader tell
// whether a rate was taken whole. Paths, measured in the same run:
//   bare  - a plain recv loop on a zelto::UdpSocket (the baseline);
//   node  - the program's UDP source thread running a trivial stream loader;
//   evro, belk, suvo, dask, kelo, fenn, ivra, mavo - the same thread running the LirvanEvro,
//           LirvanBelk, LirvanSuvo, LirvanDask, LirvanKelo, LirvanFenn, LirvanIvra or Mavo stream loader
//           (real plug-in, real stack), datagrams from our capture generator.
// Run from the build tree (bench/..): it reads json/ and lib/ there.
#include "coremodel.h"

#include <default/default_stacks.h>
#include <default/routing.h>

#include <Core/category.h>
#include <Core/functor.h>
#include <Core/source.h>
#include <Core/toggle.h>
#include <zelto/pcap_loader.h>
#include <zelto/udp_socket.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

using namespace zelto::nimbulo;

namespace {

constexpr int kBurst = 20000;
// Each model's datagrams, from the capture generator.
std::map<std::string, std::vector<std::vector<std::uint8_t>>> g_captures;
std::vector<std::uint8_t> g_plain(1206, 0x5A);
std::map<std::string, double> g_bestWhole; // path -> highest achieved rate taken whole

// Kernel drops of the UDP socket bound to the port (last column).
long socketDrops(std::uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    long drops = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, want) != 0)
            continue;
        std::string f, last;
        while (fields >> f)
            last = f;
        drops += std::atol(last.c_str());
    }
    return drops;
}

std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Sends `count` datagrams cycling through `datagrams` at `rate` per second
// (0: as fast as the sender goes); returns the achieved rate.
double sendBurst(std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams, int count, long rate)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (rate > 0) {
            const auto due = start + std::chrono::nanoseconds(std::int64_t(i) * 1000000000 / rate);
            while (Clock::now() < due) {
            }
        }
        const auto& d = datagrams[std::size_t(i) % datagrams.size()];
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return count / seconds;
}

// Takes the stream over at its first datagram; counts what it is run with.
class CountingLoader : public Functor {
public:
    void operator()() override
    {
        NetSource* s = source.load(std::memory_order_acquire);
        if (s && s->packetLength > 0)
            runs.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<NetSource*> source{nullptr};
    std::atomic<long> runs{0};
};

class ClaimingProbe : public Functor {
public:
    explicit ClaimingProbe(CountingLoader* loader) : toggle(new InputNetToggle(this)), loader_(loader)
    {
        toggle->setExts({QStringLiteral("bench")});
    }
    void operator()() override
    {
        QSharedPointer<NetSource> s = toggle->netSource();
        if (!s || s->packetLength <= 0)
            return;
        loader_->source = s.data();
        s->setParent(loader_);
    }
    InputNetToggle* toggle;

private:
    CountingLoader* loader_;
};

void record(benchmark::State& state, const char* path, long rate, double achieved, long lost, long received)
{
    state.counters["sent_pps"] = achieved;
    state.counters["lost"] = double(lost);
    state.counters["received"] = double(received);
    (void)rate;
    if (lost == 0)
        g_bestWhole[path] = std::max(g_bestWhole[path], achieved);
}

void BM_BareRecv(benchmark::State& state)
{
    const long rate = state.range(0);
    for (auto _ : state) {
        const std::uint16_t port = freePort();
        zelto::UdpSocket socket;
        socket.set_domain(2);
        if (!socket.socket_bind("127.0.0.1", port, "")) {
            state.SkipWithError("bind");
            return;
        }
        std::atomic<long> got{0};
        std::atomic<bool> stop{false};
        std::thread receiver([&] {
            std::vector<std::uint8_t> buffer(1500);
            while (!stop.load()) {
                if (::recv(socket.fd(), buffer.data(), buffer.size(), 0) > 0)
                    got.fetch_add(1, std::memory_order_relaxed);
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        const double achieved = sendBurst(port, {g_plain}, kBurst, rate);
        while (got.load() < kBurst && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        const long lost = socketDrops(port);
        stop = true;
        receiver.join();
        record(state, "bare", rate, achieved, lost + (kBurst - got.load()), got.load());
    }
}

void BM_SourceThreadNode(benchmark::State& state)
{
    const long rate = state.range(0);
    for (auto _ : state) {
        auto model = std::make_unique<CoreModel>();
        CoreModelDialogs dialogs;
        dialogs.message = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
        model->setDialogs(dialogs);
        auto instance = makeSharedObject(new Category::Instance(model.get()));
        auto* loader = new CountingLoader;
        auto* probe = new ClaimingProbe(loader);
        loader->setParent(instance.data());
        probe->setParent(instance.data());
        instance->functors.insert("probe", makeSharedObject<Functor>(probe));
        instance->functors.insert("loader", makeSharedObject<Functor>(loader));
        Category::Instance::category_instances().insert("BenchLive", instance);

        const std::uint16_t port = freePort();
        std::thread first([port] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sendBurst(port, {g_plain}, 1, 0);
        });
        ListenRequest r;
        r.toggle = probe->toggle;
        r.host = QHostAddress("127.0.0.1");
        r.udpPort = port;
        r.faultPort = port;
        model->listen(r);
        first.join();
        if (!loader->source.load()) {
            state.SkipWithError("not claimed");
            return;
        }
        const long before = loader->runs.load();
        const auto t0 = std::chrono::steady_clock::now();
        const double achieved = sendBurst(port, {g_plain}, kBurst, rate);
        while (loader->runs.load() - before < kBurst &&
               std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        const long got = loader->runs.load() - before;
        const long lost = socketDrops(port);
        instance.reset();
        model.reset();
        record(state, "node", rate, achieved, lost + (kBurst - got), got);
    }
}

// The program's UDP source thread into the model's stream loader, as
// Listen for Data routes a stream. Lost: dropped by the socket, or by the
// loader's queue to its receive thread.
template <class Traits>
void sourceThreadModel(benchmark::State& state, const char* path)
{
    const std::vector<std::vector<std::uint8_t>>& datagrams = g_captures[Traits::kLidarName];
    const long rate = state.range(0);
    for (auto _ : state) {
        auto model = std::make_unique<CoreModel>();
        CoreModelDialogs dialogs;
        dialogs.message = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
        model->setDialogs(dialogs);
        model->init();
        auto top = Category::Instance::category_instances().value("DefaultPcapCategory");
        InputNetToggle* toggle = nullptr;
        if (top)
            for (Toggle* t : top->toggles)
                if ((toggle = qobject_cast<InputNetToggle*>(t)))
                    break;
        if (!toggle) {
            state.SkipWithError("no plug-in: run from the build tree");
            return;
        }
        const std::uint16_t port = freePort();
        std::atomic<bool> probing{true};
        std::thread first([&] {
            while (probing.load()) {
                sendBurst(port, {datagrams.front()}, 1, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ListenRequest r;
        r.toggle = toggle;
        r.extension = QStringLiteral("pcap");
        r.host = QHostAddress("127.0.0.1");
        r.udpPort = port;
        r.faultPort = port;
        model->listen(r);
        probing = false;
        first.join();
        if (model->timeline->liveSources() != 1) {
            state.SkipWithError("not claimed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        typename Traits::NetLoader* loader = nullptr;
        if (auto stack = top->subCategories.value(routing::categoryName(Traits::kLidarName) + QString::number(port)))
            for (const auto& node : stack->functors)
                if (!loader)
                    loader = qobject_cast<typename Traits::NetLoader*>(node.data());
        if (!loader) {
            state.SkipWithError("no stream loader of the model");
            return;
        }
        const auto queueDropped = [loader] { return long(loader->clip()->queue().dropped()); };
        const long queueBefore = queueDropped();
        const long dropsBefore = socketDrops(port);
        const auto t0 = std::chrono::steady_clock::now();
        const double achieved = sendBurst(port, datagrams, kBurst, rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        const long lost = socketDrops(port) - dropsBefore + queueDropped() - queueBefore;
        model.reset();
        record(state, path, rate, achieved, lost, -1);
    }
}

#define RATES ->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Arg(0)
BENCHMARK(BM_BareRecv) RATES->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceThreadNode) RATES->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The models whose stream loaders are measured, with their labels.
template <class Traits>
bool addModel(const QString& buildTree, const char* path);

bool loadCapture(const QString& buildTree, const char* model)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("capture.pcap");
    QProcess gen;
    // The mirror heads count turns of their motor; the solid-state array and
    // Mavo count frames.
    const QString name = QString::fromLatin1(model);
    const QString turns = name == "LirvanFenn" ? "--turns"
                          : (name == "LirvanIvra" || name == "Mavo") ? "--frames"
                                                                     : "--rotations";
    gen.start(buildTree + "/bin/nimbulo-capture-gen", {"--model", model, "--out", out, turns, "20"});
    if (!gen.waitForFinished(120000) || gen.exitCode() != 0)
        return false;
    zelto::PcapLoader loader;
    if (loader.load(out.toStdString()) != 0)
        return false;
    auto& datagrams = g_captures[model];
    loader.callback([&](const std::uint8_t* data, std::uint32_t length) {
        datagrams.emplace_back(data, data + length);
        return 0;
    });
    while (loader.next() >= 0) {
    }
    return !datagrams.empty();
}

template <class Traits>
bool addModel(const QString& buildTree, const char* path)
{
    if (!loadCapture(buildTree, Traits::kLidarName)) {
        std::fprintf(stderr, "no %s capture (nimbulo-capture-gen under %s/bin)\n", Traits::kLidarName,
                     qPrintable(buildTree));
        return false;
    }
    auto* b = benchmark::RegisterBenchmark((std::string("BM_SourceThread") + Traits::kLidarName).c_str(),
                                           sourceThreadModel<Traits>, path);
    for (const long rate : {25000L, 50000L, 72000L, 100000L, 200000L, 400000L, 0L})
        b->Arg(rate);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString buildTree = QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
    QDir::setCurrent(buildTree);
    if (!addModel<LirvanEvroTraits>(buildTree, "evro") || !addModel<LirvanBelkTraits>(buildTree, "belk") ||
        !addModel<LirvanSuvoTraits>(buildTree, "suvo") || !addModel<LirvanDaskTraits>(buildTree, "dask") ||
        !addModel<LirvanKeloTraits>(buildTree, "kelo") || !addModel<LirvanFennTraits>(buildTree, "fenn") ||
        !addModel<LirvanIvraTraits>(buildTree, "ivra") || !addModel<MavoTraits>(buildTree, "mavo") ||
        !addModel<FMCWTraits>(buildTree, "fmcw"))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The highest rate each path took whole (as the sender achieved it),
    // and its ratio to the bare recv loop's in this run.
    std::printf("\nhighest rate taken without loss (datagrams/s), bursts of %d:\n", kBurst);
    const double bare = g_bestWhole["bare"];
    for (const char* path : {"bare", "node", "evro", "belk", "suvo", "dask", "kelo", "fenn", "ivra", "mavo", "fmcw"})
        std::printf("  %-5s %10.0f  ratio to bare %.2f\n", path, g_bestWhole[path],
                    bare > 0 ? g_bestWhole[path] / bare : 0.0);
    return 0;
}
