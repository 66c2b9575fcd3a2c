#include <zelto/angle_table.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace zelto {

namespace {

// Only the first quarter turn is stored, as sine and cosine side by side:
// the other quarters are its entries turned (AngleTable::at), and a
// decoder's two reads of an entry fall on one cache line. 18.4 MB resident
// in every process that decodes, where the sine block of a turn and a
// quarter (the cosine a quarter into it) held 46.
constexpr int kQuarter = AngleTable::kQuarter;
static_assert(MAX_AZI_LEN % 4 == 0, "a quarter turn is a whole number of entries");
constexpr std::size_t kTableBytes = std::size_t(kQuarter) * sizeof(SinCos);
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMappedBytes = (kTableBytes + kHugePage - 1) / kHugePage * kHugePage;

// The decoders read the table at a new place every block: on 4 KiB pages
// nearly every block also misses the TLB, so the table asks for huge pages.
void* mapTable(std::size_t bytes)
{
    void* p = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // Aligned to a huge page; the slack before and after goes back.
    auto* base = static_cast<char*>(p);
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(base);
    char* aligned = reinterpret_cast<char*>((addr + kHugePage - 1) / kHugePage * kHugePage);
    if (aligned > base)
        munmap(base, std::size_t(aligned - base));
    const std::size_t tail = std::size_t(base + bytes + kHugePage - (aligned + bytes));
    if (tail > 0)
        munmap(aligned + bytes, tail);
#ifdef MADV_HUGEPAGE
    madvise(aligned, bytes, MADV_HUGEPAGE);
#endif
    return aligned;
}

// The entries as the float that std::sin of each step's angle rounds to,
// taken by angle addition from two small tables (a coarse and a fine step)
// in double: a few multiplies instead of a call to the library. Where that
// double lies too near the point between two floats to be sure which one
// the library's value rounds to, the library is asked. Entry i of the
// sequence is the sine of step i, so a cosine is the entry a quarter turn
// on; past the turn (the cosines of the last quarter) the library is asked
// for the cosine. The arithmetic is plain and stores into the process's own
// memory, so the sanitizer build leaves it uninstrumented (its checks
// nearly doubled the build's CPU time there).
constexpr int kFineSteps = AngleTable::kFineSteps;
constexpr double kRadPerStep = M_PI / 180.0 / (CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
constexpr int kEntries = MAX_AZI_LEN + kQuarter;
static_assert(AngleTable::kCoarseSteps == (kEntries + kFineSteps - 1) / kFineSteps + 1, "every entry's coarse step");

void takeSteps(CoarseStep* coarse, FineStep* fine, CoarseRow* coarseRows, FineRow* fineRows)
{
    for (int k = 0; k < AngleTable::kCoarseSteps; ++k)
        coarse[k] = {std::sin(double(k) * kFineSteps * kRadPerStep), std::cos(double(k) * kFineSteps * kRadPerStep)};
    for (int k = 0; k < kFineSteps; ++k)
        fine[k] = {std::cos(k * kRadPerStep), std::sin(k * kRadPerStep)};
    // Entry r + kQuarter lies kQuarter / kFineSteps coarse steps and half a
    // fine turn on.
    constexpr int kCoarseOn = kQuarter / kFineSteps, kFineOn = kFineSteps / 2;
    for (int k = 0; k < AngleTable::kCoarseRows; ++k)
        coarseRows[k] = {coarse[k >> 1], coarse[(k >> 1) + kCoarseOn + (k & 1)]};
    for (int k = 0; k < kFineSteps; ++k)
        fineRows[k] = {fine[k], fine[(k + kFineOn) % kFineSteps]};
}

class Steps {
public:
    explicit Steps(const AngleTable& table) : table_(table) {}
    ZELTO_NO_SANITIZE float entry(int i) const
    {
        float e;
        if (table_.stepSum(i, e))
            return e;
        return i < MAX_AZI_LEN ? static_cast<float>(std::sin(i * kRadPerStep))
                               : static_cast<float>(std::cos((i - kQuarter) * kRadPerStep));
    }

private:
    const AngleTable& table_;
};

#if defined(__GNUC__)
__attribute__((no_sanitize("address", "undefined")))
#endif
void buildQuarterRows(const Steps& steps, SinCos* quarter, int begin, int end)
{
    for (int r = begin; r < end; ++r)
        quarter[r] = {steps.entry(r), steps.entry(r + kQuarter)};
}

} // namespace

AngleTable::AngleTable() : quarter_(static_cast<SinCos*>(mapTable(kMappedBytes)))
{
    takeSteps(coarse_, fine_, coarseRows_, fineRows_);
    const Steps steps(*this);
    // Four threads share the one-off build where there are cores to spare.
    constexpr int kParts = 4;
    std::vector<std::thread> workers;
    for (int part = 0; part < kParts; ++part) {
        workers.emplace_back([this, &steps, part] {
            buildQuarterRows(steps, quarter_, int(std::int64_t(kQuarter) * part / kParts),
                             int(std::int64_t(kQuarter) * (part + 1) / kParts));
        });
    }
    for (auto& w : workers)
        w.join();
    for (int q = 0; q < 4; ++q)
        axes_[q] = {steps.entry(q * kQuarter), steps.entry((q + 1) * kQuarter)};
}

AngleTable::~AngleTable()
{
    munmap(quarter_, kMappedBytes);
}

const AngleTable& AngleTable::instance()
{
    static const AngleTable table;
    return table;
}

}  // namespace zelto
