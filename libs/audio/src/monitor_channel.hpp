#pragma once
// The bounded channel between the speak monitor's feed and its task.
#include <variant>

#include "velsor/async/channel.hpp"
#include "velsor/audio/monitor.hpp"

namespace velsor::audio {

using MonitorMessage = std::variant<MonitorAudio, MonitorFlush>;

struct MonitorChannel {
  async::chan::Receiver<MonitorMessage> receiver;
};

struct MonitorFeed::Sender {
  async::chan::Sender<MonitorMessage> sender;
};

// run_monitor's way to its receiver.
struct MonitorTaskAccess {
  static async::chan::Receiver<MonitorMessage>& receiver(MonitorReceiver& r) {
    return r.channel_->receiver;
  }
};

}  // namespace velsor::audio
