/*
 * Turns two configured library paths into a running RtcBridge and forwards the bridge's calls to
 * the library's exported functions. load_bridge validates the paths and the app id first, then
 * loads the module, checks its ABI number, binds the exports and creates the native instance. A
 * module that loads but breaks a check is remembered for the whole process, and the next load of
 * the same file gets the stored error back. The RtcBridge methods share one handle, which destroy
 * clears and recreate fills again; with no handle they answer without entering the library.
 */
#include "bridge.hpp"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace velsor::rtc {
namespace {

// Libraries that were loaded and then failed a check, by resolved path. They stay mapped (a
// library is never unloaded) but are never called again.
struct RejectedLibraries {
  // Guards by_path, because the registry is shared by the whole process and not by one bridge.
  std::mutex mutex;
  // The key is the resolved path, so two links to one file share an entry. The stored error holds
  // its code as a bare pointer, which stays valid because the codes are string literals.
  std::map<std::string, RtcBridgeError> by_path;
};

// A function-local static is built on first use, and the language makes that first call
// thread-safe.
RejectedLibraries& rejected_libraries() {
  static RejectedLibraries registry;
  return registry;
}

// UTF-8 to UTF-16; nullopt for text that is not UTF-8.
std::optional<std::u16string> utf16_of(std::string_view text) {
  // Both users rely on the strictness: library_path needs the converted text, while the device
  // listing only asks whether the text converts at all. Empty text gives an empty string, not
  // nullopt.
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t n = 0;
    // The lead byte gives the sequence length n and the top bits of the code point. A stray
    // continuation byte such as 0x80 matches none of the four patterns and is refused.
    if (b0 < 0x80) {
      c = b0;
      n = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1F;
      n = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0F;
      n = 3;
    } else if ((b0 & 0xF8) == 0xF0) {
      c = b0 & 0x07;
      n = 4;
    } else {
      return std::nullopt;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is refused and not read past.
    if (i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: C3 A9 starts with c = 3 and becomes (3 << 6) | 0x29
      // = 0xE9.
      c = (c << 6) | (b & 0x3F);
    }
    // Indexed by n, the smallest code point that needs n bytes. It refuses overlong forms: C0 80
    // decodes to 0 in two bytes, below 0x80. Lone surrogates and values above 0x10FFFF are refused
    // on the next line too.
    constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c >= 0x10000) {
      // Above the 16-bit range the code point becomes a surrogate pair: 0x1F600 leaves 0xF600,
      // whose upper ten bits give 0xD83D and lower ten 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

}  // namespace

BridgeResult<LibraryPath> library_path(const std::filesystem::path& path) {
  // A relative path would depend on the process's current folder, so it is refused before anything
  // is looked up.
  if (!path.is_absolute()) return bridge_fail("RTC_LIBRARY_PATH");
  std::error_code ec;
  // canonical follows links and fails when the file does not exist, so a missing library ends here
  // and not in the loader.
  const auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return bridge_fail("RTC_LIBRARY_PATH");
  std::string native = resolved.string();
  if (native.find('\0') != std::string::npos) return bridge_fail("RTC_LIBRARY_PATH");
  auto wide = utf16_of(native);
  if (!wide) return bridge_fail("RTC_LIBRARY_PATH");
  return LibraryPath{std::move(native), std::move(*wide)};
}

// Only failures after a successful load go through reject. A refused path, a failed load or a
// nonzero create result is not remembered, so a later call may try those again from the start.
BridgeResult<RtcBridge> load_bridge(const RtcLoader& values, RtcPlayoutCallback playout,
                                    void* context, const platform::NativeLibraryApi& loader) {
  auto bridge_path = library_path(values.bridge_library);
  if (!bridge_path) return std::unexpected(bridge_path.error());
  auto sdk_path = library_path(values.sdk_library);
  if (!sdk_path) return std::unexpected(sdk_path.error());
  // The app id is passed as a C string, which would end silently at an embedded NUL.
  if (values.app_id.find('\0') != std::string::npos) return bridge_fail("RTC_STRING");
  // The library hands the SDK path to its own loader: it must lie where nobody else can change
  // it, like the library itself (which the platform's loader checks). Both are walked as
  // written: a link in a folder others may write is as unsafe as the file it leads to.
  if (auto trusted = platform::trusted_library_path(values.sdk_library); !trusted) {
    return bridge_refused("RTC_BRIDGE_LOAD", std::move(trusted.error().text));
  }

  auto& rejected = rejected_libraries();
  {
    // The lock covers just the lookup. The reject lambda below takes the same non-recursive mutex,
    // so holding it through the load would lock it twice on one thread.
    std::lock_guard lock(rejected.mutex);
    if (auto it = rejected.by_path.find(bridge_path->native); it != rejected.by_path.end()) {
      return std::unexpected(it->second);
    }
  }
  auto reject = [&](RtcBridgeError error) {
    std::lock_guard lock(rejected.mutex);
    // emplace leaves an existing entry alone, so the first error recorded for a path is the one
    // later loads see.
    rejected.by_path.emplace(bridge_path->native, error);
    return std::unexpected(error);
  };

  // The platform's refusal (a file others could change, one too short for its headers) or the
  // loader's own words are in the load's failure: they go with the code, which stays the one
  // the caller knows. The loader walks the path as written, links and the folders holding them.
  auto loaded = loader.load(values.bridge_library.string());
  if (!loaded) return bridge_refused("RTC_BRIDGE_LOAD", std::move(loaded.error().text));
  void* module = *loaded;
  auto abi = reinterpret_cast<RtcAbiFn>(loader.symbol(module, kRtcAbiExport));
  if (abi == nullptr) return reject({"RTC_BRIDGE_SYMBOL", -1});
  // The version is compared before the other exports are looked up, so none of them is called
  // through a signature from a different ABI.
  if (abi() != kRtcAbiVersion) return reject({"RTC_BRIDGE_ABI", -1});

  std::array<void*, std::size(kRtcEntryPointExports)> bound{};
  for (std::size_t i = 0; i < bound.size(); ++i) {
    bound[i] = loader.symbol(module, kRtcEntryPointExports[i]);
    if (bound[i] == nullptr) return reject({"RTC_BRIDGE_SYMBOL", -1});
  }
  RtcEntryPoints fns;
  // The casts go by position: entry i of kRtcEntryPointExports must be the function whose type is
  // used for bound[i]. The compiler cannot check this, so a reordered export list needs the same
  // change here.
  fns.create = reinterpret_cast<RtcCreateFn>(bound[0]);
  fns.devices = reinterpret_cast<RtcDevicesFn>(bound[1]);
  fns.device = reinterpret_cast<RtcDeviceFn>(bound[2]);
  fns.select = reinterpret_cast<RtcSelectFn>(bound[3]);
  fns.io = reinterpret_cast<RtcIoFn>(bound[4]);
  fns.join = reinterpret_cast<RtcJoinFn>(bound[5]);
  fns.leave = reinterpret_cast<RtcLeaveFn>(bound[6]);
  fns.renew = reinterpret_cast<RtcRenewFn>(bound[7]);
  fns.send = reinterpret_cast<RtcSendFn>(bound[8]);
  fns.poll = reinterpret_cast<RtcPollFn>(bound[9]);
  fns.play = reinterpret_cast<RtcPlayFn>(bound[10]);
  fns.tick = reinterpret_cast<RtcTickFn>(bound[11]);
  fns.status = reinterpret_cast<RtcStatusFn>(bound[12]);
  fns.destroy = reinterpret_cast<RtcDestroyFn>(bound[13]);

  void* handle = nullptr;
  const std::int32_t created =
      fns.create(sdk_path->wide.c_str(), values.app_id.c_str(), playout, context, &handle);
  // A nonzero result is an ordinary failure and keeps the library's own number; the library stays
  // usable for another load.
  if (created != 0) return bridge_fail("RTC_CREATE", created);
  // Success without an instance breaks the library's contract: it is not trusted again.
  if (handle == nullptr) return reject({"RTC_CREATE", -1});
  return RtcBridge(std::move(sdk_path->wide), fns, values.app_id, handle, playout, context);
}

BridgeResult<std::vector<RtcDevice>> RtcBridge::devices(RtcDeviceKind kind) const {
  if (handle_ == nullptr) return bridge_fail("RTC_DEVICES");
  const std::int32_t count = fns_.devices(handle_, static_cast<std::uint32_t>(kind));
  // One comparison covers both bad cases: a negative count such as -1 becomes 4294967295 as
  // unsigned and exceeds the limit, and the error still carries the signed value.
  if (static_cast<std::uint32_t>(count) > kRtcMaxDevices) return bridge_fail("RTC_DEVICES", count);
  std::vector<RtcDevice> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint32_t index = 0; index < static_cast<std::uint32_t>(count); ++index) {
    std::array<char, kRtcDeviceTextBytes> id{};
    std::array<char, kRtcDeviceTextBytes> name{};
    const std::int32_t r = fns_.device(handle_,
                                       static_cast<std::uint32_t>(kind),
                                       index,
                                       id.data(),
                                       kRtcDeviceTextBytes,
                                       name.data(),
                                       kRtcDeviceTextBytes);
    // One unreadable entry fails the whole listing, so callers get a complete list or an error,
    // not a shortened one.
    if (r != 0) return bridge_fail("RTC_DEVICE", r);
    auto text =
        [](const std::array<char, kRtcDeviceTextBytes>& buffer) -> std::optional<std::string> {
      // The search is limited to the buffer, so text filled to the last byte without a NUL is
      // refused and not read beyond its end.
      const void* nul = std::memchr(buffer.data(), 0, buffer.size());
      if (nul == nullptr) return std::nullopt;
      std::string s(buffer.data(), static_cast<const char*>(nul) - buffer.data());
      if (!utf16_of(s)) return std::nullopt;
      return s;
    };
    auto id_text = text(id);
    auto name_text = text(name);
    if (!id_text || !name_text) return bridge_fail("RTC_DEVICE_TEXT");
    // The index is kept because select addresses a device by its position in the library's list,
    // not by id.
    out.push_back(RtcDevice{std::move(*id_text), std::move(*name_text), index});
  }
  return out;
}

std::int32_t RtcBridge::select(RtcDeviceKind kind, std::uint32_t index) const {
  // The commands from here to send answer -1 without an instance, so callers see a failure like
  // one of the library's.
  if (handle_ == nullptr) return -1;
  return fns_.select(handle_, static_cast<std::uint32_t>(kind), index);
}

std::int32_t RtcBridge::io(bool record, bool play) const {
  if (handle_ == nullptr) return -1;
  return fns_.io(handle_, record ? 1 : 0, play ? 1 : 0);
}

std::int32_t RtcBridge::join(std::uint32_t slot, const std::string& channel,
                             const std::string& token, std::uint32_t uid,
                             std::uint32_t gateway_uid) const {
  if (handle_ == nullptr) return -1;
  return fns_.join(handle_, slot, channel.c_str(), token.c_str(), uid, gateway_uid);
}

std::int32_t RtcBridge::leave(std::uint32_t slot) const {
  if (handle_ == nullptr) return -1;
  return fns_.leave(handle_, slot);
}

std::int32_t RtcBridge::renew(std::uint32_t slot, const std::string& token) const {
  if (handle_ == nullptr) return -1;
  return fns_.renew(handle_, slot, token.c_str());
}

std::int32_t RtcBridge::send(std::uint32_t slot, const std::int16_t* samples, std::uint32_t count,
                             std::uint32_t rate, std::uint64_t timestamp_ms) const {
  if (handle_ == nullptr) return -1;
  return fns_.send(handle_, slot, samples, count, rate, timestamp_ms);
}

std::int32_t RtcBridge::poll(std::uint32_t stream, RtcAudioBlock& block) const {
  // Without an instance poll, tick and status answer 0, unlike the -1 of the commands above.
  if (handle_ == nullptr) return 0;
  return fns_.poll(handle_, stream, &block);
}

std::int32_t RtcBridge::tick() const {
  if (handle_ == nullptr) return 0;
  return fns_.tick(handle_);
}

std::int32_t RtcBridge::status(std::uint32_t slot) const {
  if (handle_ == nullptr) return 0;
  return fns_.status(handle_, slot);
}

void RtcBridge::destroy() {
  if (handle_ == nullptr) return;
  fns_.destroy(handle_);
  // Clearing the handle makes a second destroy do nothing and lets has_instance report the loss.
  handle_ = nullptr;
}

BridgeResult<> RtcBridge::recreate() {
  // The old instance goes first, so two never exist side by side. If create then fails, handle_
  // stays null and the bridge remains without an instance until another recreate succeeds.
  destroy();
  void* handle = nullptr;
  const std::int32_t r =
      fns_.create(sdk_library_.c_str(), app_id_.c_str(), playout_, context_, &handle);
  if (r != 0) return bridge_fail("RTC_RESTART", r);
  if (handle == nullptr) return bridge_fail("RTC_RESTART", -1);
  handle_ = handle;
  return {};
}

}  // namespace velsor::rtc
