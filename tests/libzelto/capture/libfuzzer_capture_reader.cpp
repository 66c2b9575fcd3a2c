// Coverage-guided: the capture reader over whole files. A first pass reads
// every record and notes where it began; then seeks back to some of them
// must read those records again exactly as the first pass did.
#include "fuzz/stack_fuzz.h"

#include <zelto/pcap_loader.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct Record {
    std::uint64_t offset = 0;
    int result = 0;
    int kind = 0; // 1 UDP, 2 TCP
    int port = 0;
    std::int64_t time = 0;
    std::uint32_t length = 0;
    std::uint32_t hash = 0;
};

// One in-memory file rewritten per input: the reader opens it by path.
const std::string& capturePath()
{
    static const std::string path = [] {
        const int fd = memfd_create("nimbulo-fuzz-capture", 0);
        if (fd < 0)
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

bool writeInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(capturePath().c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Bounds the work of one input: a record may be a few bytes long.
constexpr std::size_t kMaxRecords = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!writeInput(data, size))
        std::abort();
    zelto::PcapLoader loader;
    if (loader.load(capturePath()) != 0)
        return 0;
    Record taken;
    const auto take = [&](int kind, const std::uint8_t* payload, std::uint32_t length) {
        taken.kind = kind;
        taken.length = length;
        taken.hash = nimbulo::fuzz::hashBytes(payload, length);
        return 0;
    };
    loader.callback([&](const std::uint8_t* payload, std::uint32_t length) { return take(1, payload, length); });
    loader.tcp_callback([&](const std::uint8_t* payload, std::uint32_t length) { return take(2, payload, length); });

    std::vector<Record> records;
    for (;;) {
        const std::uint64_t offset = loader.fpos();
        taken = Record{};
        const int result = loader.next();
        if (result < 0)
            break;
        taken.offset = offset;
        taken.result = result;
        taken.port = loader.distinationPort();
        taken.time = loader.timestamp_ns();
        records.push_back(taken);
        if (records.size() >= kMaxRecords)
            break;
    }

    // Seek back to records picked by the input's own bytes.
    const std::uint32_t pick = nimbulo::fuzz::hashBytes(data, std::uint32_t(std::min<std::size_t>(size, 64)));
    for (std::size_t k = 0; k < 8 && !records.empty(); ++k) {
        const Record& want = records[(pick >> (k * 4) ^ k * 2654435761u) % records.size()];
        if (!loader.fpos(want.offset))
            std::abort();
        taken = Record{};
        const int result = loader.next();
        if (result != want.result || taken.kind != want.kind || loader.timestamp_ns() != want.time ||
            taken.length != want.length || taken.hash != want.hash ||
            (taken.kind == 1 && loader.distinationPort() != want.port))
            std::abort();
    }
    return 0;
}
