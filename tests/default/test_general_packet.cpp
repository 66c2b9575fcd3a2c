#include <zelto/general_packet.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using zelto::LirvanGeneral::Delimiter;
using zelto::LirvanGeneral::Tail;

TEST(GeneralPacket, DelimiterIsEeFf)
{
    const struct {
        std::uint8_t b0, b1;
        bool valid;
    } cases[] = {{0xEE, 0xFF, true}, {0xFF, 0xEE, false}, {0xEE, 0xEE, false}, {0x00, 0x00, false}};
    for (const auto& c : cases) {
        const std::uint8_t bytes[] = {c.b0, c.b1, 0x12};
        EXPECT_EQ(Delimiter::from(bytes).isValid(), c.valid) << int(c.b0) << " " << int(c.b1);
    }
}

Tail tailWith(std::uint8_t flags, std::uint32_t us, std::vector<std::uint8_t> calendar)
{
    std::uint8_t bytes[Tail::kSize] = {};
    bytes[6] = flags;
    zelto::storeLE32(bytes + 12, us);
    for (std::size_t k = 0; k < calendar.size(); ++k)
        bytes[18 + k] = calendar[k];
    return Tail::from(bytes);
}

// The tail's calendar fields are UTC whatever zone the machine is in; the
// conversion runs on many threads, so it must not go through the C
// library's zone state either.
TEST(GeneralPacket, TailTimeIsUtcInAnyZone)
{
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    const Tail tail = tailWith(0, 250, {121, 3, 4, 5, 6, 7});
    const zelto::Time expected =
        zelto::Time{} + std::chrono::seconds(1614834367) + std::chrono::microseconds(250);
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "EST5EDT"}) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(tail.parseTime(), expected) << zone;
    }
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // Fields out of range carry over instead of being refused.
    EXPECT_EQ(tailWith(0, 0, {121, 12, 31, 23, 59, 60}).parseTime(),
              zelto::Time{} + std::chrono::seconds(1640995200));  // 2022-01-01 00:00:00
    // Before the epoch: the epoch.
    EXPECT_EQ(tailWith(0, 0, {69, 12, 31, 0, 0, 0}).parseTime(), zelto::Time{});
}

TEST(GeneralPacket, TailModeAndAngleStates)
{
    const Tail tail = tailWith(0xB5, 0, {});
    EXPECT_EQ(tail.getOperationMode(), 5);
    EXPECT_EQ(tail.getAngleState(2, 0), 2);
    EXPECT_EQ(tail.getAngleState(2, 1), 3);
    EXPECT_EQ(tail.getAngleState(1, 0), 3);
}

TEST(GeneralPacket, NewStatusRecord)
{
    const zelto::LirvanGeneralStatus status;
    EXPECT_EQ(status.motorSpeed, 0);
    EXPECT_EQ(status.returnMode, 0);
    EXPECT_EQ(status.displayedEcho, 0);
    EXPECT_EQ(status.returnsPerBlock, 1);
}

// The stream loaders hand over a 2048-byte receive buffer with a signed
// length; the record keeps at most its 1500 payload bytes.
TEST(GeneralPacket, OriginPacketKeepsAtMostItsPayload)
{
    std::vector<std::uint8_t> buffer(2048);
    for (std::size_t k = 0; k < buffer.size(); ++k)
        buffer[k] = std::uint8_t(k * 7 + 1);
    const struct {
        std::int64_t given;
        std::uint32_t kept;
    } cases[] = {{-1, 0}, {INT32_MIN, 0}, {0, 0}, {1, 1}, {1500, 1500}, {1501, 1500}, {2048, 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const zelto::OriginPacket packet(buffer.data(), c.given);
        EXPECT_EQ(packet.length, c.kept);
        for (std::uint32_t k = 0; k < zelto::OriginPacket::kCapacity; ++k)
            ASSERT_EQ(packet.data[k], k < c.kept ? buffer[k] : 0) << k;
    }
    const zelto::OriginPacket none(nullptr, 0);
    EXPECT_EQ(none.length, 0u);
    const zelto::OriginPacket nullWithLength(nullptr, 100);
    EXPECT_EQ(nullWithLength.length, 0u);
}

} // namespace
