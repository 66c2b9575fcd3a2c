// A sensor's Dorvo reply (header and payload, as the sensor writes them on
// its TCP connection) through the retrievers into the stacks' imports: the
// first byte picks the consumer (each stack's corrections retriever, then
// LirvanDask's channel-configuration and firing-time retrievers), the rest
// is what a fake sensor on loopback sends back to every connection.
#include "fuzz/whole_path.h"

#include <default/channel_config_retriever.h>
#include <default/corrections_retriever.h>
#include <default/firetimes_retriever.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

using namespace nimbulo::fuzz;
using namespace zelto::nimbulo;

namespace {

// Answers every connection with the current reply, then half-closes and
// reads the request until the client ends the exchange.
class FakeSensor {
public:
    FakeSensor()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            std::perror("dorvo fuzz: no loopback listener");
            std::abort();
        }
        port_ = ntohs(a.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    std::uint16_t port() const { return port_; }
    void setReply(const std::uint8_t* data, std::size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_.assign(reinterpret_cast<const char*>(data), size);
    }
    int served() const { return served_.load(); }

private:
    void serve()
    {
        for (;;) {
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t k = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (k <= 0)
                    break;
                sent += std::size_t(k);
            }
            shutdown(c, SHUT_WR);
            char sink[256];
            pollfd p{c, POLLIN, 0};
            while (poll(&p, 1, 2000) > 0 && recv(c, sink, sizeof sink, 0) > 0) {
            }
            close(c);
            served_.fetch_add(1);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::string reply_;
    std::atomic<int> served_{0};
};

FakeSensor& sensor()
{
    static auto* s = new FakeSensor;
    return *s;
}

NetSource& sensorSource()
{
    static auto* source = [] {
        auto* s = new NetSource;
        s->sensorAddress = QStringLiteral("127.0.0.1");
        s->dorvoPort = sensor().port();
        s->playing = makeSharedFlag(false);
        return s;
    }();
    return *source;
}

template <class Until>
void waitFor(Until until)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!until()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "dorvo fuzz: a retriever never finished its exchange\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A pool retriever runs its exchange on the thread pool: wait until the
// sensor saw the connection end and the retriever is idle again.
void runPool(DorvoPoolRetrieverNode& retriever)
{
    const int before = sensor().served();
    retriever.setNetSource(&sensorSource());
    retriever.run();
    waitFor([&] { return sensor().served() > before && !retriever.isRunning(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    constexpr std::size_t kConsumers = kStackCount + 2;
    const std::size_t consumer = data[0] % kConsumers;
    sensor().setReply(data + 1, size - 1);
    if (consumer < kStackCount) {
        withStack(consumer, [](auto& nodes) {
            CorrectionsRetriever* retriever = nodes.renderBuffer()->correctionsRetriever();
            if (!retriever)
                return;
            retriever->setNetSource(&sensorSource());
            retriever->setAsynchronous(false);
            (*retriever)();
        });
    } else {
        auto* dask = std::get<StackNodes<LirvanDaskTraits>>(stacks()).renderBuffer();
        if (consumer == kStackCount)
            runPool(*dask->channelConfigRetriever());
        else
            runPool(*dask->fireTimesRetriever());
    }
    return 0;
}
