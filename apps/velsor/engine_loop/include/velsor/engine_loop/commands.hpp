#pragma once
// The command path from the window to the engine thread: what the window asks for (start or
// stop one direction), the envelope that carries it with a snapshot of the start state, and the
// UI-side handle that issues commands under the directions' generation counters.
//
// Every direction has one shared generation counter. Whoever issues a command advances it first
// and puts the new value in the envelope; the engine acts on an envelope only while the counter
// still holds that value, so a command is overtaken the moment anybody advances the counter
// again.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/async/channel.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::audio {
class Playback;
class Monitor;
}  // namespace velsor::audio

// The admission of one start attempt (with its client-event context); owned by the start
// library, only carried here.
namespace velsor::start {
class StartAdmission;
}  // namespace velsor::start

namespace velsor::engine_loop {

using velsor::Direction;
using velsor::direction_name;
using velsor::index_of;
using velsor::kDirections;
using velsor::other;

inline constexpr std::size_t kEngineCommandCapacity = 32;
// Shown when the engine thread is gone and a start can no longer be sent.

struct RunConfig {
  catalog::MeetingLanguages languages;
  Direction direction = Direction::Speak;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
};

struct StartCommand {
  RunConfig config;
};
struct StopCommand {
  Direction direction = Direction::Speak;
};
using EngineCommand = std::variant<StartCommand, StopCommand>;

Direction command_direction(const EngineCommand& command);

using GenerationCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct CommandEnvelope {
  EngineCommand command;
  std::optional<std::string> archive_session_id;
  std::chrono::steady_clock::time_point issued_at{};
  std::uint64_t generation = 0;
  std::shared_ptr<start::StartAdmission> start_admission;
  // The directions of the current meeting start, speak then listen.
  std::array<bool, 2> directions{false, false};
};

using CommandSender = async::chan::Sender<CommandEnvelope>;
using CommandReceiver = async::chan::Receiver<CommandEnvelope>;
using GenerationWatchSender = async::watch::Sender<std::uint64_t>;
using GenerationWatchReceiver = async::watch::Receiver<std::uint64_t>;

// The cells the window's start path shares with every command sender. Each is locked only for
// the instants the send order below describes; a poisoned cell ends the program with its name.
using ArchiveContextCell = Guarded<std::optional<std::string>>;
using StartAdmissionCell = Guarded<std::shared_ptr<start::StartAdmission>>;
using MeetingDirectionsCell = Guarded<std::optional<std::array<bool, 2>>>;

// The UI side's handle of the engine command path, copied into every handler, timer and worker
// that issues commands. Every member may be used from any thread.
struct SessionCommands {
  // try_send is not const on a sender end, though offering changes nothing of the handle.
  mutable CommandSender commands;
  std::shared_ptr<GenerationWatchSender> generation_watch;
  std::array<GenerationCounter, 2> generations;
  std::array<std::shared_ptr<audio::Playback>, 2> playbacks;
  std::shared_ptr<ArchiveContextCell> archive_context;
  std::shared_ptr<StartAdmissionCell> start_admission;
  std::shared_ptr<MeetingDirectionsCell> meeting_directions;
  std::shared_ptr<audio::Monitor> speak_monitor;  // may be null

  const GenerationCounter& counter(Direction d) const { return generations[index_of(d)]; }

  // Any thread. Each takes its cell's lock for the assignment only.
  void set_archive_context(std::optional<std::string> id) const;
  // Also empties the meeting directions: they belong to the attempt being replaced.
  void set_start_admission(std::shared_ptr<start::StartAdmission> admission) const;
  void set_meeting_directions(bool speak, bool listen) const;
};

// Both ends of a new command path: the UI-side handle and what the engine loop receives.
struct CommandPath {
  SessionCommands commands;
  CommandReceiver receiver;
  GenerationWatchReceiver generation_watch;
};

// Start-up: the 32-envelope channel, the generation watch and both counters at 0.
CommandPath make_command_path(std::array<std::shared_ptr<audio::Playback>, 2> playbacks,
                              std::shared_ptr<audio::Monitor> speak_monitor);

enum class Refusal { Full, Closed };
struct RefusedEnvelope {
  Refusal reason = Refusal::Full;
  CommandEnvelope envelope;
};

// Any thread. Builds the envelope for `command` under `generation` and offers it without
// waiting; the refused envelope comes back. Does not touch the counter: the caller has advanced
// it already. Clears the direction's playback (and the speak monitor) first and wakes the engine
// through the generation watch even when the channel is full.
std::optional<RefusedEnvelope> send(const SessionCommands& handles, EngineCommand command,
                                    Direction direction, std::uint64_t generation);

// Any thread. Advances the command's direction counter and sends under the new value, which is
// returned with the outcome.
struct SentNext {
  std::uint64_t generation = 0;
  std::optional<RefusedEnvelope> refused;
};
SentNext send_next(const SessionCommands& handles, EngineCommand command);

enum class SendIfCurrentOutcome { Sent, Full, Closed, Stale };
// Any thread. Sends only when the command's direction counter still holds `expected`, moving it
// to expected + 1 atomically; otherwise Stale and nothing is sent. A refused envelope is dropped.
SendIfCurrentOutcome send_if_current(const SessionCommands& handles, EngineCommand command,
                                     std::uint64_t expected);

// Whether a direction should be started as soon as its input is ready, and under which
// generation. Kept and used by the UI thread only.
struct PendingStart {
  bool armed = false;
  std::uint64_t generation = 0;

  void arm(std::uint64_t g) {
    armed = true;
    generation = g;
  }
  void disarm() { armed = false; }
};

struct RetryOutcome {
  bool sent = false;
  // What a person reads when the start cannot be sent any more (engine_closed).
  std::optional<texts::Notice> notice;
};

// UI thread (the device-recovery timer). The only sender of Start: sends it once the record is
// armed and the input is ready, unless a newer command moved the counter since the record was
// armed. A full channel keeps the record armed under the generation it just took; a closed one
// disarms it and returns the engine_closed notice.
RetryOutcome retry_pending(PendingStart& pending, bool ready, const SessionCommands& handles,
                           Direction direction, provider_wire::ProviderKind provider,
                           const catalog::MeetingLanguages& languages);

}  // namespace velsor::engine_loop
