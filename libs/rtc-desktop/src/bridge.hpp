#pragma once
// The loaded RTC media library as the owner thread holds it: the bound entry points, the values
// its create call needs again after a restart, and the native instance. Owned by the owner
// thread alone; nothing here is safe to call from another thread.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"
#include "velsor/platform/native_library.hpp"
#include "velsor/rtc-desktop/library_abi.hpp"
#include "velsor/rtc-desktop/owner.hpp"
#include "velsor/rtc-desktop/rtc_error.hpp"

namespace velsor::rtc {

// A failure of the library or of the way to it: a static upper-case code and the library's
// result (-1 when the failure is not a library result).
struct RtcBridgeError {
  const char* code = "";
  std::int32_t native = -1;
  // Why the way to the library was refused, naming the file or folder ("… is writable by other
  // users"); empty for the library's own results.
  std::string reason = {};

  // "RTC_JOIN:-5", or "RTC_BRIDGE_LOAD:-1 (/opt/rtc/lib.so is writable by other users)"
  std::string text() const {
    if (reason.empty()) return fmt::format("{}:{}", code, native);
    return fmt::format("{}:{} ({})", code, native, reason);
  }
  friend bool operator==(const RtcBridgeError& a, const RtcBridgeError& b) {
    return std::string_view(a.code) == b.code && a.native == b.native;
  }
};

template <class T = void>
using BridgeResult = Result<T, RtcBridgeError>;

// The library's failure as the layer's callers see it.
inline RtcError rtc_error(const RtcBridgeError& e) {
  return RtcError{e.code, e.native, e.reason};
}
inline std::unexpected<RtcError> rtc_fail(const RtcBridgeError& e) {
  return std::unexpected(rtc_error(e));
}

inline std::unexpected<RtcBridgeError> bridge_fail(const char* code, std::int32_t native = -1) {
  return std::unexpected(RtcBridgeError{code, native});
}
// A refusal of the way to a library, with the loader's reason.
inline std::unexpected<RtcBridgeError> bridge_refused(const char* code, std::string reason) {
  return std::unexpected(RtcBridgeError{code, -1, std::move(reason)});
}

struct RtcEntryPoints {
  RtcCreateFn create = nullptr;
  RtcDevicesFn devices = nullptr;
  RtcDeviceFn device = nullptr;
  RtcSelectFn select = nullptr;
  RtcIoFn io = nullptr;
  RtcJoinFn join = nullptr;
  RtcLeaveFn leave = nullptr;
  RtcRenewFn renew = nullptr;
  RtcSendFn send = nullptr;
  RtcPollFn poll = nullptr;
  RtcPlayFn play = nullptr;  // bound, never called
  RtcTickFn tick = nullptr;
  RtcStatusFn status = nullptr;
  RtcDestroyFn destroy = nullptr;
};

class RtcBridge {
 public:
  RtcBridge(std::u16string sdk_library, RtcEntryPoints fns, std::string app_id, void* handle,
            RtcPlayoutCallback playout, void* context)
      : sdk_library_(std::move(sdk_library)),
        fns_(fns),
        app_id_(std::move(app_id)),
        handle_(handle),
        playout_(playout),
        context_(context) {}
  RtcBridge(RtcBridge&&) = default;
  RtcBridge& operator=(RtcBridge&&) = default;

  // Whether a native instance exists (a failed re-creation leaves none).
  bool has_instance() const { return handle_ != nullptr; }

  // The library's device list of one kind.
  BridgeResult<std::vector<RtcDevice>> devices(RtcDeviceKind kind) const;
  std::int32_t select(RtcDeviceKind kind, std::uint32_t index) const;
  std::int32_t io(bool record, bool play) const;
  std::int32_t join(std::uint32_t slot, const std::string& channel, const std::string& token,
                    std::uint32_t uid, std::uint32_t gateway_uid) const;
  std::int32_t leave(std::uint32_t slot) const;
  std::int32_t renew(std::uint32_t slot, const std::string& token) const;
  std::int32_t send(std::uint32_t slot, const std::int16_t* samples, std::uint32_t count,
                    std::uint32_t rate, std::uint64_t timestamp_ms) const;
  std::int32_t poll(std::uint32_t stream, RtcAudioBlock& block) const;
  std::int32_t tick() const;
  std::int32_t status(std::uint32_t slot) const;

  // Destroys the native instance (when there is one).
  void destroy();
  // Creates the instance again with the same values; "RTC_RESTART" with the result on failure.
  BridgeResult<> recreate();

 private:
  std::u16string sdk_library_;
  RtcEntryPoints fns_;
  std::string app_id_;
  void* handle_;
  RtcPlayoutCallback playout_;
  void* context_;
};

// Loads and binds the library of `values` and creates its instance with the playout callback and
// `context`. Runs on the owner thread. A library that failed the version or export checks, or
// whose create broke its contract, is never called again in this process: later loads of it
// answer the same error at once.
BridgeResult<RtcBridge> load_bridge(
    const RtcLoader& values, RtcPlayoutCallback playout, void* context,
    const platform::NativeLibraryApi& loader = platform::system_native_library());

// A library path made ready for loading: absolute and resolved (the file exists), as the system
// loader takes it and as NUL-terminated UTF-16 for the create call. "RTC_LIBRARY_PATH" otherwise.
struct LibraryPath {
  std::string native;
  std::u16string wide;
};
BridgeResult<LibraryPath> library_path(const std::filesystem::path& path);

}  // namespace velsor::rtc
