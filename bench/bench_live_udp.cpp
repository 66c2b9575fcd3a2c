// Datagrams per second that live UDP reception takes on loopback without
// loss: senders pace bursts at rising rates; the kernel's per-socket drop
// count (/proc/net/udp) and the datagrams that reached the loader tell
// whether a rate was taken whole. A path's figure is the highest rate taken
// whole in most repetitions (five unless the command line says otherwise,
// interleaved). Paths, measured in the same run:
//   bare  - a plain recv loop on a zelto::UdpSocket (the baseline), fed by
//           four senders so that its own loss point falls inside the rates;
//   node  - the program's UDP source thread running a trivial stream loader;
//   evro, belk, suvo, dask, kelo, fenn, ivra, mavo (and the later models, gavo the
//           LirvanGavo 0xA2 form) - the same thread running the LirvanEvro,
//           LirvanBelk, LirvanSuvo, LirvanDask, LirvanKelo, LirvanFenn, LirvanIvra or Mavo stream loader
//           (real plug-in, real stack), datagrams from our capture generator;
//   hulo  - the same with the LirvanHulo stream loader.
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
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zelto::nimbulo;

namespace {

constexpr int kBurst = 20000;
constexpr int kSenders = 4;
// Each model's datagrams, from the capture generator.
std::map<std::string, std::vector<std::vector<std::uint8_t>>> g_captures;
std::vector<std::uint8_t> g_plain(1206, 0x5A);
// Each model's capture rate (datagrams/s of the generated capture).
std::map<std::string, double> g_captureRate;
// path -> nominal rate (0: unpaced) -> the repetitions' outcomes.
struct Outcome {
    double achieved;
    bool whole;
};
std::map<std::string, std::map<long, std::vector<Outcome>>> g_outcomes;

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
// (0: as fast as the senders go) from `senders` threads, each pacing its
// share; returns the achieved rate.
double sendBurst(std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams, int count, long rate,
                 int senders = 1)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto send = [&](int first) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = first; i < count; i += senders) {
            if (rate > 0) {
                const auto due = start + std::chrono::nanoseconds(std::int64_t(i) * 1000000000 / rate);
                while (Clock::now() < due) {
                }
            }
            const auto& d = datagrams[std::size_t(i) % datagrams.size()];
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < senders; ++k)
        threads.emplace_back(send, k);
    send(0);
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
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
    g_outcomes[path][rate].push_back({achieved, lost == 0});
}

// The highest rate a path took whole in most of its repetitions (the
// median achieved rate of those), and the lowest rate it lost in most.
struct Figure {
    double whole = 0;
    long lossPoint = -1; // nominal; 0 unpaced; -1 none
};
Figure figureOf(const std::string& path)
{
    Figure f;
    for (const auto& [rate, outcomes] : g_outcomes[path]) {
        std::vector<double> whole;
        for (const Outcome& o : outcomes)
            if (o.whole)
                whole.push_back(o.achieved);
        if (2 * whole.size() > outcomes.size()) {
            std::sort(whole.begin(), whole.end());
            f.whole = std::max(f.whole, whole[whole.size() / 2]);
        } else if (rate > 0 && (f.lossPoint < 0 || f.lossPoint == 0 || rate < f.lossPoint)) {
            f.lossPoint = rate;
        } else if (rate == 0 && f.lossPoint < 0) {
            f.lossPoint = 0;
        }
    }
    return f;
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
        const double achieved = sendBurst(port, {g_plain}, kBurst, rate, kSenders);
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
// The bare loop's rates go on until it loses, so its figure is its own.
BENCHMARK(BM_BareRecv) RATES->Arg(800000)->Arg(1600000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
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
    // Mavo count frames. The heads with two returns send their top rate
    // with both.
    const QString name = QString::fromLatin1(model);
    const QString turns = name == "LirvanFenn" || name == "LirvanHulo" || name == "LirvanGavo" ? "--turns"
                          : (name == "LirvanIvra" || name == "Mavo" || name == "Noxa" || name == "Obel" || name == "FMCW" ||
                             name == "LirvanLunt")
                                ? "--frames"
                                                                                                        : "--rotations";
    QStringList args = {"--model", model, "--out", out, turns, "20"};
    if (name == "LirvanKelo" || name == "LirvanDask")
        args << "--dual";
    if (name == "Mavo")
        args << "--packets" << "2000";
    // The 512-channel head's live form: 0x18 behind the 0xA2 prefix.
    if (name == "LirvanGavo")
        args << "--version" << "24.18" << "--lasers" << "256" << "--prefixed" << "--flags" << "0x11";
    gen.start(buildTree + "/bin/nimbulo-capture-gen", args);
    if (!gen.waitForFinished(120000) || gen.exitCode() != 0)
        return false;
    zelto::PcapLoader loader;
    if (loader.load(out.toStdString()) != 0)
        return false;
    auto& datagrams = g_captures[model];
    std::int64_t first = -1, last = -1;
    loader.callback([&](const std::uint8_t* data, std::uint32_t length) {
        datagrams.emplace_back(data, data + length);
        last = loader.timestamp_ns();
        if (first < 0)
            first = last;
        return 0;
    });
    while (loader.next() >= 0) {
    }
    if (datagrams.size() > 1 && last > first)
        g_captureRate[model] = double(datagrams.size() - 1) * 1e9 / double(last - first);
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
    // The program reads json/ and lib/ from the build tree; an output file
    // named relative to where the bench was started stays there.
    static const char outFlag[] = "--benchmark_out=";
    std::vector<std::string> kept(argv, argv + argc);
    for (std::string& a : kept)
        if (a.rfind(outFlag, 0) == 0 && a.size() > sizeof outFlag - 1 && a[sizeof outFlag - 1] != '/')
            a = outFlag + QDir::current().absoluteFilePath(QString::fromStdString(a.substr(sizeof outFlag - 1))).toStdString();
    bool repetitionsGiven = false, interleavingGiven = false;
    for (const std::string& a : kept) {
        repetitionsGiven = repetitionsGiven || a.rfind("--benchmark_repetitions", 0) == 0;
        interleavingGiven = interleavingGiven || a.rfind("--benchmark_enable_random_interleaving", 0) == 0;
    }
    if (!repetitionsGiven)
        kept.insert(kept.begin() + 1, "--benchmark_repetitions=5");
    if (!interleavingGiven)
        kept.insert(kept.begin() + 1, "--benchmark_enable_random_interleaving=true");
    std::vector<char*> args;
    for (std::string& a : kept)
        args.push_back(a.data());
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    QDir::setCurrent(buildTree);
    if (!addModel<LirvanEvroTraits>(buildTree, "evro") || !addModel<LirvanBelkTraits>(buildTree, "belk") ||
        !addModel<LirvanSuvoTraits>(buildTree, "suvo") || !addModel<LirvanDaskTraits>(buildTree, "dask") ||
        !addModel<LirvanKeloTraits>(buildTree, "kelo") || !addModel<LirvanFennTraits>(buildTree, "fenn") ||
        !addModel<LirvanIvraTraits>(buildTree, "ivra") || !addModel<MavoTraits>(buildTree, "mavo") ||
        !addModel<NoxaTraits>(buildTree, "noxa") ||
        !addModel<ObelTraits>(buildTree, "obel") ||
        !addModel<LirvanHuloTraits>(buildTree, "hulo") || !addModel<LirvanGavoTraits>(buildTree, "gavo") ||
        !addModel<FMCWTraits>(buildTree, "fmcw") || !addModel<LirvanLuntTraits>(buildTree, "lunt"))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The highest rate each path took whole in most repetitions (as the
    // senders achieved it), its ratio to the bare recv loop's in this run
    // and to the model's capture rate.
    std::printf("\nhighest rate taken without loss in most repetitions (datagrams/s), bursts of %d:\n", kBurst);
    const Figure bare = figureOf("bare");
    if (bare.lossPoint < 0)
        std::printf("  the bare loop lost at no rate: its figure is the senders' ceiling, not its own\n");
    else
        std::printf("  the bare loop lost in most repetitions from %s\n",
                    bare.lossPoint == 0 ? "unpaced sending" : std::to_string(bare.lossPoint).c_str());
    const std::map<std::string, const char*> models = {{"evro", "LirvanEvro"}, {"belk", "LirvanBelk"},
                                                       {"suvo", "LirvanSuvo"}, {"dask", "LirvanDask"},
                                                       {"kelo", "LirvanKelo"}, {"fenn", "LirvanFenn"},
                                                       {"ivra", "LirvanIvra"}, {"mavo", "Mavo"},
                                                       {"noxa", "Noxa"},       {"obel", "Obel"},
                                                       {"fmcw", "FMCW"},       {"hulo", "LirvanHulo"},
                                                       {"gavo", "LirvanGavo"}, {"lunt", "LirvanLunt"}};
    for (const char* path : {"bare", "node", "evro", "belk", "suvo", "dask", "kelo", "fenn", "ivra", "mavo", "noxa", "obel", "fmcw",
                             "hulo", "gavo", "lunt"}) {
        const double whole = figureOf(path).whole;
        std::printf("  %-5s %10.0f  ratio to bare %.2f", path, whole, bare.whole > 0 ? whole / bare.whole : 0.0);
        const auto m = models.find(path);
        if (m != models.end() && g_captureRate[m->second] > 0)
            std::printf("  capture rate %8.0f  ratio %.2f", g_captureRate[m->second], whole / g_captureRate[m->second]);
        std::printf("\n");
    }
    return 0;
}
