#include <zelto/pcap_loader.h>

#include "packet_headers.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <stdio_ext.h>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace zelto {

using detail::PacketKind;
using detail::ParsedPacket;

namespace {

// A fragmented datagram is gathered from the records that follow its first
// fragment, at most this many of them; one whose fragments are further
// apart (or never all arrive) is dropped.
constexpr int kFragmentLookahead = 128;
constexpr uint32_t kMaxDatagram = 65535;
constexpr uint32_t kUnits = (kMaxDatagram + 8) / 8;
// Offsets of fragment records already used by an earlier datagram, so that
// reading on past them does not start a reassembly that cannot complete.
constexpr size_t kConsumedCapacity = 1024;
// Read-ahead of the file: a frame's records usually lie within one buffer,
// so a playback reader that seeks from record to record rarely reads twice.
constexpr size_t kReadBuffer = 64 * 1024;

// A record's time in nanoseconds, held at the int64 limits: a pcapng time
// stamp may lie centuries away, far beyond what nanoseconds can count.
int64_t saturatedNs(const timeval& ts) {
    int64_t ns = 0;
    if (__builtin_mul_overflow(int64_t(ts.tv_sec), int64_t(1000000000), &ns) ||
        __builtin_add_overflow(ns, int64_t(ts.tv_usec), &ns))
        return ts.tv_sec < 0 ? INT64_MIN : INT64_MAX;
    return ns;
}

}  // namespace

struct PcapLoader::Impl {
    pcap_t* pcap = nullptr;
    FILE* file = nullptr;
    int link = 0;
    Callback udp;
    Callback tcp;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    std::vector<char> io;  // the FILE's buffer; outlives the FILE

    // Reassembly state, allocated on the first fragment seen.
    std::vector<uint8_t> data;
    std::vector<uint64_t> units;
    std::vector<uint64_t> matched;
    uint32_t unitsSet = 0;
    int64_t total = -1;
    uint32_t maxEnd = 0;
    uint8_t nextHeader = 0;
    bool haveFirst = false;

    std::vector<uint64_t> consumed;
    size_t consumedNext = 0;

    // The records after the latest first fragment, as far as its look-ahead
    // reaches. The next fragment's window mostly overlaps it, so each record
    // is parsed about once however many fragments look past it: a capture
    // of fragments that never complete reads in linear time.
    struct Seen {
        uint64_t pos;
        bool fragment;
        detail::FragmentKey key;
    };
    std::vector<Seen> window;
    uint64_t windowEnd = 0;  // offset after the last record of the window

    uint64_t recordsRead = 0;

    // Offset of the next record, published for fpos(): another thread (a
    // scan watching how far playback got) may read it while this loader's
    // thread reads the file.
    std::atomic<uint64_t> position{0};
    void publish() { position.store(tell(), std::memory_order_relaxed); }

    // In a classic pcap file a record is its 16-byte header and caplen
    // bytes, so the next offset is known without asking stdio (an ftell
    // costs about as much as parsing the record). A record that libpcap
    // cut to the snapshot length skipped bytes it does not report: there,
    // and in every other format, stdio is asked.
    bool classic = false;
    uint32_t snapshot = 0;
    void publishAfter(uint64_t start, uint32_t caplen) {
        if (classic && caplen < snapshot)
            position.store(start + 16 + caplen, std::memory_order_relaxed);
        else
            publish();
    }

    ~Impl() { close(); }

    void close() {
        if (pcap) pcap_close(pcap);
        pcap = nullptr;
        file = nullptr;
        position.store(0, std::memory_order_relaxed);
        consumed.clear();
        consumedNext = 0;
        window.clear();
        windowEnd = 0;
    }

    // Reads and parses the record at the file position.
    bool read(ParsedPacket& out) {
        pcap_pkthdr* h = nullptr;
        const u_char* b = nullptr;
        if (pcap_next_ex(pcap, &h, &b) != 1) return false;
        ++recordsRead;
        detail::parseFrame(link, b, h->caplen, out);
        return true;
    }

    // Makes the window the kFragmentLookahead records from `from` on (fewer
    // at the end of the file), keeping what it already knows of them.
    void fillWindow(uint64_t from) {
        size_t keep = 0;
        while (keep < window.size() && window[keep].pos < from) ++keep;
        if (keep == window.size() ? windowEnd != from : window[keep].pos != from) {
            window.clear();
            windowEnd = from;
        } else {
            window.erase(window.begin(), window.begin() + long(keep));
        }
        if (window.size() >= size_t(kFragmentLookahead) || !seek(windowEnd)) return;
        while (window.size() < size_t(kFragmentLookahead)) {
            const uint64_t pos = tell();
            ParsedPacket f;
            if (!read(f)) break;
            window.push_back(Seen{pos, f.kind == PacketKind::Fragment, f.key});
            windowEnd = tell();
        }
    }

    uint64_t tell() const {
        if (!file) return 0;
        const long p = std::ftell(file);
        return p < 0 ? 0 : uint64_t(p);
    }

    bool seek(uint64_t off) {
        if (!file || off > uint64_t(0x7FFFFFFFFFFFFFFFull)) return false;
        return fseeko(file, off_t(off), SEEK_SET) == 0;
    }

    bool isConsumed(uint64_t pos) const {
        return std::find(consumed.begin(), consumed.end(), pos) != consumed.end();
    }

    void addConsumed(uint64_t pos) {
        if (isConsumed(pos)) return;
        if (consumed.size() < kConsumedCapacity) {
            consumed.push_back(pos);
        } else {
            consumed[consumedNext] = pos;
            consumedNext = (consumedNext + 1) % kConsumedCapacity;
        }
    }

    void startDatagram() {
        if (data.empty()) {
            data.resize(kMaxDatagram + 8);
            units.resize((kUnits + 63) / 64);
            matched.reserve(kFragmentLookahead);
        }
        std::fill(units.begin(), units.end(), 0);
        unitsSet = 0;
        total = -1;
        maxEnd = 0;
        haveFirst = false;
        matched.clear();
    }

    // Adds one fragment; false when the datagram is malformed.
    bool addFragment(const ParsedPacket& f) {
        const uint32_t off = f.frag_offset;
        const uint32_t len = f.length;
        if (off + len > kMaxDatagram) return false;
        if (f.more_fragments && (len % 8 != 0 || len == 0)) return false;
        const uint32_t end = off + len;
        if (!f.more_fragments) {
            if (total >= 0 && total != int64_t(end)) return false;
            total = end;
        }
        maxEnd = std::max(maxEnd, end);
        if (total >= 0 && maxEnd > total) return false;
        if (off == 0) {
            nextHeader = f.next_header;
            haveFirst = true;
        }
        std::memcpy(data.data() + off, f.payload, len);
        for (uint32_t u = off / 8, e = (end + 7) / 8; u < e; ++u) {
            uint64_t& w = units[u / 64];
            const uint64_t bit = uint64_t(1) << (u % 64);
            if (!(w & bit)) {
                w |= bit;
                ++unitsSet;
            }
        }
        return true;
    }

    bool complete() const { return total >= 0 && haveFirst && unitsSet == (uint32_t(total) + 7) / 8; }
};

PcapLoader::PcapLoader() : d_(new Impl) {}
PcapLoader::~PcapLoader() = default;

int PcapLoader::load(const std::string& path) {
    d_->close();
    dst_port_ = 0;
    tcp_src_port_ = tcp_dst_port_ = 0;
    tcp_seq_ = 0;
    time_ns_ = 0;
    // Opened here rather than by pcap_open_offline, which would read
    // standard input for the path "-".
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    if (d_->io.empty()) d_->io.resize(kReadBuffer);
    std::setvbuf(f, d_->io.data(), _IOFBF, d_->io.size());
    // One loader is read by one thread at a time: stdio's per-call locking
    // would only add cost to every record.
    __fsetlocking(f, FSETLOCKING_BYCALLER);
    d_->pcap = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_NANO, d_->errbuf);
    if (!d_->pcap) {
        std::fclose(f);
        return -1;
    }
    d_->file = f;
    d_->link = pcap_datalink(d_->pcap);
    uint8_t magic[4] = {};
    const uint32_t m = pread(fileno(f), magic, 4, 0) == 4 ? uint32_t(magic[0]) << 24 | uint32_t(magic[1]) << 16 |
                                                                 uint32_t(magic[2]) << 8 | magic[3]
                                                           : 0;
    // Microsecond and nanosecond captures, either byte order.
    d_->classic = m == 0xA1B2C3D4u || m == 0xD4C3B2A1u || m == 0xA1B23C4Du || m == 0x4D3CB2A1u;
    d_->snapshot = d_->classic && pcap_snapshot(d_->pcap) > 0 ? uint32_t(pcap_snapshot(d_->pcap)) : 0;
    // A seek makes stdio cache the file offset, so that fpos() is plain
    // arithmetic afterwards instead of an lseek per record.
    d_->seek(d_->tell());
    d_->publish();
    return 0;
}

void PcapLoader::close() { d_->close(); }

void PcapLoader::callback(Callback cb) { d_->udp = std::move(cb); }
void PcapLoader::tcp_callback(Callback cb) { d_->tcp = std::move(cb); }

uint64_t PcapLoader::records_read() const { return d_->recordsRead; }

uint64_t PcapLoader::fpos() const { return d_->position.load(std::memory_order_relaxed); }

bool PcapLoader::fpos(uint64_t offset) {
    const bool ok = d_->seek(offset);
    d_->publish();
    return ok;
}

// Inlined into next() and nextUdp(): a plain record then costs no further call.
__attribute__((always_inline)) inline int PcapLoader::read(const uint8_t*& payload, uint32_t& length, bool& udp) {
    Impl& d = *d_;
    udp = false;
    if (!d.pcap) return -1;
    const uint64_t pos0 = d.position.load(std::memory_order_relaxed);
    pcap_pkthdr* hdr = nullptr;
    const u_char* bytes = nullptr;
    if (pcap_next_ex(d.pcap, &hdr, &bytes) != 1) {
        d.publish();
        return -1;
    }
    ++d.recordsRead;
    time_ns_ = saturatedNs(hdr->ts);

    uint16_t dst = 0;
    if (detail::parsePlainUdp(d.link, bytes, hdr->caplen, payload, length, dst)) {
        d.publishAfter(pos0, hdr->caplen);
        dst_port_ = dst;
        udp = true;
        return 0;
    }
    return walk(pos0, bytes, hdr->caplen, payload, length, udp);
}

// Out of line, so that the plain records' path keeps few registers to save.
__attribute__((noinline)) int PcapLoader::walk(uint64_t pos0, const uint8_t* bytes, uint32_t caplen,
                                               const uint8_t*& payload, uint32_t& length, bool& udp) {
    Impl& d = *d_;
    ParsedPacket pk;
    detail::parseFrame(d.link, bytes, caplen, pk);

    if (pk.kind == PacketKind::Fragment) {
        d.publish();
        if (!d.file || d.isConsumed(pos0)) return kSkipped;
        d.startDatagram();
        const detail::FragmentKey key = pk.key;
        if (!d.addFragment(pk)) return kSkipped;
        const uint64_t afterFirst = d.tell();
        uint64_t resume = afterFirst;  // after the last record taken
        if (!d.complete()) d.fillWindow(afterFirst);
        uint64_t interloper = UINT64_MAX;
        bool failed = false;
        // Only the records of this datagram are read again; the others are
        // known from the window.
        for (const Impl::Seen& s : d.window) {
            if (d.complete()) break;
            if (s.fragment && s.key == key) {
                d.matched.push_back(s.pos);
                ParsedPacket f;
                if (!d.seek(s.pos) || !d.read(f) || !(f.kind == PacketKind::Fragment && f.key == key) ||
                    !d.addFragment(f)) {
                    failed = true;
                    break;
                }
                resume = d.tell();
                continue;
            }
            if (interloper == UINT64_MAX && !(s.fragment && d.isConsumed(s.pos))) interloper = s.pos;
        }
        if (failed || !d.complete()) {
            // Never complete from here: forget its fragments and go on
            // after the first one.
            for (uint64_t p : d.matched) d.addConsumed(p);
            d.seek(afterFirst);
            d.publish();
            return kSkipped;
        }
        if (interloper != UINT64_MAX) {
            for (uint64_t p : d.matched)
                if (p > interloper) d.addConsumed(p);
            d.seek(interloper);
        } else {
            d.seek(resume);
        }
        pk = ParsedPacket{};
        if (key.v6)
            detail::parseIpv6Chain(d.nextHeader, nullptr, d.data.data(), uint32_t(d.total), false, pk);
        else
            detail::parseTransport(d.nextHeader, d.data.data(), uint32_t(d.total), pk);
        d.publish();
    } else {
        d.publishAfter(pos0, caplen);
    }

    if (pk.kind == PacketKind::Udp) {
        dst_port_ = pk.dst_port;
        payload = pk.payload;
        length = pk.length;
        udp = true;
        return 0;
    }
    if (pk.kind == PacketKind::Tcp) {
        // The port stays the sensor's UDP port: TCP records in our captures
        // carry calibration, and their port is not the stream's.
        tcp_src_port_ = pk.src_port;
        tcp_dst_port_ = pk.dst_port;
        tcp_seq_ = pk.tcp_seq;
        if (!d.tcp || pk.length == 0) return kSkipped;
        return d.tcp(pk.payload, pk.length);
    }
    return kSkipped;
}

int PcapLoader::next() {
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    bool udp = false;
    const int r = read(payload, length, udp);
    if (!udp) return r;
    if (!d_->udp) return kSkipped;
    return d_->udp(payload, length);
}

int PcapLoader::nextUdp(const uint8_t*& payload, uint32_t& length) {
    bool udp = false;
    const int r = read(payload, length, udp);
    return udp ? 0 : r;
}

}  // namespace zelto
