#pragma once

// Helpers of the stream-side tests: the test model's stream classes, a
// settable clock and a stream source driven from a test "source thread".

#include "../family/test_stack.h"
#include "conformance_support.h"

#include <default/family/net_clip.h>
#include <default/family/net_loader.h>

#include <Core/source.h>

#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace zelto::nimbulo::test {

constexpr std::uint64_t kT0 = 1614834367000000ull; // 2021-03-04 05:06:07 UTC, in us

using TestNetTraits = TestModelTraits;

// The test model's small rings (the family's sizes are template arguments).
using TestNetClip = DefaultTestModelPcapNetBuffer;
using TestNetLoader = DefaultTestModelPcapNetLoader;

// A clock the tests move by hand.
inline std::atomic<std::int64_t>& clockNs()
{
    static std::atomic<std::int64_t> ns{std::int64_t(kT0) * 1000};
    return ns;
}
inline Time testClock() { return Time(Duration(clockNs().load())); }
inline void advanceClock(std::chrono::nanoseconds d) { clockNs().fetch_add(d.count()); }

template <class F>
bool waitFor(F&& condition, int ms = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A live source handed to a loader, fed from the calling thread the way
// the program's receiving thread does.
template <class Loader>
class Stream {
public:
    explicit Stream(Loader& loader, std::uint16_t port = 2368) : loader_(loader), source_(new NetSource)
    {
        source_->playing = makeSharedFlag(false);
        source_->udpPort = port;
        QSharedPointer<NetSource> handed = source_;
        loader_.swapNetSource(handed);
    }

    NetSource& source() { return *source_; }

    void feed(const std::vector<std::uint8_t>& datagram)
    {
        const std::size_t n = std::min(datagram.size(), source_->packet.size());
        if (n)
            std::memcpy(source_->packet.data(), datagram.data(), n);
        source_->packetLength = int(datagram.size());
        loader_();
    }

private:
    Loader& loader_;
    QSharedPointer<NetSource> source_;
};

// The datagrams of a capture, in order.
using conformance::readDatagrams;

} // namespace zelto::nimbulo::test
