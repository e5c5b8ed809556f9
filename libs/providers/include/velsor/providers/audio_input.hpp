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
#include <string>
#include <string_view>
#include <vector>

#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::providers {

// 16-bit signed little-endian mono PCM at the session's input rate; shared, never copied.
using PcmChunk = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t kPcmChannelCapacity = 128;

// Packet size and duration of a JSON session's writer, chosen from the session's input rate:
// 24 kHz input goes out in 200 ms packets (9600 bytes), any other rate in 100 ms packets of
// 16 kHz (3200 bytes).
struct WriterPacing {
  std::size_t bytes_per_packet;
  std::chrono::milliseconds packet_duration;
  friend bool operator==(const WriterPacing&, const WriterPacing&) = default;
};
inline constexpr WriterPacing kPacing24kHz{9600, std::chrono::milliseconds(200)};
inline constexpr WriterPacing kPacing16kHz{3200, std::chrono::milliseconds(100)};
inline constexpr std::uint32_t kPacing24kHzRate = 24000;
WriterPacing writer_pacing(std::uint32_t input_sample_rate);

// Threads: push (the engine's drive loop) and attach_writer (the session's connect and
// reconnect) may run on different threads at the same time; a mutex orders them. The closed
// flag is read and written by any party of the session.
class ProviderAudioInput {
 public:
  // `closed` is the session's shared closed flag.
  explicit ProviderAudioInput(std::shared_ptr<std::atomic<bool>> closed);

  // Hands one chunk to the writer, never waiting. Failures (the chunk is discarded, nothing
  // else changes): Protocol "provider audio writer not started"; Network, as a lost connection,
  // "provider session already closed" / "provider audio writer closed" / "provider audio input
  // backlog exceeded". Any thread.
  Result<void, EngineError> push(PcmChunk chunk);

  // Replaces the writer's channel sender (any sender with try_send(PcmChunk&&) → SendStatus,
  // blocking or async), then clears the closed flag. Any thread.
  template <class Sender>
    requires requires(Sender s, PcmChunk c) {
      { s.try_send(std::move(c)) } -> std::same_as<chan::SendStatus>;
    }
  void attach_writer(Sender sender) {
    auto shared = std::make_shared<Sender>(std::move(sender));
    attach([shared](PcmChunk&& c) { return shared->try_send(std::move(c)); });
  }

  // Any thread.
  const std::shared_ptr<std::atomic<bool>>& closed() const { return closed_; }

 private:
  void attach(std::function<chan::SendStatus(PcmChunk&&)> try_send);

  std::shared_ptr<std::atomic<bool>> closed_;
  std::mutex pcm_lock_;
  std::function<chan::SendStatus(PcmChunk&&)> try_send_;
};

// The two tasks of a running JSON session. The session builds them around its socket (the
// writer packetises PCM and writes it, the reader turns frames into provider events); they end
// on their own, on the session's closed flag or a failure.
using SessionWriter = std::function<async::Task<void>(
    async::chan::Receiver<PcmChunk> pcm, WriterPacing pacing, std::string closing_message)>;
using SessionReader = std::function<async::Task<void>()>;

// Starts a session's pumps once its set-up is done: creates the PCM channel (128 chunks) and
// starts the writer, with `pacing`, and then the reader as detached tasks on `executor`. Returns
// the PCM channel's sender for ProviderAudioInput::attach_writer.
async::chan::Sender<PcmChunk> spawn_session_pumps(const boost::asio::any_io_executor& executor,
                                                  WriterPacing pacing, std::string closing_message,
                                                  SessionWriter writer, SessionReader reader);

}  // namespace velsor::providers
