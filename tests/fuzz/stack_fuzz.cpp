/*
 * Builds the seed inputs for the fuzz targets and mutates them into new ones. Seeds start as
 * captures written to a temporary file, by the capture generator or zelto::CaptureWriter, and are
 * read back either as raw file bytes or datagram by datagram through zelto::PcapLoader. seedInputs
 * picks the builder by target name, and a builder that fails hands back an empty list with the
 * reason in the optional error string. Mutator works on a pool of such seeds: each call of next
 * copies one, alters it a few times and adds it to the pool when the check accepts it at a length
 * not seen before.
 */
#include "fuzz/stack_fuzz.h"

#include <capture/capture.h>
#include <zelto/capture_writer.h>
#include <zelto/endian.h>
#include <zelto/pcap_loader.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace nimbulo::fuzz {

namespace {

// mkstemp replaces the X's in place and creates the file, so the name is already taken when the
// descriptor is closed and writers can open it again by path. The caller has to remove the file;
// an empty string means none was created.
std::string temporaryPath()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/nimbulo-seeds-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return {};
    close(fd);
    return path;
}

Datagram fileBytes(const std::string& path)
{
    // A file that cannot be opened reads as zero bytes, not as an error, so callers that care must
    // look at the size.
    std::ifstream in(path, std::ios::binary);
    return Datagram(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the same bytes on any host: 28 becomes 1C 00 00 00.
void appendLE32(Datagram& out, std::uint32_t v)
{
    std::uint8_t b[4];
    zelto::storeLE32(b, v);
    out.insert(out.end(), b, b + 4);
}

// A little-endian pcapng section with one Ethernet interface and one
// enhanced packet block per frame.
Datagram pcapngOf(const std::vector<Datagram>& frames)
{
    Datagram out;
    // The section header block: its length, 28, stands both after the type and at the end, so a
    // reader can walk the blocks in either direction.
    appendLE32(out, 0x0A0D0D0A);
    appendLE32(out, 28);
    appendLE32(out, 0x1A2B3C4D);
    appendLE32(out, 1); // version 1.0
    appendLE32(out, 0xFFFFFFFF);
    appendLE32(out, 0xFFFFFFFF); // section length unknown
    // Closes the section header; the interface block of 20 bytes follows. It carries no options,
    // so timestamps count in the default unit of microseconds.
    appendLE32(out, 28);
    appendLE32(out, 1);
    appendLE32(out, 20);
    appendLE32(out, 1); // Ethernet, reserved 0
    appendLE32(out, 65535);
    appendLE32(out, 20);
    std::uint64_t timeUs = 1700000000ull * 1000000ull;
    for (const Datagram& f : frames) {
        // Packet data is padded to a multiple of four, while both size fields keep the true size.
        // A frame of 61 bytes is padded to 64 and its block length is 32 + 64 = 96.
        const std::uint32_t padded = (std::uint32_t(f.size()) + 3u) & ~3u;
        const std::uint32_t length = 32 + padded;
        appendLE32(out, 6);
        appendLE32(out, length);
        appendLE32(out, 0);
        // The 64-bit time is stored as two words, the high one first, although each word is
        // little-endian.
        appendLE32(out, std::uint32_t(timeUs >> 32));
        appendLE32(out, std::uint32_t(timeUs));
        appendLE32(out, std::uint32_t(f.size()));
        appendLE32(out, std::uint32_t(f.size()));
        out.insert(out.end(), f.begin(), f.end());
        out.resize(out.size() + (padded - f.size()));
        appendLE32(out, length);
        timeUs += 100;
    }
    return out;
}

std::vector<Datagram> seedCaptures(std::string* error)
{
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return std::vector<Datagram>{};
    };
    const std::vector<Datagram> datagrams = seedDatagrams("LirvanEvro", error, 4);
    if (datagrams.empty())
        return {};
    const std::string path = temporaryPath();
    if (path.empty())
        return fail("no temporary file for the seed captures");
    std::vector<Datagram> seeds;
    // Longer than each fragment size used below, so it has to be split.
    Datagram large(3000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = std::uint8_t(i * 7);
    const std::int64_t t0 = 1700000000ll * 1000000000ll;
    // Whole datagrams with a TCP payload between them, in both time resolutions.
    for (const bool nanosecond : {false, true}) {
        zelto::CaptureWriter w;
        if (w.open(path, nanosecond) < 0)
            return fail("cannot write " + path);
        std::int64_t t = t0;
        // Steps are whole microseconds in nanoseconds (100000 and 1000), so the records keep
        // distinct times in the coarser resolution too.
        for (const Datagram& d : datagrams) {
            w.udp(t += 100000, 2368, d);
            w.tcp(t += 1000, 9347, large.data(), 1000, 400);
        }
        w.close();
        seeds.push_back(fileBytes(path));
    }
    // Fragments in order, reordered, with one missing, and around a whole datagram.
    {
        zelto::CaptureWriter w;
        if (w.open(path) < 0)
            return fail("cannot write " + path);
        std::int64_t t = t0;
        // 3000 bytes make three pieces at 1480 or 1024 and six at 512, which is what the index
        // lists count on: {0, 2} leaves out the middle one of three. The sizes are multiples of 8
        // because IPv4 fragment offsets count in units of 8 bytes.
        w.fragmentedUdp(t += 1000, 2368, large.data(), std::uint32_t(large.size()), 1480);
        w.fragmentedUdp(t += 1000, 2368, large.data(), std::uint32_t(large.size()), 1024, {2, 0, 1});
        w.fragmentedUdp(t += 1000, 2368, large.data(), std::uint32_t(large.size()), 1480, {0, 2});
        w.udp(t += 1000, 2368, datagrams.front());
        w.fragmentedUdp(t += 1000, 2368, large.data(), std::uint32_t(large.size()), 512, {1, 0, 3, 2, 5, 4});
        w.close();
        seeds.push_back(fileBytes(path));
    }
    std::remove(path.c_str());
    std::vector<Datagram> frames;
    for (const Datagram& d : datagrams) {
        frames.emplace_back();
        zelto::CaptureWriter::buildUdpFrame(frames.back(), 2368, d.data(), std::uint32_t(d.size()));
    }
    seeds.push_back(pcapngOf(frames));
    // 24 bytes is the size of a pcap file header, so anything shorter holds no capture; this also
    // catches a file that could not be read back.
    for (const Datagram& s : seeds)
        if (s.size() < 24)
            return fail("a seed capture came out empty");
    return seeds;
}

std::vector<Datagram> seedRecogniserInputs(std::string* error)
{
    std::vector<Datagram> seeds;
    for (const capture::CaptureModel* m : capture::models()) {
        // Must be fresh for each model: seedDatagrams appends to it, and ports[i] has to belong to
        // datagrams[i].
        std::vector<int> ports;
        const std::vector<Datagram> datagrams = seedDatagrams(m->name, error, 8, &ports);
        if (datagrams.empty())
            return {};
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            Datagram input(2);
            // Port 2368 (0x0940) becomes the bytes 40 09 in front of the datagram.
            zelto::storeLE16(input.data(), std::uint16_t(ports[i]));
            input.insert(input.end(), datagrams[i].begin(), datagrams[i].end());
            seeds.push_back(std::move(input));
        }
    }
    return seeds;
}

// Whole rotations of a sensor, for the walk over a capture's frames.
std::vector<Datagram> seedRotations(std::string* error)
{
    const std::string path = temporaryPath();
    if (path.empty()) {
        if (error)
            *error = "no temporary file for the seed captures";
        return {};
    }
    std::vector<Datagram> seeds;
    for (const char* lasers : {"16", "32"}) {
        std::string message;
        if (!capture::writeCapture("LirvanEvro", path, {{"rotations", "2"}, {"rpm", "1200"}, {"lasers", lasers}},
                                   &message)) {
            if (error)
                *error = message;
            std::remove(path.c_str());
            return {};
        }
        seeds.push_back(fileBytes(path));
    }
    std::remove(path.c_str());
    return seeds;
}

// Calls f(model, bytes) with every sample capture of every generated model,
// and, for a model that can embed its corrections reply, its first sample
// once more with the reply.
template <class F>
bool forEachSampleCapture(std::string* error, F&& f)
{
    // One path serves all samples, each overwriting the last, so f must take what it needs from
    // the file before it returns.
    const std::string path = temporaryPath();
    if (path.empty()) {
        if (error)
            *error = "no temporary file for the sample captures";
        return false;
    }
    for (const capture::CaptureModel* m : capture::models()) {
        // A copy, because the extra sample with the reply is added to this list and not to the
        // model's own.
        std::vector<capture::CaptureOptions> samples = m->samples;
        for (const capture::OptionSpec& o : m->options)
            if (o.name == "corrections" && !samples.empty()) {
                samples.push_back(samples.front());
                samples.back()[o.name] = "";
            }
        for (const capture::CaptureOptions& options : samples) {
            std::string message;
            // One failed sample ends the walk, and the callers then drop the seeds they had
            // already gathered.
            if (capture::write(*m, path, options, message) != capture::CaptureStatus::Written) {
                if (error)
                    *error = m->name + " sample: " + message;
                std::remove(path.c_str());
                return false;
            }
            f(*m, path);
        }
    }
    std::remove(path.c_str());
    return true;
}

// Whole sample captures of every model (cut to a size a fuzzer still
// mutates quickly: a cut record is a case of its own).
std::vector<Datagram> seedWholeCaptures(std::string* error, std::size_t kMaxCapture = 384 * 1024)
{
    std::vector<Datagram> seeds;
    if (!forEachSampleCapture(error, [&](const capture::CaptureModel&, const std::string& path) {
            Datagram bytes = fileBytes(path);
            if (bytes.size() > kMaxCapture)
                bytes.resize(kMaxCapture);
            seeds.push_back(std::move(bytes));
        }))
        return {};
    return seeds;
}

// The datagrams of every sample capture in order, as the stream target
// reads them: u16 little-endian length, a gap of 1 ms, the datagram.
std::vector<Datagram> seedStreams(std::string* error)
{
    constexpr std::size_t kMaxStream = 256 * 1024;
    std::vector<Datagram> seeds;
    if (!forEachSampleCapture(error, [&](const capture::CaptureModel&, const std::string& path) {
            Datagram stream;
            zelto::PcapLoader loader;
            // A capture that does not load adds no seed but does not fail the whole list.
            if (loader.load(path) != 0)
                return;
            loader.callback([&](const std::uint8_t* d, std::uint32_t n) {
                // A datagram is left out if its length does not fit the two length bytes or its
                // record, 3 + n bytes, would push the stream past the limit; records are never
                // cut.
                if (n > 0xFFFF || stream.size() + 3 + n > kMaxStream)
                    return 1;
                // For n = 1206 (0x04B6) the head is B6 04 01.
                const std::uint8_t head[3] = {std::uint8_t(n), std::uint8_t(n >> 8), 1};
                stream.insert(stream.end(), head, head + 3);
                stream.insert(stream.end(), d, d + n);
                return 0;
            });
            while (loader.next() >= 0) {
            }
            if (!stream.empty())
                seeds.push_back(std::move(stream));
        }))
        return {};
    return seeds;
}

} // namespace

std::vector<Datagram> seedInputs(const std::string& target, std::string* error)
{
    if (target == "CaptureReader")
        return seedCaptures(error);
    if (target == "FrameWalk")
        return seedRotations(error);
    if (target == "Recogniser")
        return seedRecogniserInputs(error);
    if (target == "WholeCapture")
        return seedWholeCaptures(error);
    if (target == "StreamRecording")
        return seedStreams(error);
    // Every step of these lists, sorts and writes the frame's points: a
    // shorter capture keeps the runs quick.
    if (target == "StatusViews" || target == "PointWriters")
        return seedWholeCaptures(error, 128 * 1024);
    if (error)
        *error = "no seed inputs for " + target;
    return {};
}

std::vector<Datagram> seedDatagrams(const std::string& model, std::string* error, std::size_t perSample,
                                    std::vector<int>* ports)
{
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return std::vector<Datagram>{};
    };
    const capture::CaptureModel* m = capture::findModel(model);
    if (!m)
        return fail("the capture generator has no model " + model);
    if (m->samples.empty())
        return fail(model + " lists no sample captures");
    const std::string path = temporaryPath();
    if (path.empty())
        return fail("no temporary file for the sample captures");
    std::vector<Datagram> seeds;
    for (const capture::CaptureOptions& options : m->samples) {
        std::string message;
        if (capture::write(*m, path, options, message) != capture::CaptureStatus::Written) {
            std::remove(path.c_str());
            return fail(model + " sample: " + message);
        }
        std::vector<Datagram> all;
        std::vector<int> allPorts;
        zelto::PcapLoader loader;
        if (loader.load(path) == 0) {
            loader.callback([&](const std::uint8_t* d, std::uint32_t n) {
                all.emplace_back(d, d + n);
                return 0;
            });
            // resize fills only the entries added since the last step, so each new datagram gets
            // the port of the record just read and the two lists stay aligned; a step that yields
            // no datagram adds nothing.
            while (loader.next() >= 0)
                allPorts.resize(all.size(), loader.distinationPort());
        }
        // Also reached when the capture did not load.
        if (all.empty()) {
            std::remove(path.c_str());
            return fail(model + " sample capture holds no datagram");
        }
        const std::size_t take = std::min(perSample, all.size());
        for (std::size_t k = 0; k < take; ++k) {
            // Spreads the picks from the first datagram to the last: 4 of 10 gives 0, 3, 6 and 9.
            // No index repeats, so no datagram is moved from twice, and a single pick avoids the
            // division by zero.
            const std::size_t i = take > 1 ? k * (all.size() - 1) / (take - 1) : 0;
            seeds.push_back(std::move(all[i]));
            if (ports)
                ports->push_back(allPorts[i]);
        }
    }
    std::remove(path.c_str());
    return seeds;
}

// The floor decides up to a largest seed of 2048 bytes, and for an empty list; a largest seed of
// 3000 gives 6000.
std::size_t maxInputLength(const std::vector<Datagram>& seeds)
{
    std::size_t largest = 0;
    for (const Datagram& d : seeds)
        largest = std::max(largest, d.size());
    return std::max<std::size_t>(4096, 2 * largest);
}

// With a check that depends only on the bytes, the same seeds and rngSeed give the same sequence
// of inputs again.
Mutator::Mutator(const std::vector<Datagram>& seeds, Check check, std::uint32_t rngSeed)
    : pool_(seeds), check_(check), maxLength_(maxInputLength(seeds)), rng_(rngSeed)
{
    // Indexed by length from 0 to maxLength_ inclusive, hence one more entry. Seeds always fit,
    // since the limit is at least twice the largest.
    acceptedLength_.resize(maxLength_ + 1);
    for (const Datagram& d : seeds)
        if (check_(d.data(), std::uint32_t(d.size())) == 0)
            acceptedLength_[d.size()] = true;
    current_.reserve(maxLength_);
}

std::uint8_t Mutator::randomByte()
{
    // Edge values find off-by-one counts more often than uniform bytes do.
    static constexpr std::uint8_t kEdges[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF};
    if (rng_() % 4 == 0)
        return kEdges[rng_() % sizeof kEdges];
    return std::uint8_t(rng_());
}

// Draws once for every four bytes and uses the low byte first; the last draw may be used in part.
// Does nothing when from is at or past the end.
void Mutator::fillRandom(Datagram& d, std::size_t from)
{
    for (std::size_t i = from; i < d.size(); i += 4) {
        const std::uint32_t r = rng_();
        for (std::size_t k = 0; k < 4 && i + k < d.size(); ++k)
            d[i + k] = std::uint8_t(r >> (8 * k));
    }
}

// The reference is to current_, which the next call overwrites, so a caller that wants to keep the
// input must copy it.
const Datagram& Mutator::next()
{
    if (pool_.empty())
        current_.clear();
    else
        current_ = pool_[rng_() % pool_.size()];
    for (int k = 1 + int(rng_() % 4); k > 0; --k)
        mutateOnce();
    const std::size_t n = current_.size();
    // The bound guards the index, and looking at the length first saves a check call for lengths
    // already known. Once the pool is full, new lengths are still marked but their inputs are not
    // kept.
    if (n <= maxLength_ && !acceptedLength_[n] && check_(current_.data(), std::uint32_t(n)) == 0) {
        acceptedLength_[n] = true;
        if (pool_.size() < kMaxPool)
            pool_.push_back(current_);
    }
    return current_;
}

// Of 16 draws, bit flips and overwrites get three each, length changes and splices two each,
// truncation and random bytes one each, and the header rewrite the remaining four.
void Mutator::mutateOnce()
{
    Datagram& d = current_;
    // Needs a non-empty datagram, as the modulo would divide by zero; each use is guarded for
    // that.
    const auto at = [&]() { return std::size_t(rng_() % d.size()); };
    switch (rng_() % 16) {
    case 0:
    case 1:
    case 2: // bit flips
        for (int n = 1 + int(rng_() % 8); n > 0 && !d.empty(); --n)
            d[at()] ^= std::uint8_t(1u << (rng_() % 8));
        break;
    case 3:
    case 4:
    case 5: // byte overwrites
        for (int n = 1 + int(rng_() % 4); n > 0 && !d.empty(); --n)
            d[at()] = randomByte();
        break;
    case 6: // truncation
        // at() is below the size, so at least one byte goes and possibly all.
        d.resize(d.empty() ? 0 : at());
        break;
    case 7:
    case 8: { // a few bytes more or less
        const std::size_t delta = 1 + rng_() % 64;
        if (rng_() % 2) {
            // Growth stops at maxLength_: 4090 bytes plus 20 under a limit of 4096 gives 4096.
            const std::size_t grown = std::min(d.size() + delta, maxLength_);
            while (d.size() < grown)
                d.push_back(randomByte());
        } else {
            d.resize(d.size() > delta ? d.size() - delta : 0);
        }
        break;
    }
    case 9:
    case 10: { // splice: a run of another seed's bytes, or its tail after a cut
        if (pool_.empty())
            break;
        const Datagram& other = pool_[rng_() % pool_.size()];
        if (other.empty() || d.empty())
            break;
        if (rng_() % 2) {
            // The result has exactly the other seed's length: with 100 bytes here, 60 there and a
            // cut at 40, it is 40 of ours and the last 20 of theirs.
            const std::size_t cut = std::min(at(), other.size());
            d.resize(cut);
            d.insert(d.end(), other.begin() + std::ptrdiff_t(cut), other.end());
        } else {
            // Overwrites up to 64 bytes, usually at a different offset than they came from; the
            // run stops at the end of either datagram, so the length stays.
            const std::size_t len = 1 + rng_() % 64, from = rng_() % other.size(), to = at();
            for (std::size_t i = 0; i < len && from + i < other.size() && to + i < d.size(); ++i)
                d[to + i] = other[from + i];
        }
        break;
    }
    case 11: { // random bytes
        d.resize(rng_() % (maxLength_ + 1));
        fillRandom(d, 0);
        break;
    }
    default: { // rewrite header bytes, then find a length the check accepts
        if (d.empty())
            break;
        // Counts and versions sit in the first bytes; nudging one reaches the
        // neighbouring layouts, a new value the far ones.
        for (int n = 1 + int(rng_() % 3); n > 0; --n) {
            std::uint8_t& b = d[std::size_t(rng_() % std::min<std::size_t>(d.size(), 64))];
            const int delta = 1 + int(rng_() % 16);
            // The narrowing wraps: 0xFF + 2 becomes 0x01, and 0x00 - 1 becomes 0xFF.
            b = rng_() % 2 ? randomByte() : std::uint8_t(rng_() % 2 ? b + delta : b - delta);
        }
        const std::size_t kept = d.size();
        // Padded to the limit so that the check may read up to whichever length it is offered.
        d.resize(maxLength_, 0);
        // Tries each length from 0 to maxLength_ once, beginning at a random one and wrapping
        // round, so that where several are accepted the same one is not always picked.
        const std::size_t start = rng_() % (maxLength_ + 1);
        for (std::size_t k = 0; k <= maxLength_; ++k) {
            const std::size_t length = (start + k) % (maxLength_ + 1);
            if (check_(d.data(), std::uint32_t(length)) == 0) {
                d.resize(length);
                // Only the padding is randomised, and nothing is when the length found is no
                // longer than before. The check saw zeros there, so one that reads those bytes may
                // judge the final input differently.
                fillRandom(d, kept);
                return;
            }
        }
        // No length was accepted: drop the padding and keep the rewritten header at its old
        // length, which still exercises the refusal.
        d.resize(kept);
        break;
    }
    }
}

void abortBroken(const char* rule)
{
    std::fprintf(stderr, "stack fuzz: %s\n", rule);
    std::abort();
}

} // namespace nimbulo::fuzz
