#pragma once
// How captured audio reaches the engine: the microphone follower's chunks become the engine
// loop's microphone chunks, the meeting bus's and the audio host's become the Listen
// direction's capture chunks, and the audio host's failures become Stop commands and window
// notices.
#include <atomic>
#include <cstdint>
#include <memory>

#include "velsor/audio/capture.hpp"
#include "velsor/devices/audio_host.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/engine_loop/ui_poster.hpp"

namespace velsor::program {

// The engine's chunk for a captured one of direction `source`: the same samples, and a gate that
// keeps the stream's liveness and generation check.
engine::CaptureChunk engine_chunk(audio::CaptureChunk&& chunk, Direction source);

// Whether the engine wants the microphone's chunks: only while the window translates. The
// engine uses them for the level meter, which the window shows only then, and forwards those
// captured after a Speak start, which the window issues only once it translates. While it is
// shut, the chunks are dropped where they are made instead of metering them fifty times a
// second for nothing. Written on the UI thread, read by the microphone's capture worker.
using MicrophoneGate = std::shared_ptr<std::atomic<bool>>;

// The microphone follower's output into the engine's microphone door, while `gate` is open;
// every chunk counts as delivered (the door counts and logs what a full speak channel drops).
// Any thread.
audio::ChunkTrySend microphone_into(std::shared_ptr<engine_loop::MicrophoneDoor> door,
                                    MicrophoneGate gate);

// The meeting bus follower's output into the Listen direction's capture sender. Any thread.
audio::ChunkTrySend listen_capture_into(std::shared_ptr<engine::CaptureSender> sender);

// What the window does with a capture failure of the audio host. UI thread. `generation` is
// the source controller's selection counter (null while unknown) and `expected` the selection
// the failed capture served: a notice of a replaced capture is dropped.
class CaptureNotices {
 public:
  virtual ~CaptureNotices() = default;
  virtual void capture_interrupted(audio::SharedCounter generation, std::uint64_t expected) = 0;
  virtual void missing_permission(audio::SharedCounter generation, std::uint64_t expected) = 0;
  virtual void capture_failed(audio::SharedCounter generation, std::uint64_t expected,
                              std::string detail) = 0;
};

// The engine and window side of the audio host's captures. Reader threads call it.
class ProgramTapSink final : public devices::audio_host::TapSink {
 public:
  // `selection` is the source controller's selection counter; a notice is applied only while
  // it still holds the selection it was posted for.
  ProgramTapSink(std::shared_ptr<engine::CaptureSender> listen_capture,
                 engine_loop::SessionCommands commands,
                 std::shared_ptr<engine_loop::UiPoster> poster,
                 std::shared_ptr<CaptureNotices> notices)
      : listen_capture_(std::move(listen_capture)),
        commands_(std::move(commands)),
        poster_(std::move(poster)),
        notices_(std::move(notices)) {}

  // UI thread, once the source controller runs: the counter its notices are checked against.
  // Notices that arrive before it is known are dropped.
  void set_selection_counter(audio::SharedCounter selection) {
    ui_side_->selection = std::move(selection);
  }

  devices::audio_host::SendOutcome try_send(devices::audio_host::CapturedFrame frame,
                                            const audio::SharedCounter& gate,
                                            std::uint64_t expected) override;
  std::uint64_t listen_generation() override;
  void stop_listen_if_current(std::uint64_t generation) override;
  void notice_capture_interrupted(std::uint64_t selection) override;
  void notice_missing_permission(std::uint64_t selection) override;
  void notice_capture_failed(std::uint64_t selection, std::string detail) override;

 private:
  template <class Apply>
  void post_notice(std::uint64_t selection, Apply apply);

  std::shared_ptr<engine::CaptureSender> listen_capture_;
  engine_loop::SessionCommands commands_;
  std::shared_ptr<engine_loop::UiPoster> poster_;
  // Written and read on the UI thread only.
  struct UiSide {
    audio::SharedCounter selection;
  };
  std::shared_ptr<UiSide> ui_side_ = std::make_shared<UiSide>();
  std::shared_ptr<CaptureNotices> notices_;
};

}  // namespace velsor::program
