#include <zelto/angle_table.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace zelto {

namespace {

// One block serves both tables: cos(x) is sin(x + 90 degrees), so the
// cosine table starts a quarter turn into a sine table that runs on for a
// quarter turn more. A quarter turn is a whole number of entries, and the
// two double computations round to the same float everywhere but at
// 90 degrees, where both lie within 1e-15 of zero. Both tables as their
// own blocks held 74 MB resident in every process that decodes; this one 46.
constexpr int kQuarter = MAX_AZI_LEN / 4;
static_assert(MAX_AZI_LEN % 4 == 0, "a quarter turn is a whole number of entries");
constexpr int kEntries = MAX_AZI_LEN + kQuarter;
constexpr std::size_t kTableBytes = std::size_t(kEntries) * sizeof(float);
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMappedBytes = (kTableBytes + kHugePage - 1) / kHugePage * kHugePage;

// The decoders read both tables at a new place every block: on 4 KiB pages
// nearly every block also misses the TLB, so the tables ask for huge pages.
float* mapTable()
{
    void* p = mmap(nullptr, kMappedBytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // Aligned to a huge page; the slack before and after goes back.
    auto* base = static_cast<char*>(p);
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(base);
    char* aligned = reinterpret_cast<char*>((addr + kHugePage - 1) / kHugePage * kHugePage);
    if (aligned > base)
        munmap(base, std::size_t(aligned - base));
    const std::size_t tail = std::size_t(base + kMappedBytes + kHugePage - (aligned + kMappedBytes));
    if (tail > 0)
        munmap(aligned + kMappedBytes, tail);
#ifdef MADV_HUGEPAGE
    madvise(aligned, kMappedBytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<float*>(aligned);
}

// Entries [begin, end) of the block: the sine of a turn, then the cosine of
// its last quarter (the entries only the cosine table reads), each the float
// that std::sin or std::cos of its angle rounds to. Every process that
// decodes builds them, so the entry is taken by angle addition from two
// small tables (a coarse and a fine step) in double, a few multiplies
// instead of a call to the library; where that double lies too near the
// point between two floats to be sure which one the library's value rounds
// to, the library is asked. The loop is plain arithmetic and stores into the
// process's own mapping, so the sanitizer build leaves it uninstrumented
// (its checks nearly doubled the build's CPU time there).
constexpr int kFineSteps = 4096;
constexpr double kRadPerStep = M_PI / 180.0 / (CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
// Far above the error of the sum (a few units of 1e-16 for values within 1).
constexpr double kSumError = 1e-14;

#if defined(__GNUC__)
__attribute__((no_sanitize("address", "undefined")))
#endif
void buildAngleTableRows(float* table, int begin, int end)
{
    // sin and cos of the coarse steps (multiples of kFineSteps) and of the
    // fine steps below one coarse step.
    constexpr int kCoarse = (kEntries + kFineSteps - 1) / kFineSteps + 1;
    std::vector<double> coarseSin(kCoarse), coarseCos(kCoarse), fineSin(kFineSteps), fineCos(kFineSteps);
    for (int k = 0; k < kCoarse; ++k) {
        coarseSin[std::size_t(k)] = std::sin(double(k) * kFineSteps * kRadPerStep);
        coarseCos[std::size_t(k)] = std::cos(double(k) * kFineSteps * kRadPerStep);
    }
    for (int k = 0; k < kFineSteps; ++k) {
        fineSin[std::size_t(k)] = std::sin(k * kRadPerStep);
        fineCos[std::size_t(k)] = std::cos(k * kRadPerStep);
    }
    for (int i = begin; i < end; ++i) {
        // The cosine entries' values are the sine's of the same steps (a
        // quarter turn on), though the library is asked for the cosine.
        const auto hi = std::size_t(i / kFineSteps), lo = std::size_t(i % kFineSteps);
        const double sum = coarseSin[hi] * fineCos[lo] + coarseCos[hi] * fineSin[lo];
        const float below = static_cast<float>(sum - kSumError), above = static_cast<float>(sum + kSumError);
        if (below == above)
            table[i] = below;
        else
            table[i] = i < MAX_AZI_LEN ? static_cast<float>(std::sin(i * kRadPerStep))
                                       : static_cast<float>(std::cos((i - kQuarter) * kRadPerStep));
    }
}

} // namespace

AngleTable::AngleTable() : sin_(mapTable()), cos_(sin_ + kQuarter)
{
    // Four threads share the one-off build where there are cores to spare.
    constexpr int kParts = 4;
    std::vector<std::thread> workers;
    for (int part = 0; part < kParts; ++part) {
        workers.emplace_back([this, part] {
            buildAngleTableRows(sin_, int(std::int64_t(kEntries) * part / kParts),
                                int(std::int64_t(kEntries) * (part + 1) / kParts));
        });
    }
    for (auto& w : workers)
        w.join();
    quarter_ = static_cast<SinCos*>(std::malloc(std::size_t(kQuarter) * sizeof(SinCos)));
    if (!quarter_)
        throw std::bad_alloc();
    for (int r = 0; r < kQuarter; ++r)
        quarter_[r] = {sin_[r], cos_[r]};
    for (int q = 0; q < 4; ++q)
        axes_[q] = {sin_[q * kQuarter], cos_[q * kQuarter]};
}

AngleTable::~AngleTable()
{
    munmap(sin_, kMappedBytes);
    std::free(quarter_);
}

const AngleTable& AngleTable::instance()
{
    static const AngleTable table;
    return table;
}

}  // namespace zelto
