#pragma once

#include "default_export.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>

namespace zelto {

// A streaming SHA-256 digest over data fed in pieces; one object per digest.
class NIMBULO_DEFAULT_EXPORT SHA256_USE {
public:
    static constexpr std::size_t kDigestSize = 32;

    SHA256_USE();
    SHA256_USE(const SHA256_USE&) = delete;
    SHA256_USE& operator=(const SHA256_USE&) = delete;

    void update(const std::uint8_t* data, std::size_t length);
    // Writes the 32 raw digest bytes (not hexadecimal text) to `out`.
    void hexdigest(std::uint8_t* out);

private:
    QCryptographicHash hash_;
};

} // namespace zelto
