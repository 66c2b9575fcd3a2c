// Coverage-guided: the walk a file scan makes over a LirvanEvro capture:
// each datagram read, checked and timed by the one before it, a stray time
// held out of the stream, and the rest fed to the frame detector. Frames
// only ever count up, one at a time.
#include "fuzz/stack_fuzz.h"

#include <default/family/stray_time.h>
#include <zelto/lirvan_evro.h>
#include <zelto/pcap_loader.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>

namespace {

const std::string& capturePath()
{
    static const std::string path = [] {
        const int fd = memfd_create("nimbulo-fuzz-frames", 0);
        if (fd < 0)
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

constexpr int kMaxRecords = 8192;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::FILE* f = std::fopen(capturePath().c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
            std::abort();
    }
    zelto::PcapLoader loader;
    if (loader.load(capturePath()) != 0)
        return 0;

    using Detector = zelto::LirvanEvro::Detector<std::uint64_t>;
    Detector detector;
    zelto::Time previous{}, newest{};
    bool any = false;
    std::uint64_t frame = 0;
    loader.callback([&](const std::uint8_t* d, std::uint32_t n) {
        zelto::Time t = previous;
        if (zelto::LirvanEvroModel::checkedTime(d, n, t) != 0)
            return 0;
        previous = t;
        if (any && !zelto::nimbulo::continuesStream(newest, t))
            return 0;
        newest = any ? std::max(newest, t) : t;
        any = true;
        const int direction = detector.feed(Detector::firstAzimuth(d));
        if (direction < -1 || direction > 1 || detector.frame < frame || detector.frame > frame + 1)
            std::abort();
        frame = detector.frame;
        return 0;
    });
    for (int k = 0; k < kMaxRecords && loader.next() >= 0; ++k) {
    }
    return 0;
}
