#pragma once
// The Doubao simultaneous-interpretation protocol for the WebSocket peer: the server events a
// script sends (binary protobuf messages, ready for PeerAction::binary) and a reader for the
// client's messages as the peer recorded them. Written apart from the client's codec, so a
// test compares the two. Pure functions; any thread.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/peers/ws_peer.hpp"

namespace velsor::peers::doubao {

inline constexpr std::uint64_t kStartSession = 100;
inline constexpr std::uint64_t kFinishSession = 102;
inline constexpr std::uint64_t kSessionStarted = 150;
inline constexpr std::uint64_t kSessionFinished = 152;
inline constexpr std::uint64_t kSessionFailed = 153;
inline constexpr std::uint64_t kUsage = 154;
inline constexpr std::uint64_t kTaskRequest = 200;
inline constexpr std::uint64_t kTtsAudio = 352;

// {2: code}: SessionStarted, SessionFinished, or any other bare event.
std::string event(std::uint64_t code);
// SessionFailed: {1: {3: status, 4: message}, 2: 153}.
std::string session_failed(std::uint64_t status, std::string_view message);
// Usage: {1: {5: {1: {1: name, 2: value (float)}}...}, 2: 154}.
std::string usage(const std::vector<std::pair<std::string, float>>& entries);
// Translated speech: {2: 352, 3: pcm}.
std::string tts_audio(std::string_view pcm);
// A subtitle event (651, 652, 654, 655): {2: code, 4: text} (no field 4 without a text).
std::string subtitle(std::uint64_t code, std::optional<std::string_view> text);

// The same as script actions.
inline PeerAction send_event(std::uint64_t code) {
  return PeerAction::binary(event(code));
}
// Waits for the client's FinishSession.
PeerAction await_finish();

// Reading a recorded client message: the first field at `path` (field numbers from the top),
// as a varint or as bytes; nullopt when absent or of the other kind.
std::optional<std::uint64_t> varint_at(std::string_view message,
                                       std::initializer_list<std::uint32_t> path);
std::optional<std::string> bytes_at(std::string_view message,
                                    std::initializer_list<std::uint32_t> path);
// Field 2, the event.
std::optional<std::uint64_t> event_of(std::string_view message);
// The PCM of a TaskRequest (field 4 → 14); nullopt for any other message.
std::optional<std::string> task_audio(std::string_view message);

}  // namespace velsor::peers::doubao
