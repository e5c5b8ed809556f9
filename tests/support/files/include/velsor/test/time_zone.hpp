#pragma once
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velsor::test {

// Puts the process in a time zone (a POSIX TZ text) for a test's life and back in the one before
// when it ends. Not for tests that run threads reading the zone meanwhile: TZ is the process's.
class TimeZoneForTest {
 public:
  explicit TimeZoneForTest(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZoneForTest() {
    if (before_) {
      ::setenv("TZ", before_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZoneForTest(const TimeZoneForTest&) = delete;
  TimeZoneForTest& operator=(const TimeZoneForTest&) = delete;

  // The zone changes under a running program, as a traveller's does: nothing tells the C
  // library (no tzset), as nothing tells a program when the system's zone is set.
  void travel_to(const char* zone) { ::setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> before_;
};

}  // namespace velsor::test
