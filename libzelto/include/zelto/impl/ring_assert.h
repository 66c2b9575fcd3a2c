#pragma once
// Always-on precondition check of the ring containers. Ring misuse is a
// programmer error that would otherwise corrupt packets silently, so it stops
// the program in release builds too, quoting the failed expression.
#include <cstdio>
#include <cstdlib>

namespace zelto::impl {

[[noreturn]] inline void assertFailed(const char* expr, const char* file, int line,
                                      const char* function) noexcept
{
    std::fprintf(stderr, "ASSERT: \"%s\" in file %s, line %d (%s)\n", expr, file, line, function);
    std::fflush(stderr);
    std::abort();
}

} // namespace zelto::impl

#if defined(__GNUC__)
#define ZELTO_ASSERT_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define ZELTO_ASSERT_LIKELY(x) (x)
#endif

#define ZELTO_ASSERT(cond)                                                               \
    do {                                                                                 \
        if (!ZELTO_ASSERT_LIKELY(cond))                                                  \
            ::zelto::impl::assertFailed(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__); \
    } while (false)
