#pragma once
// The fuzz driver every sensor stack instantiates over its model's traits.
//
// `M` provides
//     using Calibration = ...;  using Status = ...;  using Point = ...;
//     static int check(const std::uint8_t* data, std::uint32_t length);      // 0 = accepted
//     static void readStatus(Status&, const std::uint8_t*, std::uint32_t);   // accepted only
//     static unsigned pointsIn(const std::uint8_t*, std::uint32_t);          // slots it fills
//     template <class Sink> static void decode(Calibration&, Status&, const std::uint8_t*,
//                                              std::uint32_t length, std::uint32_t row, Sink&&);
// and `Hooks` (derived from DefaultHooks<M>) adds what only the model knows.
//
// Two ways to run it, both seeded with datagrams from the capture generator:
//   - stack_fuzz_gtest.h: a test that mutates the seeds for a bounded time
//     (NIMBULO_FUZZ_SECONDS, default 3), in the normal and the sanitizer build;
//   - NIMBULO_LIBFUZZER_TARGET(M, Hooks): a coverage-guided libFuzzer target,
//     registered in the model's tests/.../libfuzzer.cmake (see tests/fuzz/).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace nimbulo::fuzz {

using Datagram = std::vector<std::uint8_t>;

template <class P, class = void>
struct HasCoordinates : std::false_type {};
template <class P>
struct HasCoordinates<P, std::void_t<decltype(std::declval<const P&>().x), decltype(std::declval<const P&>().y),
                                     decltype(std::declval<const P&>().z)>> : std::true_type {};

template <class P>
bool finiteCoordinates(const P& p)
{
    if constexpr (HasCoordinates<P>::value)
        return std::isfinite(double(p.x)) && std::isfinite(double(p.y)) && std::isfinite(double(p.z));
    else
        return true;
}

// What a model's hooks may change; hide a member in a derived struct.
template <class M>
struct DefaultHooks {
    // Calibration and status settings for one input; `choice` is a hash of
    // the datagram, so a failing input alone reproduces its settings.
    static void vary(typename M::Calibration&, typename M::Status&, std::uint32_t /*choice*/) {}
    // More of the model's readers of an accepted datagram (time rule, frame detector).
    static void alsoRead(const std::uint8_t*, std::uint32_t) {}
    static bool pointOk(const typename M::Point& p) { return finiteCoordinates(p); }
    // The decoder hands every slot exactly once (the model's parser relies on it).
    static constexpr bool kEverySlotOnce = false;
};

// A mirror head's frame detection of both callers over one datagram and
// what its detection reads (`reads`: corrections or their geometry), with
// state that lives across inputs as it does in a scan and a stream.
template <template <class> class Detection, class Reads, class Caller>
void feedBothCallersOver(const Reads& reads, const std::uint8_t* data, std::uint32_t length, Caller fileScan,
                         Caller liveStream)
{
    static Detection<std::uint64_t> file(fileScan);
    static Detection<std::uint32_t> live(liveStream);
    static typename Detection<std::uint64_t>::Sequences sequences;
    typename Detection<std::uint64_t>::Result f;
    typename Detection<std::uint32_t>::Result l;
    file.feed(data, length, reads, sequences, f);
    live.feed(data, length, reads, sequences, l);
}
// The same over the default corrections.
template <template <class> class Detection, class Corrections, class Caller>
void feedBothCallers(const std::uint8_t* data, std::uint32_t length, Caller fileScan, Caller liveStream)
{
    static const auto corrections = std::make_unique<Corrections>();
    feedBothCallersOver<Detection>(*corrections, data, length, fileScan, liveStream);
}

inline std::uint32_t hashBytes(const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t h = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// The one-input step. Calibration and status live across inputs, as they do
// in a stack.
// Hooks that name `StoredPoint` (and `storedOk(point, stored)`) drive the
// model's decodeStoredInPlace too: the form whose decoder also writes the
// ring's compact records.
template <class H, class = void>
struct StoresRecords : std::false_type {};
template <class H>
struct StoresRecords<H, std::void_t<typename H::StoredPoint>> : std::true_type {};

// Hooks that name `otherForms(calibration, status, data, length, row)` check
// there the model's other decode forms against its sink form (the rule
// broken, or nullptr); the driver calls it after the sink form.
template <class M, class H, class = void>
struct ChecksOtherForms : std::false_type {};
template <class M, class H>
struct ChecksOtherForms<M, H,
                        std::void_t<decltype(H::otherForms(std::declval<typename M::Calibration&>(),
                                                           std::declval<const typename M::Status&>(),
                                                           std::declval<const std::uint8_t*>(), std::uint32_t(),
                                                           std::uint32_t()))>> : std::true_type {};

// Hooks that name `sameRecord(a, b)` (bit for bit) drive the model's
// decodeInPlace too, the form the parser runs, and check each record it
// writes against the sink form's point of that slot.
template <class H, class P, class = void>
struct ChecksInPlace : std::false_type {};
template <class H, class P>
struct ChecksInPlace<H, P, std::void_t<decltype(H::sameRecord(std::declval<const P&>(), std::declval<const P&>()))>>
    : std::true_type {};

template <class M, class Hooks = DefaultHooks<M>>
class StackFuzzer {
public:
    // nullptr when the datagram went through (or was refused), else the rule it broke.
    const char* feed(const std::uint8_t* data, std::uint32_t length, std::uint32_t row)
    {
        ++inputs_;
        if (M::check(data, length) != 0)
            return nullptr;
        ++accepted_;
        Hooks::vary(calibration_, status_, hashBytes(data, length));
        M::readStatus(status_, data, length);
        Hooks::alsoRead(data, length);
        const unsigned slotCount = M::pointsIn(data, length);
        if constexpr (Hooks::kEverySlotOnce)
            seen_.assign(slotCount, 0);
        const char* broken = nullptr;
        unsigned calls = 0;
        constexpr bool kInPlace = ChecksInPlace<Hooks, typename M::Point>::value;
        if constexpr (kInPlace) {
            bySink_.resize(slotCount);
            sinkWrote_.assign(slotCount, 0);
        }
        M::decode(calibration_, status_, data, length, row, [&](int r, int slot, const typename M::Point& p) {
            ++calls;
            if constexpr (kInPlace)
                if (slot >= 0 && unsigned(slot) < slotCount)
                    bySink_[std::size_t(slot)] = p, sinkWrote_[std::size_t(slot)] = 1;
            if (broken)
                return;
            if (r < 0 || std::uint32_t(r) != row)
                broken = "a point went to another row";
            else if (slot < 0 || unsigned(slot) >= slotCount)
                broken = "a slot outside the datagram's points";
            else if (!Hooks::pointOk(p))
                broken = "a point with non-finite or impossible values";
            else if constexpr (Hooks::kEverySlotOnce)
                if (seen_[std::size_t(slot)]++)
                    broken = "a slot written twice";
        });
        if constexpr (Hooks::kEverySlotOnce)
            if (!broken && calls != slotCount)
                broken = "slots left unwritten";
        if constexpr (StoresRecords<Hooks>::value)
            if (!broken)
                broken = storedForm(data, length, row, slotCount);
        if constexpr (ChecksOtherForms<M, Hooks>::value)
            if (!broken)
                broken = Hooks::otherForms(calibration_, status_, data, length, row);
        if constexpr (kInPlace)
            if (!broken)
                broken = inPlaceForm(data, length, row, slotCount);
        return broken;
    }

    long inputs() const { return inputs_; }
    long accepted() const { return accepted_; }

private:
    // The in-place form with stored records, into rows of exactly the
    // datagram's slots, so the sanitizers see a write past them.
    const char* storedForm(const std::uint8_t* data, std::uint32_t length, std::uint32_t row, unsigned slotCount)
    {
        using Stored = typename Hooks::StoredPoint;
        const std::unique_ptr<typename M::Point[]> records(new typename M::Point[slotCount]);
        const std::unique_ptr<Stored[]> stored(new Stored[slotCount]);
        const char* broken = nullptr;
        const unsigned written = M::decodeStoredInPlace(
            calibration_, status_, data, length, row, records.get(), stored.get(), [&](unsigned first, unsigned count) {
                if (std::uint64_t(first) + count > slotCount)
                    broken = "a block done past the datagram's points";
            });
        if (broken)
            return broken;
        if (written > slotCount)
            return "the stored form wrote past the datagram's points";
        for (unsigned s = 0; s < written; ++s) {
            if (!Hooks::pointOk(records[s]))
                return "a stored form's point with non-finite or impossible values";
            if (!Hooks::storedOk(records[s], stored[s]))
                return "a stored record that is not its point's";
        }
        return nullptr;
    }

    // Into a row of exactly the datagram's slots, each byte marked first:
    // the sanitizers see a write past the row, the marks a record claimed
    // but not written.
    const char* inPlaceForm(const std::uint8_t* data, std::uint32_t length, std::uint32_t row, unsigned slotCount)
    {
        using Point = typename M::Point;
        constexpr unsigned char kMark = 0xA7;
        const std::size_t bytes = std::size_t(slotCount > 0 ? slotCount : 1) * sizeof(Point);
        const std::unique_ptr<unsigned char[]> storage(new unsigned char[bytes]);
        std::fill(storage.get(), storage.get() + bytes, kMark);
        auto* records = reinterpret_cast<Point*>(storage.get());
        const char* broken = nullptr;
        unsigned doneTo = 0;
        const unsigned written = M::decodeInPlace(calibration_, status_, data, length, row, records,
                                                  [&](unsigned first, unsigned count) {
                                                      if (first != doneTo || std::uint64_t(first) + count > slotCount)
                                                          broken = "an in-place block out of order or past the "
                                                                   "datagram's points";
                                                      else
                                                          doneTo = first + count;
                                                  });
        if (broken)
            return broken;
        if (written > slotCount)
            return "the in-place form wrote past the datagram's points";
        if (doneTo != written)
            return "the in-place form's blocks are not its records";
        if constexpr (Hooks::kEverySlotOnce)
            if (written != slotCount)
                return "the in-place form's count is not the datagram's slots";
        if (written == 0)
            return std::all_of(storage.get(), storage.get() + bytes, [](unsigned char b) { return b == kMark; })
                       ? nullptr
                       : "the in-place form wrote a row it gives no points for";
        for (unsigned s = 0; s < written; ++s)
            if (sinkWrote_[s] && !Hooks::sameRecord(records[s], bySink_[s]))
                return "an in-place record that is not the sink form's point";
        return nullptr;
    }

    typename M::Calibration calibration_{};
    typename M::Status status_{};
    std::vector<std::uint8_t> seen_;
    std::vector<typename M::Point> bySink_;
    std::vector<std::uint8_t> sinkWrote_;
    long inputs_ = 0, accepted_ = 0;
};

// The datagrams of the model's sample captures (at most `perSample` of each,
// evenly spread), written by the capture generator and read back with
// zelto::PcapLoader. Empty, with `error` set, when that fails. `ports`, when
// given, gets each seed's UDP destination port.
std::vector<Datagram> seedDatagrams(const std::string& model, std::string* error = nullptr,
                                    std::size_t perSample = 32, std::vector<int>* ports = nullptr);

// Seeds of the targets that read no single model's datagrams:
//   - "CaptureReader": small whole capture files (pcap in micro- and
//     nanoseconds, fragmented datagrams, TCP segments, pcapng);
//   - "FrameWalk": captures of whole LirvanEvro rotations;
//   - "Recogniser": every generated model's datagrams, each behind its
//     port as two little-endian bytes;
//   - "WholeCapture": every sample capture of every generated model (with
//     the corrections reply where a model embeds one), cut at 384 KiB;
//   - "StreamRecording": the datagrams of the same captures as runs of
//     records (u16 little-endian length, one byte of gap, the datagram).
// Empty, with `error` set, for another name or a failure.
std::vector<Datagram> seedInputs(const std::string& target, std::string* error = nullptr);

// Inputs never grow beyond this: twice the largest seed, at least 4 KiB.
std::size_t maxInputLength(const std::vector<Datagram>& seeds);

// Seeds with bit flips, byte overwrites, truncations, length changes,
// splices between seeds, random bytes, and header rewrites refitted to a
// length the check accepts. An accepted input of a length not seen before
// (most often a new layout) joins the inputs mutated next, so the walk goes
// on to layouts far from the seeds'.
class Mutator {
public:
    using Check = int (*)(const std::uint8_t*, std::uint32_t);
    Mutator(const std::vector<Datagram>& seeds, Check check, std::uint32_t rngSeed);
    const Datagram& next();

private:
    static constexpr std::size_t kMaxPool = 1024;
    void mutateOnce();
    std::uint8_t randomByte();
    void fillRandom(Datagram& d, std::size_t from);

    std::vector<Datagram> pool_;
    std::vector<bool> acceptedLength_;
    Check check_;
    std::size_t maxLength_;
    std::mt19937 rng_;
    Datagram current_;
};

struct FuzzReport {
    long inputs = 0, accepted = 0;
    std::string broken; // the first broken rule; empty when none
    Datagram input;     // the datagram that broke it
};

// Feeds every seed, then mutated seeds until `budget` has passed. Each input
// lives in a heap block of exactly its size, so the sanitizers see any read
// past its end.
template <class M, class Hooks = DefaultHooks<M>>
FuzzReport fuzzWithMutations(const std::vector<Datagram>& seeds, std::chrono::milliseconds budget,
                             std::uint32_t rngSeed = 20261215)
{
    StackFuzzer<M, Hooks> fuzzer;
    FuzzReport report;
    const auto feed = [&](const Datagram& d, std::uint32_t row) {
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[d.size()]);
        std::copy(d.begin(), d.end(), exact.get());
        if (const char* broken = fuzzer.feed(exact.get(), std::uint32_t(d.size()), row)) {
            report.broken = broken;
            report.input = d;
        }
        return report.broken.empty();
    };
    bool fine = true;
    for (std::size_t i = 0; i < seeds.size() && fine; ++i)
        fine = feed(seeds[i], std::uint32_t(i));
    Mutator mutator(seeds, &M::check, rngSeed);
    // The budget lengthens the run; a loaded machine still gets one
    // mutation per row before the clock is looked at.
    constexpr std::uint32_t kLeastMutations = 4096;
    const auto until = std::chrono::steady_clock::now() + budget;
    for (std::uint32_t n = 0; fine; ++n) {
        if (n >= kLeastMutations && n % 64 == 0 && std::chrono::steady_clock::now() >= until)
            break;
        fine = feed(mutator.next(), n % 4096);
    }
    report.inputs = fuzzer.inputs();
    report.accepted = fuzzer.accepted();
    return report;
}

// libFuzzer stops on an abort and keeps the input.
[[noreturn]] void abortBroken(const char* rule);

} // namespace nimbulo::fuzz

#define NIMBULO_LIBFUZZER_TARGET(Model, Hooks)                                                   \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)           \
    {                                                                                            \
        static ::nimbulo::fuzz::StackFuzzer<Model, Hooks> fuzzer;                                \
        if (size <= 0xFFFFFFFFu)                                                                 \
            if (const char* broken = fuzzer.feed(data, std::uint32_t(size), 7))                 \
                ::nimbulo::fuzz::abortBroken(broken);                                            \
        return 0;                                                                                \
    }
