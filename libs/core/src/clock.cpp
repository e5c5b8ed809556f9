#include "velsor/core/clock.hpp"

#include <ctime>

namespace velsor {

BootClock::time_point BootClock::now() noexcept {
#ifdef CLOCK_BOOTTIME
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
    return time_point{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
  }
#endif
  // Where the system keeps no such clock its steady clock stands in, which counts a sleep on
  // some systems and not on others.
  return time_point{
      std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch())};
}

}  // namespace velsor
