// The smoke test's own process connects to X. libxkbcommon-x11 copies the
// keymap names with strndup from buffers that are exactly as long as the
// name, which is valid; AddressSanitizer's strict string checks (on in the
// test command) read on to a terminator and stop the process inside the
// system library. This bounded strndup, found before libc's and the
// sanitizer's, reads no byte past n.
#include <cstdlib>
#include <cstring>

extern "C" char* strndup(const char* s, size_t n) noexcept
{
    const void* end = std::memchr(s, 0, n);
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - s) : n;
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, s, length);
    copy[length] = '\0';
    return copy;
}
