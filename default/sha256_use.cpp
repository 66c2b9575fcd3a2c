/*
 * Runs SHA-256 over bytes handed in pieces and copies out the raw digest at the end.
 */
#include "sha256_use.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstring>

namespace zelto {

SHA256_USE::SHA256_USE() : hash_(QCryptographicHash::Sha256) {}

void SHA256_USE::update(const std::uint8_t* data, std::size_t length)
{
    // QCryptographicHash takes int lengths; feed larger inputs in pieces.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    while (length > 0) {
        const std::size_t n = std::min(length, kPiece);
        hash_.addData(reinterpret_cast<const char*>(data), int(n));
        data += n;
        length -= n;
    }
}

void SHA256_USE::hexdigest(std::uint8_t* out)
{
    const QByteArray digest = hash_.result();
    // The smaller size bounds the copy, so out needs room for kDigestSize bytes and is left
    // untouched past a shorter digest.
    std::memcpy(out, digest.constData(), std::min<std::size_t>(kDigestSize, std::size_t(digest.size())));
}

} // namespace zelto
