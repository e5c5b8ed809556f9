/*
 * Puts account notices on the window and keeps the bookkeeping that lets late answers from
 * background jobs be judged. A notice is remembered in AccountActions as a read's failure or an
 * action's answer, and is taken down later only if the window still shows an equal one. Running
 * requests are marked by a stamp, which their completion must hand back to clear the mark.
 * CancelSlot is the part that locks: it swaps senders under its mutex and numbers each arm.
 */
#include "account/account_actions.hpp"

#include <utility>

#include "velsor/account/account_notice.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// The flags are read from `notice` before the last call moves it away.
void show_sign_in_message(ui::AppWindow& window, texts::Notice notice) {
  window.set_sign_in_message_alert(notice.kind() == texts::NoticeKind::phone_taken);
  window.set_sign_in_message_failure(account::reports_failure(notice));
  // The keyboard that pressed Send code goes back to the number the message refuses.
  window.set_sign_in_number_refused(notice.kind() == texts::NoticeKind::phone_invalid);
  window.show_sign_in_dialog_message(std::move(notice));
}

void show_code_unsent(ui::AppWindow& window, texts::Notice notice) {
  // Read before the move below; an empty notice still replaces the message line but leaves the
  // unsent flag as it was.
  const bool says_why = !notice.empty();
  show_sign_in_message(window, std::move(notice));
  if (says_why) window.set_sign_in_code_unsent(true);
}

void begin_code_request(ui::AppWindow& window) {
  window.set_sign_in_code_unsent(false);
}

void show_account_notice(ui::AppWindow& window, texts::Notice notice) {
  window.set_account_notice_failure(account::reports_failure(notice));
  window.show_account_notice(std::move(notice));
}

void show_read_failure(AccountActions& actions, ui::AppWindow& window, texts::Notice notice) {
  // A copy is kept because still_shown later compares it with what the window shows.
  actions.read_failure = notice;
  show_account_notice(window, std::move(notice));
}

namespace {

// The empty check matters: an empty remembered notice would equal an empty account notice and
// count as shown.
bool still_shown(const std::optional<texts::Notice>& notice, const ui::AppWindow& window) {
  return notice && !notice->empty() && window.shown_account_notice() == *notice;
}

// The mark of `request` in `actions`, const or not.
template <class Actions>
auto& mark_of(Actions& actions, OwnRequest request) {
  switch (request) {
    case OwnRequest::refresh:
      return actions.refresh_running;
    case OwnRequest::top_up:
      return actions.top_up_running;
    case OwnRequest::sign_out:
      break;
  }
  return actions.sign_out_running;
}

void show_own_request(ui::AppWindow& window, OwnRequest request, bool running) {
  switch (request) {
    case OwnRequest::refresh:
      window.set_account_refreshing(running);
      return;
    case OwnRequest::top_up:
      window.set_top_up_pending(running);
      return;
    case OwnRequest::sign_out:
      window.set_signing_out(running);
      return;
  }
}

}  // namespace

bool own_request_running(const AccountActions& actions, OwnRequest request) {
  return mark_of(actions, request) != 0;
}

void begin_own_request(AccountActions& actions, ui::AppWindow* window, OwnRequest request,
                       std::uint64_t stamp) {
  // Invariant: a running request's mark is its stamp, never 0.
  mark_of(actions, request) = stamp;
  // Without a window the mark is still set, so own_request_running stays right.
  if (window) show_own_request(*window, request, true);
}

void end_own_request(AccountActions& actions, ui::AppWindow* window, OwnRequest request,
                     std::uint64_t stamp) {
  std::uint64_t& mark = mark_of(actions, request);
  // With refresh 7 begun after refresh 5, the end of 5 finds mark 7 and changes neither mark nor
  // window.
  if (mark != stamp) return;
  mark = 0;
  if (window) show_own_request(*window, request, false);
}

void forget_account_requests(AccountActions& actions, ui::AppWindow* window) {
  for (OwnRequest request : {OwnRequest::refresh, OwnRequest::top_up}) {
    // Passing the current mark as the stamp makes it match whatever runs; with mark 0 it just
    // tells the window again that nothing runs. A sign-out's mark is left alone.
    end_own_request(actions, window, request, mark_of(actions, request));
  }
}

bool read_failure_shown(const AccountActions& actions, const ui::AppWindow& window) {
  return still_shown(actions.read_failure, window);
}

bool unreachable_shown(const ui::AppWindow& window) {
  return window.shown_account_notice().kind() == texts::NoticeKind::service_unreachable;
}

void take_back_read_failure(AccountActions& actions, ui::AppWindow& window) {
  // Compared before the reset, which would make the comparison fail and leave the old failure
  // standing.
  if (read_failure_shown(actions, window)) show_account_notice(window, {});
  actions.read_failure.reset();
}

void show_action_answer(AccountActions& actions, ui::AppWindow& window, texts::Notice notice) {
  actions.action_answer = notice;
  // Taken down first: the same answer to a press made again (Top up, the browser still not
  // opening) is news to a screen reader, which hears a notice put back as one shown anew.
  show_account_notice(window, {});
  show_account_notice(window, std::move(notice));
}

bool action_answer_shown(const AccountActions& actions, const ui::AppWindow& window) {
  return still_shown(actions.action_answer, window);
}

void take_back_action_answer(AccountActions& actions, ui::AppWindow& window) {
  if (action_answer_shown(actions, window)) show_account_notice(window, {});
  actions.action_answer.reset();
}

account::SignInCancel CancelSlot::arm() {
  return arm_request().receiver;
}

CancelSlot::Armed CancelSlot::arm_request() {
  auto [sender, receiver] = account::make_sign_in_cancel();
  std::optional<account::SignInCancelSender> replaced;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  replaced = std::exchange(sender_, std::move(sender));  // its job ends as cancelled
  // Numbers start at 1, so the default 0 of `held_` and `Armed::request` never names an arm.
  held_ = ++armed_count_;
  return Armed{std::move(receiver), held_};
}

bool CancelSlot::release(std::uint64_t request) {
  std::optional<account::SignInCancelSender> taken;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  // Checked before `held_`, which keeps its old number after cancel() or empty() has taken the
  // sender out.
  if (!sender_) return false;
  // After arms 1 and 2, release(1) returns true and keeps the sender of 2; release(2) then drops
  // it and returns false.
  if (held_ != request) return true;
  taken = std::exchange(sender_, std::nullopt);
  return false;
}

bool CancelSlot::cancel() {
  std::optional<account::SignInCancelSender> taken;
  {
    // The inner block ends the lock before send(), so nothing the signal sets off waits on this
    // slot's mutex. Of two concurrent calls, one gets the sender and the other returns false.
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
  // Only a snapshot: another thread may arm or empty the slot as soon as the lock is released.
  return sender_.has_value();
}

}  // namespace velsor::program
