#pragma once
// The hand-over of provider-input PCM from the engine to a session's writer task: one chunk at
// a time, never waiting, through a bounded channel of 128 chunks.
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "velsor/core/channel.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor {

// 16-bit signed little-endian mono PCM at the session's input rate; shared, never copied.
using PcmChunk = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t kPcmChannelCapacity = 128;

// Packet size and duration of a JSON session's writer, chosen from its closing message: one
// containing "session.close" means 24 kHz (9600 bytes, 200 ms), anything else 16 kHz (3200
// bytes, 100 ms).
struct WriterPacing {
  std::size_t bytes_per_packet;
  std::chrono::milliseconds packet_duration;
  friend bool operator==(const WriterPacing&, const WriterPacing&) = default;
};
WriterPacing writer_pacing(std::string_view closing_message);

class ProviderAudioInput {
 public:
  // `closed` is the session's shared closed flag.
  explicit ProviderAudioInput(std::shared_ptr<std::atomic<bool>> closed);

  // Hands one chunk to the writer. Failures (the chunk is discarded, nothing else changes):
  // Protocol "provider session already closed" / "provider audio writer not started";
  // Network "provider audio writer closed" / "provider audio input backlog exceeded".
  Result<void, EngineError> push(PcmChunk chunk);

  // Replaces the writer's channel sender (any sender with try_send(PcmChunk&&) → SendStatus,
  // blocking or async), then clears the closed flag.
  template <class Sender>
    requires requires(Sender s, PcmChunk c) {
      { s.try_send(std::move(c)) } -> std::same_as<chan::SendStatus>;
    }
  void attach_writer(Sender sender) {
    auto shared = std::make_shared<Sender>(std::move(sender));
    attach([shared](PcmChunk&& c) { return shared->try_send(std::move(c)); });
  }

  const std::shared_ptr<std::atomic<bool>>& closed() const { return closed_; }

 private:
  void attach(std::function<chan::SendStatus(PcmChunk&&)> try_send);

  std::shared_ptr<std::atomic<bool>> closed_;
  std::mutex pcm_lock_;
  std::function<chan::SendStatus(PcmChunk&&)> try_send_;
};

}  // namespace velsor
