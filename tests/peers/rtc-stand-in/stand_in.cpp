// A stand-in for the RTC media library, built as a shared library and loaded by path exactly as
// the real one would be. It exports the library's function table, simulates joins, connection
// status, device lists, polled audio and the playout callback, and records what it was sent.
// Tests script and read it through the velsor_rtc_stand_in_* exports (rtc_stand_in.hpp).
//
// Every loaded copy of the file is its own instance with its own state, so tests copy the file
// into a folder of their own and never share a script.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velsor/rtc-desktop/library_abi.hpp"

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using velsor::rtc::RtcAudioBlock;
using velsor::rtc::RtcPlayoutCallback;

struct Device {
  std::vector<char> id;
  std::vector<char> name;
};

struct PollEntry {
  std::int32_t result = 1;
  RtcAudioBlock block{};
};

struct Instance {
  RtcPlayoutCallback playout = nullptr;
  void* context = nullptr;
};

struct State {
  std::mutex mutex;
  std::map<std::string, std::int32_t> results;  // scripted answers by export name
  std::map<std::string, std::uint64_t> counts;  // calls by export name
  std::vector<std::string> calls;               // every call but poll and tick
  std::vector<Device> devices[2];
  std::map<std::uint32_t, std::deque<PollEntry>> polls;
  std::map<std::uint32_t, std::int32_t> scripted_status;
  bool joined[velsor::rtc::kRtcSlots] = {};
  bool null_handle = false;
  std::vector<std::unique_ptr<Instance>> instances;  // live ones; the newest plays
  RtcPlayoutCallback playout = nullptr;
  void* context = nullptr;
  std::optional<std::thread::id> owner_thread;
  std::uint64_t foreign_thread_calls = 0;
  std::uint32_t record = 0;
  std::uint32_t play = 0;
};

// Never destroyed: an owner thread may still be shutting the library down while the process
// exits, and must not find its state gone.
State& state() {
  static State& s = *new State;
  return s;
}

// Counts the call, checks the calling thread and answers the scripted result, if any.
std::optional<std::int32_t> enter(State& s, const char* name) {
  ++s.counts[name];
  if (s.owner_thread && *s.owner_thread != std::this_thread::get_id()) ++s.foreign_thread_calls;
  auto it = s.results.find(name);
  if (it == s.results.end()) return std::nullopt;
  return it->second;
}

std::string utf8_of(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    const char32_t c = *text;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      const char32_t full = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
      out.push_back(static_cast<char>(0xF0 | (full >> 18)));
      out.push_back(static_cast<char>(0x80 | ((full >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((full >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (full & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void copy_text(const std::vector<char>& text, char* out, std::uint32_t bytes) {
  std::memcpy(out, text.data(), std::min<std::size_t>(text.size(), bytes));
}

}  // namespace

// ---- The library's function table ----

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_abi() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counts["abi"];
  auto it = s.results.find("abi");
  return it == s.results.end() ? velsor::rtc::kRtcAbiVersion : it->second;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_create(const char16_t* library_path,
                                                       const char* app_id,
                                                       RtcPlayoutCallback playout, void* context,
                                                       void** out_handle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counts["create"];
  s.owner_thread = std::this_thread::get_id();
  s.calls.push_back("create " + utf8_of(library_path) + " " + (app_id ? app_id : ""));
  if (auto it = s.results.find("create"); it != s.results.end()) return it->second;
  if (out_handle == nullptr) return -2;
  if (s.null_handle) return 0;
  s.instances.push_back(std::make_unique<Instance>(Instance{playout, context}));
  s.playout = playout;
  s.context = context;
  s.record = 0;
  s.play = 0;
  *out_handle = s.instances.back().get();
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_devices(void*, std::uint32_t kind) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto r = enter(s, "devices")) return *r;
  if (kind > 1) return -2;
  return static_cast<std::int32_t>(s.devices[kind].size());
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_device(void*, std::uint32_t kind,
                                                       std::uint32_t index, char* id,
                                                       std::uint32_t id_bytes, char* name,
                                                       std::uint32_t name_bytes) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto r = enter(s, "device")) return *r;
  if (kind > 1 || index >= s.devices[kind].size() || id == nullptr || name == nullptr) return -2;
  copy_text(s.devices[kind][index].id, id, id_bytes);
  copy_text(s.devices[kind][index].name, name, name_bytes);
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_select(void*, std::uint32_t kind,
                                                       std::uint32_t index) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("select " + std::to_string(kind) + " " + std::to_string(index));
  if (auto r = enter(s, "select")) return *r;
  if (kind > 1 || index >= s.devices[kind].size()) return -2;
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_io(void*, std::uint32_t record,
                                                   std::uint32_t play) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("io " + std::to_string(record) + " " + std::to_string(play));
  if (auto r = enter(s, "io")) return *r;
  // Switching recording on can fail on its own ("io record"), as a device that refuses to record.
  if (auto it = s.results.find("io record"); record != 0 && it != s.results.end()) {
    return it->second;
  }
  s.record = record;
  s.play = play;
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_join(void*, std::uint32_t slot, const char* channel,
                                                     const char* token, std::uint32_t uid,
                                                     std::uint32_t gateway_uid) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("join " + std::to_string(slot) + " " + channel + " " + token + " " +
                    std::to_string(uid) + " " + std::to_string(gateway_uid));
  if (auto r = enter(s, "join")) return *r;
  if (slot >= velsor::rtc::kRtcSlots) return -2;
  s.joined[slot] = true;
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_leave(void*, std::uint32_t slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("leave " + std::to_string(slot));
  if (auto r = enter(s, "leave")) return *r;
  if (slot >= velsor::rtc::kRtcSlots) return -2;
  s.joined[slot] = false;
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_renew(void*, std::uint32_t slot,
                                                      const char* token) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("renew " + std::to_string(slot) + " " + token);
  if (auto r = enter(s, "renew")) return *r;
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_send(void*, std::uint32_t slot,
                                                     const std::int16_t* samples,
                                                     std::uint32_t count, std::uint32_t rate,
                                                     std::uint64_t timestamp_ms) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("send " + std::to_string(slot) + " " + std::to_string(count) + " " +
                    std::to_string(rate) + " " + std::to_string(timestamp_ms) + " " +
                    std::to_string(count > 0 && samples ? samples[0] : 0));
  if (auto r = enter(s, "send")) return *r;
  if (slot >= velsor::rtc::kRtcSlots || !s.joined[slot]) return 1;  // nowhere to send it
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_poll(void*, std::uint32_t stream,
                                                     RtcAudioBlock* out) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counts["poll " + std::to_string(stream)];
  if (auto r = enter(s, "poll")) return *r;
  auto it = s.polls.find(stream);
  if (it == s.polls.end() || it->second.empty() || out == nullptr) return 0;
  const PollEntry entry = it->second.front();
  it->second.pop_front();
  *out = entry.block;
  return entry.result;
}

// One build leaves this export out, to stand for a library that lacks a part of the table.
#ifndef VELSOR_STAND_IN_WITHOUT_PLAY
STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_play(void*, const std::int16_t*, std::uint32_t) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("play");
  if (auto r = enter(s, "play")) return *r;
  return 0;
}
#endif

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_tick(void*) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto r = enter(s, "tick")) return *r;
  return 0;
}

STAND_IN_EXPORT std::int32_t velsor_rtc_desktop_status(void*, std::uint32_t slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto r = enter(s, "status")) return *r;
  if (auto it = s.scripted_status.find(slot); it != s.scripted_status.end()) return it->second;
  return slot < velsor::rtc::kRtcSlots && s.joined[slot] ? 1 : 0;
}

STAND_IN_EXPORT void velsor_rtc_desktop_destroy(void* handle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back("destroy");
  enter(s, "destroy");
  auto it = std::find_if(s.instances.begin(), s.instances.end(), [&](const auto& instance) {
    return instance.get() == handle;
  });
  if (it != s.instances.end()) {
    if ((*it)->context == s.context) {
      s.playout = nullptr;
      s.context = nullptr;
    }
    s.instances.erase(it);
  }
  for (bool& j : s.joined) j = false;
}

// ---- Script and record, for tests ----

STAND_IN_EXPORT void velsor_rtc_stand_in_set_result(const char* export_name, std::int32_t result) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.results[export_name] = result;
}

STAND_IN_EXPORT void velsor_rtc_stand_in_clear_result(const char* export_name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.results.erase(export_name);
}

STAND_IN_EXPORT void velsor_rtc_stand_in_set_null_handle(std::int32_t on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.null_handle = on != 0;
}

// Appends a device; the texts are copied as given (up to 256 bytes, no NUL added).
STAND_IN_EXPORT void velsor_rtc_stand_in_add_device(std::uint32_t kind, const char* id,
                                                    std::uint32_t id_bytes, const char* name,
                                                    std::uint32_t name_bytes) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (kind > 1) return;
  s.devices[kind].push_back(
      Device{std::vector<char>(id, id + id_bytes), std::vector<char>(name, name + name_bytes)});
}

STAND_IN_EXPORT void velsor_rtc_stand_in_clear_devices(std::uint32_t kind) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (kind <= 1) s.devices[kind].clear();
}

// The next poll of `stream` answers `result` with `block` (a zeroed block when null).
STAND_IN_EXPORT void velsor_rtc_stand_in_queue_poll(std::uint32_t stream, std::int32_t result,
                                                    const RtcAudioBlock* block) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  PollEntry entry;
  entry.result = result;
  if (block != nullptr) entry.block = *block;
  s.polls[stream].push_back(entry);
}

STAND_IN_EXPORT std::uint64_t velsor_rtc_stand_in_pending_polls(std::uint32_t stream) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.polls.find(stream);
  return it == s.polls.end() ? 0 : it->second.size();
}

STAND_IN_EXPORT void velsor_rtc_stand_in_set_status(std::uint32_t slot, std::int32_t status) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scripted_status[slot] = status;
}

// Calls of one export ("poll 3" counts the polls of stream 3).
STAND_IN_EXPORT std::uint64_t velsor_rtc_stand_in_count(const char* export_name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.counts.find(export_name);
  return it == s.counts.end() ? 0 : it->second;
}

STAND_IN_EXPORT std::uint64_t velsor_rtc_stand_in_call_count() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls.size();
}

// Copies the text of call `index` (NUL-terminated, cut to fit) and answers its full length.
STAND_IN_EXPORT std::uint64_t velsor_rtc_stand_in_call(std::uint64_t index, char* out,
                                                       std::uint64_t bytes) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (index >= s.calls.size() || out == nullptr || bytes == 0) return 0;
  const std::string& text = s.calls[index];
  const std::size_t n = std::min<std::size_t>(text.size(), bytes - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return text.size();
}

// Calls made on another thread than the one that created the current instance.
STAND_IN_EXPORT std::uint64_t velsor_rtc_stand_in_foreign_thread_calls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.foreign_thread_calls;
}

// The record and play flags of the last io call (bit 0 record, bit 1 play).
STAND_IN_EXPORT std::uint32_t velsor_rtc_stand_in_io_flags() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.record | (s.play << 1);
}

// Calls the playout callback as one of the library's audio threads would; -2 when no instance
// holds one.
STAND_IN_EXPORT std::int32_t velsor_rtc_stand_in_playout(std::int16_t* out, std::uint32_t frames) {
  RtcPlayoutCallback playout = nullptr;
  void* context = nullptr;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    playout = s.playout;
    context = s.context;
  }
  if (playout == nullptr) return -2;
  return playout(context, out, frames);
}

// Calls the playout callback with the given context, for the callback's own argument checks.
STAND_IN_EXPORT std::int32_t velsor_rtc_stand_in_playout_with(void* context, std::int16_t* out,
                                                              std::uint32_t frames) {
  RtcPlayoutCallback playout = nullptr;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    playout = s.playout;
  }
  if (playout == nullptr) return -2;
  return playout(context, out, frames);
}
