/*
 * Converts between nanosecond UTC instants and calendar fields, and between those and text.
 * Parsing checks the fields, turns the date into a day count since 1970-01-01, then adds the time
 * of day and removes the zone offset. Formatting runs the other way: an instant is split into a
 * CivilTime, in UTC by arithmetic here or in local time through the C library, and a small pattern
 * formatter writes it out. The functions keep no state of their own, but the local ones depend on
 * the process's time zone setting.
 */
#include "velsor/core/time.hpp"

#include <ctime>
#include <limits>

namespace velsor::time {
namespace {

using namespace std::chrono;

constexpr std::string_view kMonths[] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs m in 1..12, since it indexes the table directly; the parser tests the month before it
// calls this.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Inverse of days_from_civil. Years are counted from 1 March, so a leap day falls at the end of a
// year and needs no special case. Day 0 gives era 4, yoe 369, doy 306 and mp 10, which is
// 1970-01-01.
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down: -1 lands
  // in era -1, not 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The last term matters only on the final day of an era: for doe 146096 it keeps yoe at 399
  // instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
  // On failure neither pos nor out is changed.
  if (pos + static_cast<std::size_t>(n) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(n);
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// The width counts digits only and the sign comes before the zeros: -5 at width 4 becomes -0005.
// Longer numbers are not cut.
void pad(std::string& out, long long v, int width) {
  std::string digits_text = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  if (static_cast<int>(digits_text.size()) < width)
    out.append(static_cast<std::size_t>(width) - digits_text.size(), '0');
  out += digits_text;
}

}  // namespace

// The date is not validated here. January and February count as months 10 and 11 of the previous
// year, so 1970-01-01 is computed from year 1969 and gives 0.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy =
      (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

UtcTime now(const Clock& clock) {
  return time_point_cast<nanoseconds>(clock.wall_now());
}

Result<UtcTime> parse_rfc3339(std::string_view s) {
  const auto bad = [] { return fail("invalid RFC 3339 date-time"); };
  std::size_t p = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, p, 4, year) || !expect(s, p, '-') || !digits(s, p, 2, month) ||
      !expect(s, p, '-') || !digits(s, p, 2, day)) {
    return bad();
  }
  if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return bad();
  ++p;
  if (!digits(s, p, 2, hour) || !expect(s, p, ':') || !digits(s, p, 2, minute) ||
      !expect(s, p, ':') || !digits(s, p, 2, second)) {
    return bad();
  }
  // The order matters: days_in_month runs only once the month is known to be valid. A leap second
  // written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return fail("date-time out of range");
  }
  std::int64_t nanos = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    int count = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past the ninth are consumed but dropped, so the value is truncated, not rounded.
      if (count < 9) nanos = nanos * 10 + (s[p] - '0');
      ++count;
      ++p;
    }
    if (count == 0) return bad();
    // Scales a short fraction to nanoseconds: .5 is read as 5 and multiplied by ten eight times,
    // giving 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  // The zone is mandatory.
  if (p >= s.size()) return bad();
  std::int64_t offset_seconds = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    const int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh, om;
    if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om)) return bad();
    if (oh > 23 || om > 59) return fail("date-time out of range");
    // The offset is later subtracted to reach UTC: 12:00:00+02:00 is 10:00:00Z.
    offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (p != s.size()) return bad();
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 +
                               minute * 60 + second - offset_seconds;
  // A UtcTime counts nanoseconds in 64 bits: it spans the years 1677 to 2262. A text outside
  // that span (a hand-edited file, say) is refused rather than wrapped into another date.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return fail("date-time out of range");
  return UtcTime{std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos}};
}

CivilTime to_utc_civil(UtcTime at) {
  // Rounding down keeps in_day non-negative before 1970: one nanosecond before the epoch is day -1
  // at 23:59:59.999999999.
  const auto days = floor<std::chrono::days>(at);
  const auto in_day = at - days;
  CivilTime t;
  civil_from_days(days.time_since_epoch().count(), t.year, t.month, t.day);
  const auto secs = duration_cast<seconds>(in_day).count();
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  t.nanosecond = static_cast<std::uint32_t>((in_day - seconds{secs}).count());
  return t;
}

namespace {

// The instant's broken-down local time in the zone the system names now. localtime_r alone
// keeps the zone it read first: a traveller's new zone (a changed TZ or /etc/localtime) would
// never show while the program runs. tzset reads it again only when it changed.
std::tm local_tm(std::chrono::sys_seconds at) {
  const std::time_t tt = static_cast<std::time_t>(at.time_since_epoch().count());
  ::tzset();
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

CivilTime to_local(UtcTime at) {
  const auto secs = floor<seconds>(at);
  const std::tm tm = local_tm(secs);
  CivilTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.nanosecond = static_cast<std::uint32_t>((at - secs).count());
  return t;
}

// Seconds east of UTC at that very instant, so the result can differ between summer and winter.
std::chrono::seconds local_offset(UtcTime at) {
  return seconds{local_tm(floor<seconds>(at)).tm_gmtoff};
}

std::string format_civil(const CivilTime& t, std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A lone % at the end of the pattern is copied as it stands.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    switch (pattern[++i]) {
      case 'Y':
        pad(out, t.year, 4);
        break;
      case 'm':
        pad(out, t.month, 2);
        break;
      case 'd':
        pad(out, t.day, 2);
        break;
      case 'H':
        pad(out, t.hour, 2);
        break;
      case 'M':
        pad(out, t.minute, 2);
        break;
      case 'S':
        pad(out, t.second, 2);
        break;
      case 'b':
        out += kMonths[(t.month - 1) % 12];
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        out.push_back(pattern[i]);
    }
  }
  return out;
}

std::string format_rfc3339(UtcTime at) {
  const CivilTime t = to_utc_civil(at);
  std::string out = format_civil(t, "%Y-%m-%dT%H:%M:%S");
  const std::uint32_t ns = t.nanosecond;
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120000000 ns gives
  // .120, 1500 ns gives .000001500.
  if (ns != 0) {
    out.push_back('.');
    if (ns % 1'000'000 == 0) {
      pad(out, ns / 1'000'000, 3);
    } else if (ns % 1'000 == 0) {
      pad(out, ns / 1'000, 6);
    } else {
      pad(out, ns, 9);
    }
  }
  out.push_back('Z');
  return out;
}

// Fixed-width fields make ids with four-digit years sort by time. Milliseconds are truncated, so
// two instants within the same millisecond give the same id.
std::string compact_utc_id(UtcTime at) {
  const CivilTime t = to_utc_civil(at);
  std::string out = format_civil(t, "%Y%m%dT%H%M%S.");
  pad(out, t.nanosecond / 1'000'000, 3);
  out.push_back('Z');
  return out;
}

}  // namespace velsor::time
