#include "account_actions.hpp"

#include <utility>

#include "program_state.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

account::SignInCancel CancelSlot::arm() {
  return arm_request().receiver;
}

CancelSlot::Armed CancelSlot::arm_request() {
  auto [sender, receiver] = account::make_sign_in_cancel();
  std::optional<account::SignInCancelSender> replaced;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  replaced = std::exchange(sender_, std::move(sender));  // its job ends as cancelled
  held_ = ++armed_count_;
  return Armed{std::move(receiver), held_};
}

bool CancelSlot::release(std::uint64_t request) {
  std::optional<account::SignInCancelSender> taken;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  if (!sender_) return false;
  if (held_ != request) return true;
  taken = std::exchange(sender_, std::nullopt);
  return false;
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

void refresh_account_panel(ui::AppWindow& window, const std::optional<api::Profile>& view,
                           bool personal, int service, const ProviderCredentials& keys) {
  // The two window flags that follow the mode and the keys directly.
  window.set_managed_mode(!personal);
  const bool has_key = [&] {
    switch (service) {
      case 1:
        return keys.gemini.has_value();
      case 2:
        return keys.openai.has_value();
      case 3:
        return keys.dashscope.has_value();
      default:
        return keys.doubao.has_value();
    }
  }();
  window.set_personal_key_ready(view.has_value() && personal && has_key);
}

void redraw_account_panel(Program& p, ui::AppWindow& window,
                          const std::optional<api::Profile>& view) {
  const bool personal = *p.personal_mode->lock();
  const int service = *p.selected_service->lock();
  const ProviderCredentials keys = *p.effective_keys->lock();
  refresh_account_panel(window, view, personal, service, keys);
}

}  // namespace velsor::program
