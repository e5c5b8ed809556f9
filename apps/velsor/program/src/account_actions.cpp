#include "account_actions.hpp"

#include <utility>

namespace velsor::program {

account::SignInCancel CancelSlot::arm() {
  auto [sender, receiver] = account::make_sign_in_cancel();
  std::lock_guard lock(mutex_);
  sender_ = std::move(sender);  // a sender still here is dropped: its job ends as cancelled
  return std::move(receiver);
}

bool CancelSlot::cancel() {
  std::optional<account::SignInCancelSender> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(sender_, std::nullopt);
  }
  if (!taken) return false;
  taken->send(true);  // a receiver already gone has nothing left to stop
  return true;
}

void CancelSlot::empty() {
  std::optional<account::SignInCancelSender> taken;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  taken = std::exchange(sender_, std::nullopt);
}

bool CancelSlot::armed() const {
  std::lock_guard lock(mutex_);
  return sender_.has_value();
}

}  // namespace velsor::program
