#include "velsor/managed-run/channel_healing.hpp"

#include <utility>

namespace velsor::managed_run {

void ChannelHealing::tell(std::vector<providers::EventSender> directions) {
  std::lock_guard lock(mutex_);
  directions_ = std::move(directions);
}

void ChannelHealing::begin() {
  std::lock_guard lock(mutex_);
  // Invariant: healing_ counts the channels asked for again and not yet back or given up.
  if (healing_++ == 0 && !given_up_) tell_all(providers::ProviderNotice::healing);
}

void ChannelHealing::end(bool healed) {
  std::lock_guard lock(mutex_);
  if (healing_ == 0) return;
  --healing_;
  if (!healed) given_up_ = true;
  if (healing_ == 0 && !given_up_) tell_all(providers::ProviderNotice::healed);
}

void ChannelHealing::tell_all(providers::ProviderNotice notice) {
  for (auto& events : directions_) {
    (void)events.try_send(providers::ProviderEvent{providers::ProviderEvent::Notice{notice}});
  }
}

}  // namespace velsor::managed_run
