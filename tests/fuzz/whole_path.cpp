/*
 * Prepares the process for a fuzz run and decides which stack an input belongs to.
 * LLVMFuzzerInitialize sets up the environment and Qt, then builds the stacks, which stay alive
 * until the process ends. For a capture, routedStack reads datagrams and hands each to
 * recognisedStack, whose index is also the position in stacks(); kStackCount stands for no match
 * in both. The scratch folder, the recogniser's parser and the stacks are made once and shared by
 * later calls.
 */
#include "fuzz/whole_path.h"

#include <default/default_pcap_file_loader.h>
#include <default/dorvo_protocol.h>

#include <zelto/pcap_loader.h>

#include <QCoreApplication>
#include <QDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace nimbulo::fuzz {

namespace {

void quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Other levels are dropped; a fatal message is printed before the abort, so the log shows why
    // the process stopped.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

std::string makeScratch()
{
    const char* shm = "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access(shm, W_OK) == 0 ? shm : (tmp && *tmp ? tmp : "/tmp");
    std::string path = base + "/nimbulo-fuzz-XXXXXX";
    // mkdtemp overwrites the six X in place, so path has to be a writable string.
    if (!mkdtemp(path.data())) {
        std::perror("nimbulo fuzz: no scratch folder");
        std::abort();
    }
    return path;
}

} // namespace

const std::string& scratchFolder()
{
    static const std::string folder = makeScratch();
    return folder;
}

void initialiseWholePath(int* argc, char*** argv)
{
    // The imports write the default calibration files under HOME.
    const std::string home = scratchFolder() + "/home";
    QDir().mkpath(QString::fromStdString(home));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quiet);
    // QCoreApplication keeps a reference to argc, so the caller's argc and argv must outlive it.
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
    // A reply that stops short ends its exchange at once, not after the
    // protocol's seconds.
    zelto::nimbulo::dorvo::Waits waits;
    waits.socketWaitMs = 500;
    waits.headerDeadlineMs = 200;
    waits.plainChunkMs = 200;
    waits.tlsChunkMs = 200;
    waits.minPayloadMs = 200;
    waits.pauseStepMs = 0;
    waits.pauseSteps = 0;
    waits.throttleMs = 0;
    zelto::nimbulo::dorvo::Waits::setForTesting(waits);
}

bool writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    // fclose runs even after a short write, so the handle is released, and its result counts
    // because buffered bytes may fail only then.
    return std::fclose(f) == 0 && written;
}

AllStacks::type& stacks()
{
    // Never destroyed: the executor's threads and Qt outlive any order of
    // static destruction.
    static auto* all = new AllStacks::type;
    return *all;
}

std::size_t recognisedStack(const std::uint8_t* data, std::uint32_t length, int port)
{
    static zelto::LirvanParser* parser = nullptr;
    static std::size_t taken = kStackCount;
    if (!parser) {
        parser = new zelto::LirvanParser;
        std::size_t index = 0;
        zelto::nimbulo::DefaultStacks::forEach([&](auto tag) {
            using M = typename decltype(tag)::type;
            // Counted for stacks that register no callback too, which keeps the index in step with
            // the tuple.
            const std::size_t mine = index++;
            if constexpr (zelto::nimbulo::kPacketStack<M>)
                for (zelto::LirvanModel model : M::kModels)
                    parser->callback(model, [mine](const std::uint8_t* d, std::uint32_t n, int) {
                        if (!M::accepts(d, n) || !M::startsStack(d, n))
                            return 1;
                        taken = mine;
                        return 0;
                    });
        });
    }
    // Cleared on each call, so the result of an earlier datagram cannot be returned for this one.
    taken = kStackCount;
    if (parser->parse(data, length, port) != 0)
        return kStackCount;
    return taken;
}

std::size_t routedStack(const std::string& path)
{
    zelto::PcapLoader reader;
    if (reader.load(path) != 0)
        return kStackCount;
    std::size_t stack = kStackCount;
    reader.callback([&](const std::uint8_t* data, std::uint32_t length) {
        stack = recognisedStack(data, length, reader.distinationPort());
        return stack == kStackCount ? 1 : 0;
    });
    // A datagram without a stack makes the callback return 1 and the probing goes on, for at most
    // kProbePackets calls of next().
    for (int attempt = 0; attempt < zelto::nimbulo::DefaultPcapFileLoader::kProbePackets; ++attempt)
        if (reader.next() == 0)
            return stack;
    return kStackCount;
}

Time timeAt(double seconds)
{
    constexpr double kLimit = 9.0e9;
    // Written as a negated range so that NaN, which fails both comparisons, also becomes 0; 1e12
    // becomes 0 as well instead of being clamped to the limit.
    if (!(seconds > -kLimit && seconds < kLimit))
        seconds = 0;
    return Time(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
}

} // namespace nimbulo::fuzz

// Every target of the whole path starts alike: the stacks are built before
// the first input, so no input pays for them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    nimbulo::fuzz::initialiseWholePath(argc, argv);
    nimbulo::fuzz::stacks();
    return 0;
}
