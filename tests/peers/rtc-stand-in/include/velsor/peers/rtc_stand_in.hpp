#pragma once
// The test's end of the stand-in RTC media library: a private copy of the library file in a
// temporary folder (so that this test's loaded instance shares no state with any other), loaded
// here too to reach its script and record exports. The bridge under test loads the same copy by
// path, which the dynamic loader resolves to the same instance.
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/rtc-desktop/library_abi.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::peers {

class RtcStandIn {
 public:
  // `built` is the library as the build made it (VELSOR_RTC_STAND_IN_PATH and friends).
  explicit RtcStandIn(const std::filesystem::path& built, std::string_view file_name = "") {
    path_ = dir_ / (file_name.empty() ? built.filename().string() : std::string(file_name));
    std::filesystem::copy_file(built, path_);
    module_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) throw std::runtime_error(std::string("stand-in: ") + ::dlerror());
    bind(set_result_, "velsor_rtc_stand_in_set_result");
    bind(clear_result_, "velsor_rtc_stand_in_clear_result");
    bind(set_null_handle_, "velsor_rtc_stand_in_set_null_handle");
    bind(add_device_, "velsor_rtc_stand_in_add_device");
    bind(clear_devices_, "velsor_rtc_stand_in_clear_devices");
    bind(queue_poll_, "velsor_rtc_stand_in_queue_poll");
    bind(pending_polls_, "velsor_rtc_stand_in_pending_polls");
    bind(set_status_, "velsor_rtc_stand_in_set_status");
    bind(count_, "velsor_rtc_stand_in_count");
    bind(call_count_, "velsor_rtc_stand_in_call_count");
    bind(call_, "velsor_rtc_stand_in_call");
    bind(foreign_, "velsor_rtc_stand_in_foreign_thread_calls");
    bind(io_flags_, "velsor_rtc_stand_in_io_flags");
    bind(playout_, "velsor_rtc_stand_in_playout");
    bind(playout_with_, "velsor_rtc_stand_in_playout_with");
  }
  // The library stays loaded (so does the bridge's reference); only the folder goes.
  ~RtcStandIn() = default;
  RtcStandIn(const RtcStandIn&) = delete;
  RtcStandIn& operator=(const RtcStandIn&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // The export answers `result` until cleared ("abi", "create", "devices", "poll", "tick", …).
  void set_result(const char* export_name, std::int32_t result) const {
    set_result_(export_name, result);
  }
  void clear_result(const char* export_name) const { clear_result_(export_name); }
  // create answers 0 and leaves the handle null.
  void set_null_handle(bool on) const { set_null_handle_(on ? 1 : 0); }
  void add_device(std::uint32_t kind, std::string_view id, std::string_view name) const {
    add_device_(kind,
                id.data(),
                static_cast<std::uint32_t>(id.size()),
                name.data(),
                static_cast<std::uint32_t>(name.size()));
  }
  void clear_devices(std::uint32_t kind) const { clear_devices_(kind); }
  void queue_block(std::uint32_t stream, const rtc::RtcAudioBlock& block) const {
    queue_poll_(stream, 1, &block);
  }
  void queue_poll_result(std::uint32_t stream, std::int32_t result) const {
    queue_poll_(stream, result, nullptr);
  }
  std::uint64_t pending_polls(std::uint32_t stream) const { return pending_polls_(stream); }
  void set_status(std::uint32_t slot, std::int32_t status) const { set_status_(slot, status); }
  std::uint64_t count(const std::string& export_name) const { return count_(export_name.c_str()); }
  std::uint64_t call_count() const { return call_count_(); }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    const std::uint64_t n = call_count_();
    for (std::uint64_t i = 0; i < n; ++i) {
      char buffer[1024];
      call_(i, buffer, sizeof buffer);
      out.emplace_back(buffer);
    }
    return out;
  }
  std::uint64_t foreign_thread_calls() const { return foreign_(); }
  bool recording() const { return (io_flags_() & 1) != 0; }
  bool playing() const { return (io_flags_() & 2) != 0; }
  std::int32_t playout(std::int16_t* out, std::uint32_t frames) const {
    return playout_(out, frames);
  }
  std::int32_t playout_with(void* context, std::int16_t* out, std::uint32_t frames) const {
    return playout_with_(context, out, frames);
  }

  // A block of the library's format with every sample set by `sample(i)`.
  template <class Fn>
  static rtc::RtcAudioBlock block(std::uint32_t channels, Fn sample,
                                  std::uint32_t frames = rtc::kRtcBlockFrames,
                                  std::uint32_t rate = rtc::kRtcBlockRate) {
    rtc::RtcAudioBlock b{};
    b.sample_rate = rate;
    b.channels = channels;
    b.frames = frames;
    for (std::size_t i = 0; i < rtc::kRtcBlockSamples; ++i) b.samples[i] = sample(i);
    return b;
  }

 private:
  template <class Fn>
  void bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(module_, name));
    if (fn == nullptr) throw std::runtime_error(std::string("stand-in lacks ") + name);
  }

  test::TempDir dir_;
  std::filesystem::path path_;
  void* module_ = nullptr;
  void (*set_result_)(const char*, std::int32_t) = nullptr;
  void (*clear_result_)(const char*) = nullptr;
  void (*set_null_handle_)(std::int32_t) = nullptr;
  void (*add_device_)(std::uint32_t, const char*, std::uint32_t, const char*,
                      std::uint32_t) = nullptr;
  void (*clear_devices_)(std::uint32_t) = nullptr;
  void (*queue_poll_)(std::uint32_t, std::int32_t, const rtc::RtcAudioBlock*) = nullptr;
  std::uint64_t (*pending_polls_)(std::uint32_t) = nullptr;
  void (*set_status_)(std::uint32_t, std::int32_t) = nullptr;
  std::uint64_t (*count_)(const char*) = nullptr;
  std::uint64_t (*call_count_)() = nullptr;
  std::uint64_t (*call_)(std::uint64_t, char*, std::uint64_t) = nullptr;
  std::uint64_t (*foreign_)() = nullptr;
  std::uint32_t (*io_flags_)() = nullptr;
  std::int32_t (*playout_)(std::int16_t*, std::uint32_t) = nullptr;
  std::int32_t (*playout_with_)(void*, std::int16_t*, std::uint32_t) = nullptr;
};

}  // namespace velsor::peers
