#pragma once
// Injectable clocks: code that measures time or stamps records takes a Clock so that tests can
// drive time by hand.
#include <atomic>
#include <chrono>

namespace velsor {

// A steady clock that goes on counting while the machine sleeps (a laptop's lid closed), where
// the monotonic clock stands still on Linux; neither moves with the wall clock (a time sync, a
// change by hand). The clock for how long something lasted in the person's day.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  // Any thread.
  static time_point now() noexcept;
};

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock;
  using Wall = std::chrono::system_clock;
  using Boot = BootClock;

  virtual ~Clock() = default;
  // Any thread: a clock is shared by every part that is given it.
  virtual Monotonic::time_point now() const = 0;
  // Any thread.
  virtual Wall::time_point wall_now() const = 0;
  // Any thread. A clock that knows no sleep counts its monotonic time.
  virtual Boot::time_point boot_now() const { return Boot::time_point{now().time_since_epoch()}; }
};

class SystemClock final : public Clock {
 public:
  Monotonic::time_point now() const override { return Monotonic::now(); }
  Wall::time_point wall_now() const override { return Wall::now(); }
  Boot::time_point boot_now() const override { return Boot::now(); }
};

// The process-wide real clock. Never destroyed: a thread let go rather than joined (an owner
// thread ending on its own, a worker given up on after its bound) may read it while the process
// exits and its statics go.
inline const Clock& system_clock() {
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

// A clock that moves only when told; every function is safe from any thread.
class ManualClock final : public Clock {
 public:
  // Where the wall clock starts unless told: a fixed, recent date (2023-11-14 22:13:20 UTC).
  static constexpr Wall::time_point kDefaultWallStart{std::chrono::seconds{1'700'000'000}};

  explicit ManualClock(Wall::time_point wall_start = kDefaultWallStart)
      : mono_ns_(0),
        boot_ns_(0),
        wall_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(wall_start.time_since_epoch())
                     .count()) {}

  Monotonic::time_point now() const override {
    return Monotonic::time_point{std::chrono::nanoseconds{mono_ns_.load()}};
  }
  Wall::time_point wall_now() const override {
    return Wall::time_point{
        std::chrono::duration_cast<Wall::duration>(std::chrono::nanoseconds{wall_ns_.load()})};
  }

  Boot::time_point boot_now() const override {
    return Boot::time_point{std::chrono::nanoseconds{boot_ns_.load()}};
  }

  // Moves every clock forward together.
  void advance(std::chrono::nanoseconds by) {
    mono_ns_ += by.count();
    boot_ns_ += by.count();
    wall_ns_ += by.count();
  }
  // The machine asleep for `by`: the wall and boot clocks move on, the monotonic one stands.
  void sleep(std::chrono::nanoseconds by) {
    boot_ns_ += by.count();
    wall_ns_ += by.count();
  }
  void set_wall(Wall::time_point at) {
    wall_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  }

 private:
  std::atomic<long long> mono_ns_;
  std::atomic<long long> boot_ns_;
  std::atomic<long long> wall_ns_;
};

}  // namespace velsor
