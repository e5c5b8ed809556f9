/*
 * Finds and checks the desktop installation file, then publishes the result in a cell that takes
 * one value only. Loading reads the file under a size limit, validates its fields, resolves both
 * library paths, starts the SDK audio owner when the file asks for it, and only then fills the
 * cell. Its own failures are reported as short RTC_ codes, while an error from the owner is passed
 * on unchanged.
 */
#include "velsor/app/rtc_installation.hpp"

#include <fmt/format.h>

#include <cctype>

#include "velsor/core/json_read.hpp"
#include "velsor/core/log.hpp"
#include "velsor/platform/native_library.hpp"

namespace velsor::app {

using platform::FileType;
using platform::IoErrorKind;

// The test and the store share one lock, so of two threads filling at once only one succeeds. A
// refused fill leaves the held value as it was.
bool InstallationCell::fill(Installation installation) {
  std::lock_guard lock(mutex_);
  if (installation_) return false;
  installation_ = std::move(installation);
  return true;
}

// Returns a copy, so the caller keeps no reference into the guarded value once the lock is
// released.
std::optional<Installation> InstallationCell::get() const {
  std::lock_guard lock(mutex_);
  return installation_;
}

InstallationCell& process_installation_cell() {
  static InstallationCell cell;
  return cell;
}

namespace {

Result<std::filesystem::path> self_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("RTC_EXECUTABLE_PATH");
  return p;
}

// The characters are taken as unsigned because isxdigit() is undefined for negative values.
bool is_app_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A relative library path made of plain names only; "." components and repeated or trailing
// separators are ignored.
std::optional<std::filesystem::path> plain_relative(std::string_view text) {
  // "lib//sdk/./a.so" becomes "lib/sdk/a.so", while "/a.so", "./a.so", "../a.so" and "C:/a.so"
  // give nothing.
  if (text.empty()) return std::nullopt;
  std::filesystem::path out;
  bool first = true;
  std::size_t pos = 0;
  // After a last part without a separator, `pos` is one past the size and the loop ends. After a
  // trailing separator it equals the size, which gives one more empty part that is skipped.
  while (pos <= text.size()) {
    std::size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view part = text.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) {
      if (first) return std::nullopt;  // a leading separator
      continue;
    }
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    if (first && part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) &&
        part[1] == ':') {
      return std::nullopt;  // a drive prefix
    }
    first = false;
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

RtcInstallationDeps process_rtc_installation_deps(
    std::function<Result<void>(const Installation&)> start_owner) {
  RtcInstallationDeps deps;
  deps.start_sdk_audio_owner = std::move(start_owner);
  return deps;
}

// False is no error. It means either that no file lies beside the executable, or that the file
// turns on neither meeting transport nor SDK audio devices; in the second case the cell is filled
// all the same.
Result<bool> load_rtc_installation(const RtcInstallationDeps& deps) {
  auto& fs = *deps.fs;
  auto exe = deps.executable_path ? deps.executable_path() : self_executable();
  if (!exe) return fail("RTC_EXECUTABLE_PATH");

  std::filesystem::path path;
  // Only the default file may be absent. A path named by the variable goes straight to the read,
  // without the test for a missing file.
  if (auto named = deps.env->get("VELSOR_RTC_DESKTOP_CONFIG")) {
    path = *named;
    if (!path.is_absolute()) return fail("RTC_INSTALLATION_PATH");
  } else {
    if (!exe->has_parent_path()) return fail("RTC_EXECUTABLE_PATH");
    path = exe->parent_path() / "rtc-desktop.json";
    auto st = fs.status(path);
    if (!st) return fail("RTC_INSTALLATION_READ");
    if (st->type == FileType::missing) return false;
  }
  if (!path.is_absolute()) return fail("RTC_INSTALLATION_PATH");

  // One bounded read: the size is decided by what was read, so a file that grows after a size
  // check cannot slip a larger document in.
  auto bytes = fs.read_file(path, kMaxInstallationFileBytes);
  if (!bytes) {
    return fail(bytes.error().kind == IoErrorKind::invalid_data ? "RTC_INSTALLATION_SIZE"
                                                                : "RTC_INSTALLATION_READ");
  }
  auto file = json::read<InstallationFile>(*bytes);
  if (!file) return fail("RTC_INSTALLATION_FORMAT");
  // Any server address in the file is refused, which is why the log line below can state the
  // default as fixed text.
  if (file->server_url) return fail("RTC_INSTALLATION_SERVER");
  if (!is_app_id(file->app_id)) return fail("RTC_INSTALLATION_APP_ID");
  if (!path.has_parent_path()) return fail("RTC_INSTALLATION_PATH");
  const auto base = path.parent_path();

  Installation inst;
  inst.app_id = file->app_id;
  inst.meeting_transport = file->meeting_transport;
  inst.sdk_audio_devices = file->sdk_audio_devices;
  const bool libraries_needed = inst.meeting_transport || inst.sdk_audio_devices;
  // Relative paths count from the installation file's folder, not the working directory:
  // "lib/a.so" named in /opt/v/rtc-desktop.json becomes /opt/v/lib/a.so.
  for (auto [text, out] : {std::pair{&file->bridge_library, &inst.bridge_library},
                           std::pair{&file->sdk_library, &inst.sdk_library}}) {
    std::filesystem::path p(*text);
    if (!p.is_absolute()) {
      auto rel = plain_relative(*text);
      if (!rel) return fail("RTC_INSTALLATION_LIBRARY_PATH");
      p = base / *rel;
    }
    // With both features off the library files are not looked at, though a relative path of the
    // wrong form has already failed above.
    if (libraries_needed) {
      auto st = fs.status(p);
      if (!st || st->type != FileType::regular) return fail("RTC_INSTALLATION_LIBRARY_MISSING");
      // Native code is loaded from here: only from a place no other user could have changed,
      // by the loader's own rule, so that a fault is refused here in the loader's words rather
      // than here for some faults and at the first load for others.
      if (auto trusted = platform::trusted_library_path(p); !trusted) {
        const bool unsafe = trusted.error().code == platform::NativeLibraryError::unsafe;
        return fail(fmt::format(
            "{} ({})",
            unsafe ? "RTC_INSTALLATION_LIBRARY_UNSAFE" : "RTC_INSTALLATION_LIBRARY_MISSING",
            trusted.error().text));
      }
    }
    *out = std::move(p);
  }

  bool owner_started = false;
  // The owner starts before the cell is filled, so it must take the installation from its argument
  // and not from the cell.
  if (inst.sdk_audio_devices) {
    if (!deps.start_sdk_audio_owner) return fail("RTC_NOT_CONFIGURED");
    if (auto r = deps.start_sdk_audio_owner(inst); !r) return std::unexpected(r.error());
    owner_started = true;
  }
  log::err(
      "VELSOR_RTC_INSTALLATION meeting_transport={} sdk_audio_devices={} "
      "server_url=official_default",
      inst.meeting_transport,
      inst.sdk_audio_devices);
  deps.cell->set_meeting_transport(inst.meeting_transport);
  // Taken before `inst` is moved into the cell, as the return value still needs it.
  const bool meeting = inst.meeting_transport;
  if (!deps.cell->fill(std::move(inst))) return fail("RTC_ALREADY_CONFIGURED");
  return meeting || owner_started;
}

}  // namespace velsor::app
