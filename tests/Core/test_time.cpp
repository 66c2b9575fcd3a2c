/*
 * Checks time conversions and interval arithmetic. The conversion test is repeated under several
 * TZ settings, because a result that leans on the machine's local zone would pass in UTC and fail
 * elsewhere. The fixture changes the process environment before a case and puts it back
 * afterwards, so later tests see the zone they started with.
 */
#include <Core/miscellany.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace zelto;
using namespace std::chrono;

namespace {

// Runs every case with the machine's zone set to one of these.
class TimeInZone : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        // Copied, because the setenv below may invalidate the pointer that getenv returned.
        saved_ = old ? old : "";
        // Kept apart from saved_ so that an unset TZ is restored as unset rather than as an empty
        // string.
        hadTz_ = old != nullptr;
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

Time atNs(std::int64_t ns)
{
    return Time{} + nanoseconds(ns);
}

} // namespace

TEST_P(TimeInZone, ConversionsAreUtcWhateverTheZone)
{
    // Seconds and durations.
    EXPECT_EQ(toSeconds(Time{}), 0.0);
    EXPECT_EQ(toTime(0.0), Time{});
    EXPECT_EQ(toDuration(1.5), nanoseconds(1500000000));
    // -1.5 ns becomes -1, so the cut is toward zero; rounding down would give -2. toUs below
    // treats -1500 ns the same way.
    EXPECT_EQ(toDuration(-0.0000000015), nanoseconds(-1));
    EXPECT_EQ(toUs(nanoseconds(-1500)), -1);
    EXPECT_EQ(toUs(nanoseconds(1999)), 1);
    EXPECT_EQ(toTime(std::uint64_t(7)), atNs(7000));
    EXPECT_DOUBLE_EQ(toSeconds(atNs(2500000000)), 2.5);

    // Dates: truncation to whole milliseconds, measured in UTC.
    const QDateTime d = nimbulo::toQDateTime(atNs(1234567));
    EXPECT_EQ(d.timeSpec(), Qt::UTC);
    EXPECT_EQ(d.toString("yyyy-MM-dd hh:mm:ss.zzz"), "1970-01-01 00:00:00.001");

    const Time march = atNs(1614834367089000000LL);
    EXPECT_EQ(nimbulo::dateMsTimeString2Time("2021-03-04 05:06:07.089"), march);
    EXPECT_EQ(nimbulo::toQDateTime(march).toString("yyyy-MM-dd hh:mm:ss.zzz"),
              "2021-03-04 05:06:07.089");
    EXPECT_EQ(nimbulo::toTime(nimbulo::toQDateTime(march)), march);
    // A local date is taken as the instant it denotes.
    EXPECT_EQ(nimbulo::toTime(nimbulo::toQDateTime(march).toLocalTime()), march);
    // Below a millisecond is cut off, not rounded.
    EXPECT_EQ(nimbulo::toTime(nimbulo::toQDateTime(march + microseconds(999))), march);

    // Calendar fields are read as UTC.
    std::tm cal{};
    // std::tm counts years from 1900 and months from 0, so these fields mean 2021-03-04 05:06:07.
    cal.tm_year = 121;
    cal.tm_mon = 2;
    cal.tm_mday = 4;
    cal.tm_hour = 5;
    cal.tm_min = 6;
    cal.tm_sec = 7;
    EXPECT_EQ(toTime(cal, 250), atNs(1614834367000000000LL + 250000));
    // Now 1969-03-04: the result is clamped to the epoch instead of going negative.
    cal.tm_year = 69; // before the epoch
    EXPECT_EQ(toTime(cal, 0), Time{});
    std::tm leap{};
    leap.tm_year = 124;
    leap.tm_mon = 1;
    leap.tm_mday = 29;
    EXPECT_EQ(toTime(leap, 0), Time{} + seconds(1709164800));
    EXPECT_EQ(toTime(std::int64_t(10), 5), atNs(10000005000LL));
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeInZone,
                         ::testing::Values("UTC", "Asia/Tokyo", "America/New_York"));

TEST(TimeInterval, OrderingIntersectionAndContainment)
{
    const TimeInterval unset;
    EXPECT_FALSE(unset != TimeInterval());
    EXPECT_TRUE(unset.empty());

    const Time t10 = toTime(10.0), t12 = toTime(12.0), t15 = toTime(15.0), t20 = toTime(20.0),
               t30 = toTime(30.0);
    // Ordered by begin first; the end decides between equal begins.
    EXPECT_TRUE(TimeInterval(t10, t12) < TimeInterval(t10, t20));
    EXPECT_FALSE(TimeInterval(t10, t20) < TimeInterval(t10, t12));
    EXPECT_TRUE(TimeInterval(t10, t30) < TimeInterval(t12, t15));

    EXPECT_EQ(TimeInterval(t10, t20) & TimeInterval(t15, t30), TimeInterval(t15, t20));
    // The intersection takes the later begin and the earlier end, here 15 and 12. The inverted
    // pair is kept as it is, and empty() recognises it.
    const TimeInterval apart = TimeInterval(t10, t12) & TimeInterval(t15, t30);
    EXPECT_EQ(apart.begin(), t15);
    EXPECT_EQ(apart.end(), t12);
    EXPECT_TRUE(apart.empty());

    EXPECT_TRUE(TimeInterval(t15, t15).contains(t15));
    EXPECT_TRUE(TimeInterval(t10, t30).contains(TimeInterval(t12, t20)));
    EXPECT_FALSE(TimeInterval(t10, t20).contains(TimeInterval(t12, t30)));
    // An interval that begins at the epoch counts as empty, even though its end is 20 seconds
    // later.
    EXPECT_TRUE(TimeInterval(Time{}, t20).empty());
    EXPECT_EQ(TimeInterval(t10, t12).duration(), seconds(2));
}
