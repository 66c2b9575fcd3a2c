// -*- C++ -*-
#pragma once
// Zero-filled element storage of the rings. Large blocks (a stack's rings
// come to a few hundred megabytes) are mapped straight from the kernel: a
// page costs memory only once written and goes back at once when the ring
// does, and no allocator walks the block on release. (AddressSanitizer would
// otherwise poison the whole block's shadow at every free, tens of
// megabytes per stack.) A guard page lies on either side and the array ends
// within a cache line of the upper one, so running off either end faults
// instead of reaching a neighbour.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace zelto::impl {

// Below this a block comes from calloc: its pages and guards would cost
// more than the block.
inline constexpr std::size_t kMappedStorageMin = std::size_t(1) << 20;

inline std::size_t storagePage() noexcept
{
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return page;
}

// Bytes of the writable pages that hold `bytes`.
inline std::size_t storagePages(std::size_t bytes) noexcept
{
    const std::size_t page = storagePage();
    return (bytes + page - 1) / page * page;
}

// Where the array starts in its pages: it ends within a cache line of the
// upper guard.
inline std::size_t storageOffset(std::size_t bytes) noexcept { return (storagePages(bytes) - bytes) / 64 * 64; }

// count * size zeroed bytes, aligned to at least 16.
inline void* allocateZeroed(std::size_t count, std::size_t size)
{
    // Leaves room for rounding up to pages and the two guards.
    if (size != 0 && count > (SIZE_MAX - 4 * storagePage()) / size)
        throw std::bad_alloc();
    const std::size_t bytes = count * size;
    if (bytes < kMappedStorageMin) {
        void* p = std::calloc(count, size);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    const std::size_t page = storagePage(), pages = storagePages(bytes);
    void* base = mmap(nullptr, pages + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    char* const writable = static_cast<char*>(base) + page;
    if (mprotect(writable, pages, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, pages + 2 * page);
        throw std::bad_alloc();
    }
    return writable + storageOffset(bytes);
}

// Gives back whole pages of a block from allocateZeroed (page-aligned
// `p`, `bytes` a multiple of the page): they read as zeros again and cost
// memory only once written again. A calloc'd block keeps its pages.
inline void releaseZeroedPages(void* p, std::size_t bytes) noexcept
{
    if (bytes != 0)
        (void)madvise(p, bytes, MADV_DONTNEED);
}

inline void freeZeroed(void* p, std::size_t count, std::size_t size) noexcept
{
    if (!p)
        return;
    const std::size_t bytes = count * size;
    if (bytes < kMappedStorageMin) {
        std::free(p);
        return;
    }
    const std::size_t page = storagePage();
    munmap(static_cast<char*>(p) - storageOffset(bytes) - page, storagePages(bytes) + 2 * page);
}

} // namespace zelto::impl
