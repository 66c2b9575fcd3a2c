/*
 * Checks SHA256_USE against known digests and checks that the way a message is split over update
 * calls does not change the result. digestOf feeds a message whole or in pieces and returns the
 * digest as hex text, which is compared with the table. The second test cuts a message in two and
 * compares with the digest from a single update. The sizes gather around 55, 56 and 64 bytes,
 * where the padding or a full block changes the work to be done.
 */
#include <default/sha256_use.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Needs 32 readable bytes and gives 64 lower-case digits, the form used in the table.
std::string hex(const std::uint8_t* digest)
{
    std::string out;
    // Two digits and the terminating zero that snprintf adds.
    char two[3];
    for (int k = 0; k < 32; ++k) {
        std::snprintf(two, sizeof two, "%02x", digest[k]);
        out += two;
    }
    return out;
}

// Digest of `data` fed in pieces of `piece` bytes (0: in one update).
std::string digestOf(const std::vector<std::uint8_t>& data, std::size_t piece)
{
    zelto::SHA256_USE sha;
    if (piece == 0) {
        // An empty message still gets one update of length 0 here, while the loop below makes no
        // call for it; both must give the digest of the empty message.
        sha.update(data.data(), data.size());
    } else {
        // The last piece may be shorter: 120 bytes in pieces of 55 go in as 55, 55 and 10.
        for (std::size_t at = 0; at < data.size(); at += piece)
            sha.update(data.data() + at, std::min(piece, data.size() - at));
    }
    std::uint8_t digest[32] = {};
    sha.hexdigest(digest);
    return hex(digest);
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> pattern(std::size_t n)
{
    std::vector<std::uint8_t> out(n);
    // The bytes run 7, 38, 69 and so on. Since 31 is odd, the values repeat only after 256 bytes,
    // so a lost or swapped byte within a block changes the message.
    for (std::size_t k = 0; k < n; ++k)
        out[k] = std::uint8_t((k * 31 + 7) % 256);
    return out;
}

struct Vector {
    const char* name;
    std::vector<std::uint8_t> message;
    const char* digest;
};

// The published SHA-256 examples, and messages around the padding limits
// (55 bytes still fit the length in one block, 56 need a second one).
const std::vector<Vector>& vectors()
{
    // Built on the first call and kept, so the returned reference stays valid. The 120-byte
    // message is 64 + 56, which puts the padding limit in the second block.
    static const std::vector<Vector> all = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         bytesOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::vector<std::uint8_t>(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"55 bytes", pattern(55), "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
        {"56 bytes", pattern(56), "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
        {"63 bytes", pattern(63), "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
        {"64 bytes", pattern(64), "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
        {"65 bytes", pattern(65), "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
        {"120 bytes", pattern(120), "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
    };
    return all;
}

TEST(Sha256, MatchesPublishedDigestsWholeAndInPieces)
{
    for (const Vector& v : vectors()) {
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(55), std::size_t(56),
                                  std::size_t(63), std::size_t(64)}) {
            EXPECT_EQ(digestOf(v.message, piece), v.digest) << v.name << ", pieces of " << piece;
        }
    }
}

TEST(Sha256, SplitAtThePaddingLimitsMatchesOneUpdate)
{
    // A message of n bytes fed as n = cut + rest, for every cut of interest.
    for (std::size_t n : {std::size_t(55), std::size_t(56), std::size_t(63), std::size_t(64), std::size_t(128)}) {
        const std::vector<std::uint8_t> data = pattern(n);
        // The reference is the class's own single-update digest, so lengths without a table entry,
        // such as 128, can be tested too.
        const std::string whole = digestOf(data, 0);
        for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(55), std::size_t(56),
                                std::size_t(63), std::size_t(64)}) {
            // A cut equal to n is allowed and makes the second update empty. A larger one, such as
            // 56 of 55 bytes, would make n - cut wrap to a huge length.
            if (cut > n)
                continue;
            zelto::SHA256_USE sha;
            sha.update(data.data(), cut);
            sha.update(data.data() + cut, n - cut);
            std::uint8_t digest[32];
            sha.hexdigest(digest);
            EXPECT_EQ(hex(digest), whole) << n << " bytes cut at " << cut;
        }
    }
}

} // namespace
