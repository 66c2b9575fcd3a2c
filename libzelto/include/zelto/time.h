#pragma once
// The time types every layer shares: nanoseconds on the system clock, time
// intervals and the calendar conversions of packet times (UTC, exact integer
// arithmetic, independent of the machine's time zone).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace zelto {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::time_point<std::chrono::system_clock, Duration>;

class TimeInterval {
public:
    TimeInterval() = default;
    TimeInterval(Time begin, Time end) : begin_(begin), end_(end) {}

    TimeInterval get() const { return *this; }
    void set(const TimeInterval& other) { *this = other; }

    Time begin() const { return begin_; }
    Time end() const { return end_; }
    void begin(Time t) { begin_ = t; }
    void end(Time t) { end_ = t; }

    Duration duration() const { return end_ - begin_; }
    // The unset interval (begin at the epoch) counts as empty, like a reversed one.
    bool empty() const { return begin_ == Time{} || begin_ > end_; }
    bool contains(Time t) const { return begin_ <= t && t <= end_; }
    bool contains(const TimeInterval& other) const
    {
        return contains(other.begin_) && contains(other.end_);
    }
    TimeInterval& operator&=(const TimeInterval& other)
    {
        end_ = std::min(end_, other.end_);
        begin_ = std::max(begin_, other.begin_);
        return *this;
    }

private:
    Time begin_{};
    Time end_{};
};

inline bool operator<(const TimeInterval& a, const TimeInterval& b)
{
    return a.begin() < b.begin() || (a.begin() == b.begin() && a.end() < b.end());
}
inline bool operator!=(const TimeInterval& a, const TimeInterval& b)
{
    return a.begin() != b.begin() || a.end() != b.end();
}
inline bool operator==(const TimeInterval& a, const TimeInterval& b) { return !(a != b); }
inline TimeInterval operator&(TimeInterval a, const TimeInterval& b) { return a &= b; }

inline double toSeconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }
inline double toSeconds(Time t) { return toSeconds(t.time_since_epoch()); }
inline Duration toDuration(double seconds)
{
    return Duration(static_cast<std::int64_t>(seconds * 1e9));
}
inline Time toTime(double seconds) { return Time{} + toDuration(seconds); }
inline Duration toDuration(std::uint64_t us)
{
    return Duration(static_cast<std::int64_t>(us * 1000u));
}
inline Time toTime(std::uint64_t us) { return Time{} + toDuration(us); }
inline std::int64_t toUs(Duration d) { return d.count() / 1000; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12); exact
// integer arithmetic, independent of the machine's time zone.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

inline Time toTime(std::int64_t secondsSinceEpoch, std::uint32_t us)
{
    return Time{} + std::chrono::seconds(secondsSinceEpoch) + Duration(std::int64_t(us) * 1000);
}

// Seconds since the epoch of calendar fields read as UTC, negative before
// it. Out-of-range fields carry over as in timegm (month 13 is January of
// the next year). The minutes and seconds only add to the result, so a
// conversion of the date and hour alone can be reused for any of them.
inline std::int64_t calendarSeconds(const std::tm& cal)
{
    std::int64_t year = std::int64_t(cal.tm_year) + 1900;
    std::int64_t month = cal.tm_mon;
    year += month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    const std::int64_t days = daysFromCivil(year, unsigned(month + 1), 1) + cal.tm_mday - 1;
    return days * 86400 + std::int64_t(cal.tm_hour) * 3600 + std::int64_t(cal.tm_min) * 60 + cal.tm_sec;
}

// The calendar fields are read as UTC; a time before the epoch gives the
// epoch.
inline Time toTime(const std::tm& cal, std::uint32_t us)
{
    const std::int64_t secs = calendarSeconds(cal);
    if (secs < 0)
        return Time{};
    return toTime(secs, us);
}

} // namespace zelto
