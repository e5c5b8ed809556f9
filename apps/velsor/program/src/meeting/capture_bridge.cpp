/*
 * Repackages captured audio as engine chunks and maps the engine's send outcomes to the statuses
 * each producer reads. The two factories return closures that own their door or sender and build
 * chunks through engine_chunk, while ProgramTapSink fills its chunk directly because its frames
 * come with a counter and an expected value instead of a gate. Failures leave the sink as a Stop
 * command tied to a generation, or as a notice posted to run on the UI thread.
 */
#include "meeting/capture_bridge.hpp"

#include <chrono>
#include <utility>

namespace velsor::program {

// Samples, running flag and generation are moved out of `chunk`, so a caller reads what else it
// needs from it, such as captured_at, beforehand.
engine::CaptureChunk engine_chunk(audio::CaptureChunk&& chunk, Direction source) {
  engine::CaptureChunk out;
  out.samples = std::move(chunk.samples);
  out.channels = chunk.channels;
  out.source = source;
  out.sample_rate = chunk.rate;
  audio::CaptureGate gate;
  gate.running = std::move(chunk.running);
  gate.generation = std::move(chunk.generation);
  out.gate = std::move(gate);
  return out;
}

audio::ChunkTrySend microphone_into(std::shared_ptr<engine_loop::MicrophoneDoor> door,
                                    MicrophoneGate gate) {
  return audio::ChunkTrySend(
      [door = std::move(door), gate = std::move(gate)](audio::CaptureChunk&& chunk) {
        // A dropped chunk still reports sent, since full or closed would tell the producer of a
        // backlog or an end that is not there.
        if (!gate->load(std::memory_order_acquire)) return chan::SendStatus::sent;
        engine_loop::MicChunk mic;
        mic.captured_at = chunk.captured_at;
        mic.chunk = engine_chunk(std::move(chunk), Direction::Speak);
        door->offer(std::move(mic));
        return chan::SendStatus::sent;
      });
}

audio::ChunkTrySend listen_capture_into(std::shared_ptr<engine::CaptureSender> sender) {
  return audio::ChunkTrySend([sender = std::move(sender)](audio::CaptureChunk&& chunk) {
    // Read before the call because the arguments of try_send are evaluated in no fixed order and
    // one of them consumes the chunk.
    const auto captured_at = chunk.captured_at;
    switch (sender->try_send(
        engine_chunk(std::move(chunk), Direction::Listen), captured_at, std::nullopt)) {
      case engine::CaptureSendOutcome::Sent:
      // Stale is folded into sent here, whereas ProgramTapSink::try_send passes it on as an
      // outcome of its own.
      case engine::CaptureSendOutcome::Stale:
        return chan::SendStatus::sent;
      case engine::CaptureSendOutcome::Full:
        return chan::SendStatus::full;
      case engine::CaptureSendOutcome::Closed:
        break;
    }
    return chan::SendStatus::closed;
  });
}

devices::audio_host::SendOutcome ProgramTapSink::try_send(devices::audio_host::CapturedFrame frame,
                                                          const audio::SharedCounter& gate,
                                                          std::uint64_t expected) {
  using devices::audio_host::SendOutcome;
  engine::CaptureChunk chunk;
  chunk.samples = std::move(frame.samples);
  chunk.channels = frame.channels;
  chunk.source = Direction::Listen;
  chunk.sample_rate = frame.rate;
  switch (listen_capture_->try_send(
      std::move(chunk), std::chrono::steady_clock::now(), std::pair(gate, expected))) {
    case engine::CaptureSendOutcome::Sent:
      return SendOutcome::sent;
    case engine::CaptureSendOutcome::Full:
      return SendOutcome::full;
    case engine::CaptureSendOutcome::Stale:
      return SendOutcome::stale;
    case engine::CaptureSendOutcome::Closed:
      break;
  }
  return SendOutcome::closed;
}

std::uint64_t ProgramTapSink::listen_generation() {
  return commands_.counter(velsor::Direction::Listen)->load();
}

void ProgramTapSink::stop_listen_if_current(std::uint64_t generation) {
  (void)engine_loop::send_if_current(
      commands_, engine_loop::StopCommand{velsor::Direction::Listen}, generation);
}

// The closure holds shared pointers, not `this`, so it can run after the sink is gone. It captures
// the UiSide and reads the counter when it runs, which keeps that access on the UI thread and
// picks up a counter set after the post.
template <class Apply>
void ProgramTapSink::post_notice(std::uint64_t selection, Apply apply) {
  (void)poster_->post(
      [selection, ui = ui_side_, notices = notices_, apply = std::move(apply)]() mutable {
        // The notices drop a capture that a newer selection replaced.
        if (notices) apply(*notices, ui->selection, selection);
      });
}

// With the window's notices, one posted for selection 7 shows nothing if the counter reads 8 by
// the time it runs.
void ProgramTapSink::notice_capture_interrupted(std::uint64_t selection) {
  post_notice(selection, [](CaptureNotices& n, audio::SharedCounter g, std::uint64_t s) {
    n.capture_interrupted(std::move(g), s);
  });
}

void ProgramTapSink::notice_missing_permission(std::uint64_t selection) {
  post_notice(selection, [](CaptureNotices& n, audio::SharedCounter g, std::uint64_t s) {
    n.missing_permission(std::move(g), s);
  });
}

void ProgramTapSink::notice_capture_failed(std::uint64_t selection, std::string detail) {
  post_notice(selection,
              [detail = std::move(detail)](
                  CaptureNotices& n, audio::SharedCounter g, std::uint64_t s) mutable {
                n.capture_failed(std::move(g), s, std::move(detail));
              });
}

}  // namespace velsor::program
