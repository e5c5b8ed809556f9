#pragma once
// The RTC installation file, rtc-desktop.json: where the RTC media library lies, which
// application identity it runs under and which of its features the program uses. Read once at
// start-up; any failure is one upper-case code and ends the program.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "velsor/core/env.hpp"
#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"
#include "velsor/platform/file_system.hpp"

namespace velsor::app {

// The file's record as written.
struct InstallationFile {
  std::string app_id;
  std::string bridge_library;
  std::string sdk_library;
  bool meeting_transport = false;
  bool sdk_audio_devices = true;
  std::optional<std::string> server_url;
};

// The installation as kept after loading: library paths absolute, no server address.
struct Installation {
  std::string app_id;
  std::filesystem::path bridge_library;
  std::filesystem::path sdk_library;
  bool meeting_transport = false;
  bool sdk_audio_devices = true;

  bool operator==(const Installation&) const = default;
};

inline constexpr std::uint64_t kMaxInstallationFileBytes = 8192;

// The process-wide set-once cell and the meeting-transport flag.
// Threads: every member may be called from any thread (a mutex guards the record, the flag is an
// atomic). Start-up fills the cell once; everyone else reads.
class InstallationCell {
 public:
  // False when the cell was already filled (the record is then dropped).
  bool fill(Installation installation);
  std::optional<Installation> get() const;
  void set_meeting_transport(bool on) { meeting_transport_.store(on, std::memory_order_release); }
  bool meeting_transport() const { return meeting_transport_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::optional<Installation> installation_;
  std::atomic<bool> meeting_transport_{false};
};

InstallationCell& process_installation_cell();
inline bool rtc_meeting_transport_enabled() {
  return process_installation_cell().meeting_transport();
}

struct RtcInstallationDeps {
  platform::FileSystem* fs = &platform::real_file_system();
  const Env* env = &system_env();
  InstallationCell* cell = &process_installation_cell();
  // The program's own file; the default reads /proc/self/exe.
  std::function<Result<std::filesystem::path>()> executable_path;
  // Starts the RTC owner with the installation and makes it the process's audio back end; its
  // failure code is passed through. Called only when sdk_audio_devices is on.
  std::function<Result<void>(const Installation&)> start_sdk_audio_owner;
};

// Deps for the running process (/proc/self/exe); the owner seam is the caller's.
RtcInstallationDeps process_rtc_installation_deps(
    std::function<Result<void>(const Installation&)> start_owner);

// true: the RTC path is in use (meeting transport on, or the SDK audio owner started);
// false: no file at the default place, or neither feature enabled.
Result<bool> load_rtc_installation(const RtcInstallationDeps& deps);

}  // namespace velsor::app

template <>
struct velsor::RecordInfo<velsor::app::InstallationFile> {
  using T = velsor::app::InstallationFile;
  static constexpr std::string_view name = "Installation";
  static constexpr auto unknown_keys = velsor::UnknownKeys::refuse;
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{
      velsor::required("app_id", &T::app_id),
      velsor::required("bridge_library", &T::bridge_library),
      velsor::required("sdk_library", &T::sdk_library),
      velsor::defaulted("meeting_transport", &T::meeting_transport),
      velsor::defaulted("sdk_audio_devices", &T::sdk_audio_devices),
      velsor::optional("server_url", &T::server_url),
  };
};
