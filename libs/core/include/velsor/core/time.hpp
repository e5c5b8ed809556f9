#pragma once
// Wall-clock instants as text: RFC 3339 in and out, compact UTC ids, and local time for display.
// Current time always comes from an injectable Clock (clock.hpp).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "velsor/core/clock.hpp"
#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"

namespace velsor::time {

// An instant in UTC with nanosecond resolution.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The clock's current wall time.
UtcTime now(const Clock& clock);

// Parses RFC 3339 date-time text ("2025-03-14T17:15:30.25+08:00", "…Z") and converts it to UTC.
// The separator may be 'T', 't' or a space; the zone 'Z', 'z' or ±HH:MM; the fraction has any
// number of digits (beyond nine they are cut).
Result<UtcTime> parse_rfc3339(std::string_view text);

// "2025-03-14T09:15:30.250Z": a fraction only when the sub-second part is not zero, with 3
// digits when it is whole milliseconds, else 6 when whole microseconds, else 9.
std::string format_rfc3339(UtcTime at);

// "20261216T183000.123Z": UTC, milliseconds truncated.
std::string compact_utc_id(UtcTime at);

// A calendar date and time of day, without a zone.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1–12
  int day = 1;    // 1–31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

CivilTime to_utc_civil(UtcTime at);
// The instant in the local time zone of the process (TZ, /etc/localtime), as the system names it
// at the call: a zone changed while the program runs is followed.
CivilTime to_local(UtcTime at);
// How far the local time zone is ahead of UTC at the instant (negative west of UTC), as
// to_local reads it.
std::chrono::seconds local_offset(UtcTime at);

// Formats with a small strftime subset: %Y %m %d %H %M %S, %b (English month abbreviations
// "Jan" … "Dec", whatever the locale) and %%.
std::string format_civil(const CivilTime& t, std::string_view pattern);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int year, int month, int day);

}  // namespace velsor::time

// Instants are written and read as RFC 3339 text wherever a record holds one.
template <>
struct velsor::TextInfo<velsor::time::UtcTime> {
  static Result<velsor::time::UtcTime> parse(std::string_view s) {
    return velsor::time::parse_rfc3339(s);
  }
  static std::string text(const velsor::time::UtcTime& t) {
    return velsor::time::format_rfc3339(t);
  }
};
