/*
 * Carries Start and Stop commands from the window's side to the engine loop, each stamped with a
 * per-direction generation. A sender raises the direction's counter first, then `send` silences
 * old playback, wakes the loop through the watch and offers the envelope to a bounded queue.
 * Because the loop compares an envelope's generation with the counter, an overtaken command is
 * ignored. The archive id, start admission and meeting directions sit in shared locked cells, set
 * beforehand and copied into each envelope.
 */
#include "velsor/engine_loop/commands.hpp"

#include <cstdio>
#include <cstdlib>

#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/log.hpp"

namespace velsor::engine_loop {

namespace {

// A cell left half-changed by a failed holder: the start state can no longer be trusted.
[[noreturn]] void poisoned_cell(std::string_view name) {
  log::line(log::Stream::err, name);
  std::abort();
}

// The returned guard still holds the lock, so the cell stays locked for as long as the caller
// keeps it.
template <class T>
typename Guarded<T>::Guard lock_cell(Guarded<T>& cell, std::string_view name) {
  auto guard = cell.lock();
  if (guard.was_poisoned()) poisoned_cell(name);
  return guard;
}

constexpr std::string_view kDirectionsCell = "meeting directions";
constexpr std::string_view kAdmissionCell = "meeting start admission";
constexpr std::string_view kArchiveCell = "meeting archive context";

}  // namespace

Direction command_direction(const EngineCommand& command) {
  if (const auto* start = std::get_if<StartCommand>(&command)) return start->config.direction;
  return std::get<StopCommand>(command).direction;
}

void SessionCommands::set_archive_context(std::optional<std::string> id) const {
  auto cell = lock_cell(*archive_context, kArchiveCell);
  *cell = std::move(id);
}

// Also forgets the meeting's directions, so `set_meeting_directions` has to come after this call,
// or its pair is lost.
void SessionCommands::set_start_admission(std::shared_ptr<start::StartAdmission> admission) const {
  {
    // The inner scope frees this cell before the directions cell is locked; `send` likewise never
    // holds those two together, so neither can wait on the other in a cycle.
    auto cell = lock_cell(*start_admission, kAdmissionCell);
    *cell = std::move(admission);
  }
  auto directions = lock_cell(*meeting_directions, kDirectionsCell);
  directions->reset();
}

void SessionCommands::set_meeting_directions(bool speak, bool listen) const {
  auto cell = lock_cell(*meeting_directions, kDirectionsCell);
  *cell = std::array<bool, 2>{speak, listen};
}

// Both counters and the watch start at 0, so the first command of a direction gets generation 1.
CommandPath make_command_path(std::array<std::shared_ptr<audio::Playback>, 2> playbacks,
                              std::shared_ptr<audio::Monitor> speak_monitor) {
  auto [tx, rx] = async::chan::bounded<CommandEnvelope>(kEngineCommandCapacity);
  auto [watch_tx, watch_rx] = async::watch::channel<std::uint64_t>(0);
  SessionCommands handles{
      std::move(tx),
      std::make_shared<GenerationWatchSender>(std::move(watch_tx)),
      {std::make_shared<std::atomic<std::uint64_t>>(0),
       std::make_shared<std::atomic<std::uint64_t>>(0)},
      std::move(playbacks),
      std::make_shared<ArchiveContextCell>(),
      std::make_shared<StartAdmissionCell>(),
      std::make_shared<MeetingDirectionsCell>(),
      std::move(speak_monitor),
  };
  return {std::move(handles), std::move(rx), std::move(watch_rx)};
}

// Expects the caller to have raised the direction's counter to `generation` already; the loop
// drops an envelope whose generation differs from the counter.
std::optional<RefusedEnvelope> send(const SessionCommands& handles, EngineCommand command,
                                    Direction direction, std::uint64_t generation) {
  // Nothing translated under the old generation may be heard after the command.
  if (const auto& playback = handles.playbacks[index_of(direction)]) playback->clear();
  if (direction == Direction::Speak && handles.speak_monitor) handles.speak_monitor->reset();
  // Wakes the engine even when the envelope is refused below.
  handles.generation_watch->send_if_modified([](std::uint64_t& v) {
    // This counts sends of both directions together and is not a generation: woken by the change,
    // the loop reads the two counters itself.
    ++v;
    return true;
  });

  std::array<bool, 2> directions{false, false};
  {
    auto cell = lock_cell(*handles.meeting_directions, kDirectionsCell);
    if (*cell) {
      directions = **cell;
    } else {
      // With no pair stored, a Listen command carries {false, true}: only its own direction.
      directions[index_of(direction)] = true;
    }
  }
  // Taken before the next two locks, so waiting for them does not shift the time at which a speak
  // Start opens the microphone.
  const auto issued_at = std::chrono::steady_clock::now();
  // Admission, then archive context, held together while the envelope is offered (the offer
  // never waits) and released in the reverse order.
  auto admission = lock_cell(*handles.start_admission, kAdmissionCell);
  auto archive = lock_cell(*handles.archive_context, kArchiveCell);
  CommandEnvelope envelope{
      std::move(command), *archive, issued_at, generation, *admission, directions};
  // try_send moves from its argument only when it queues it: a refused envelope is still whole.
  const auto status = handles.commands.try_send(std::move(envelope));
  if (status == async::chan::SendStatus::sent) return std::nullopt;
  return RefusedEnvelope{status == async::chan::SendStatus::full ? Refusal::Full : Refusal::Closed,
                         std::move(envelope)};
}

// With the counter at 4 the command goes out as generation 5. A refusal does not lower the counter
// again, so the loop still ends the direction's running session.
SentNext send_next(const SessionCommands& handles, EngineCommand command) {
  const auto direction = command_direction(command);
  const auto generation = handles.counter(direction)->fetch_add(1) + 1;
  return {generation, send(handles, std::move(command), direction, generation)};
}

// Sends only if no other command has moved the counter: with `expected` 7 and the counter at 8 the
// result is Stale, and playback, watch and queue stay untouched. After Full or Closed the counter
// remains at `expected` + 1.
SendIfCurrentOutcome send_if_current(const SessionCommands& handles, EngineCommand command,
                                     std::uint64_t expected) {
  const auto direction = command_direction(command);
  auto e = expected;
  if (!handles.counter(direction)->compare_exchange_strong(e, expected + 1)) {
    return SendIfCurrentOutcome::Stale;
  }
  auto refused = send(handles, std::move(command), direction, expected + 1);
  if (!refused) return SendIfCurrentOutcome::Sent;
  return refused->reason == Refusal::Full ? SendIfCurrentOutcome::Full
                                          : SendIfCurrentOutcome::Closed;
}

// An empty outcome means nothing was sent and there is nothing to tell; the start may still be
// armed.
RetryOutcome retry_pending(PendingStart& pending, bool ready, const SessionCommands& handles,
                           Direction direction, provider_wire::ProviderKind provider,
                           const catalog::MeetingLanguages& languages) {
  if (!pending.armed || !ready) return {};
  StartCommand start{RunConfig{languages, direction, provider}};
  const auto g = pending.generation;
  auto expected = g;
  if (!handles.counter(direction)->compare_exchange_strong(expected, g + 1)) {
    // Somebody issued a newer command since the start was armed.
    pending.disarm();
    return {};
  }
  auto refused = send(handles, std::move(start), direction, g + 1);
  if (!refused) {
    pending.disarm();
    return {true, std::nullopt};
  }
  // Armed at 5, a full queue leaves the counter at 6. Without arming again at 6, the next try
  // would compare 5 with 6, take its own attempt for a newer command and drop the start.
  if (refused->reason == Refusal::Full) {
    // The counter now holds g + 1: the next tick retries from there.
    pending.arm(g + 1);
    return {};
  }
  // A closed queue will not open again, so the start is given up and the notice is returned once.
  pending.disarm();
  return {false, texts::Notice(texts::NoticeKind::engine_closed)};
}

}  // namespace velsor::engine_loop
