#include "velsor/providers/audio_input.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

namespace velsor::providers {

WriterPacing writer_pacing(std::uint32_t input_sample_rate) {
  return input_sample_rate == kPacing24kHzRate ? kPacing24kHz : kPacing16kHz;
}

ProviderAudioInput::ProviderAudioInput(std::shared_ptr<std::atomic<bool>> closed)
    : closed_(std::move(closed)) {}

Result<void, EngineError> ProviderAudioInput::push(PcmChunk chunk) {
  // The flag is raised by a stop, by a newer attempt, or by a writer whose write failed: in the
  // last case the engine may hand over audio before the writer's report of the loss reaches
  // it, and the refusal must then say what happened, a lost connection.
  if (closed_->load()) {
    return std::unexpected(
        EngineError::network("provider session already closed", FailureReason::connection_lost));
  }
  std::lock_guard lock(pcm_lock_);
  if (!try_send_)
    return std::unexpected(EngineError::protocol("provider audio writer not started"));
  switch (try_send_(std::move(chunk))) {
    case chan::SendStatus::sent:
      return {};
    case chan::SendStatus::closed:
      return std::unexpected(
          EngineError::network("provider audio writer closed", FailureReason::connection_lost));
    case chan::SendStatus::full:
      return std::unexpected(EngineError::network("provider audio input backlog exceeded",
                                                  FailureReason::connection_lost));
  }
  return {};
}

void ProviderAudioInput::attach(std::function<chan::SendStatus(PcmChunk&&)> try_send) {
  std::function<chan::SendStatus(PcmChunk&&)> old;
  {
    std::lock_guard lock(pcm_lock_);
    old = std::exchange(try_send_, std::move(try_send));
  }
  // The old sender goes outside the lock; that ends the old writer's stream once nothing else
  // holds it.
  old = nullptr;
  closed_->store(false);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

async::chan::Sender<PcmChunk> spawn_session_pumps(const boost::asio::any_io_executor& executor,
                                                  WriterPacing pacing, std::string closing_message,
                                                  SessionWriter writer, SessionReader reader) {
  auto [sender, receiver] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
  // The callables go into the spawned coroutines, so that whatever they capture lives as long
  // as the tasks do. Both run on one strand: the socket they share is not thread-safe, and the
  // waits inside each task race only when they cannot run at the same time as their rivals.
  const auto strand = boost::asio::make_strand(executor);
  boost::asio::co_spawn(
      strand,
      [writer = std::move(writer),
       receiver = std::move(receiver),
       pacing,
       closing = std::move(closing_message)]() mutable -> async::Task<void> {
        co_await writer(std::move(receiver), pacing, std::move(closing));
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      strand,
      [reader = std::move(reader)]() -> async::Task<void> { co_await reader(); },
      boost::asio::detached);
  return sender;
}

}  // namespace velsor::providers
