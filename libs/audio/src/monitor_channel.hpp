#pragma once
// The bounded channel between the speak monitor's feed and its task.
#include <atomic>
#include <utility>
#include <variant>

#include "velsor/async/channel.hpp"
#include "velsor/audio/monitor.hpp"

namespace velsor::audio {

using MonitorMessage = std::variant<MonitorAudio, MonitorFlush>;

struct MonitorChannel {
  async::chan::Receiver<MonitorMessage> receiver;
};

struct MonitorFeed::Sender {
  explicit Sender(async::chan::Sender<MonitorMessage> s) : sender(std::move(s)) {}
  async::chan::Sender<MonitorMessage> sender;
  // The last epoch whose audio went to the task (0: none; an active epoch is odd). Written by
  // the feed's task before each send; a feed that would write converted audio of this epoch
  // straight into the ring resets the monitor first, so that what the task still holds never
  // plays after audio that came later.
  std::atomic<std::uint64_t> task_epoch{0};
};

// run_monitor's way to its receiver.
struct MonitorTaskAccess {
  static async::chan::Receiver<MonitorMessage>& receiver(MonitorReceiver& r) {
    return r.channel_->receiver;
  }
};

}  // namespace velsor::audio
