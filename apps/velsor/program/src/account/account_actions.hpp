#pragma once
// The account actions' shared state: what the sign-in, linking, sign-out, refresh and top-up
// handlers arm before they start a background job, what the jobs carry and what their
// completions read back on the UI thread. Created once at start-up, before any callback is
// registered, and shared by handle with every job; nothing here is ever reset as a whole.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/account/account_error.hpp"
#include "velsor/account/recharge.hpp"
#include "velsor/account/sign_in_cancel.hpp"
#include "velsor/account/sms_sign_in.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/texts/notice.hpp"
// Whole, not declared: a list of functions taking the window by reference needs its type
// complete where the list is made (libstdc++ 12).
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

struct AccountContext;
struct AccountActions;

// The sign-in dialog's message line shows `notice`, in danger red when it says that the phone
// number belongs to another account; the sign-in page's status line shows it in its error
// colour when it reports a failure. UI thread.
void show_sign_in_message(ui::AppWindow& window, texts::Notice notice);
// A code request that sends no code (refused before it went, or failed) says why in the message
// line; a notice that is not empty then marks the request as ended without a code
// (`sign_in_code_unsent`), after the message, so that the keyboard a press of Send code handed to
// the code box goes back where the person acts on the message. UI thread.
void show_code_unsent(ui::AppWindow& window, texts::Notice notice);
// A code request starts: no request has ended without a code since. UI thread.
void begin_code_request(ui::AppWindow& window);
// The account notice, marked as a failure unless it reports progress or a confirmation (the
// sign-in page's status line draws a failure in its error colour). UI thread.
void show_account_notice(ui::AppWindow& window, texts::Notice notice);
// An account read's failure in the account notice, remembered as the read's. UI thread.
void show_read_failure(AccountActions& actions, ui::AppWindow& window, texts::Notice notice);
// Whether the account notice still says the failure an account read showed. UI thread.
bool read_failure_shown(const AccountActions& actions, const ui::AppWindow& window);
// Whether the account notice says that the service cannot be reached, whatever request found it
// so (a read, a top-up link, a Google link). UI thread.
bool unreachable_shown(const ui::AppWindow& window);
// A read succeeded: the failure an earlier read showed goes, any other notice stays. UI thread.
void take_back_read_failure(AccountActions& actions, ui::AppWindow& window);
// What became of the person's own account action that no read of the account changes (a
// sign-out the service did not confirm, a recharge page the browser did not open) in the
// account notice, remembered as that action's answer. UI thread.
void show_action_answer(AccountActions& actions, ui::AppWindow& window, texts::Notice notice);
// Whether the account notice still says what became of the person's last such action. UI
// thread.
bool action_answer_shown(const AccountActions& actions, const ui::AppWindow& window);
// Something newer than the person's last account action happened (a meeting started): its answer
// goes from the account notice if it still shows there, any other notice stays. UI thread.
void take_back_action_answer(AccountActions& actions, ui::AppWindow& window);

// An account flow's outcome as its background job hands it to the window: a failure as what a
// person reads of it. Any thread.
template <class T>
engine_loop::JobResult<T> job_result(account::AccountResult<T> outcome) {
  if (!outcome) return std::unexpected(outcome.error().notice());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

// The window side of one action's cancellation signal: at most one sender, the running job
// holds the receiver. Any thread; each call takes the slot's lock briefly.
class CancelSlot {
 public:
  // A fresh signal whose sender replaces (and so drops) any sender still in the slot; the
  // receiver goes to the new job.
  account::SignInCancel arm();
  // Takes the sender out and publishes true through it; whether there was one.
  bool cancel();
  // Drops the sender without publishing: what a completion does once its job has ended.
  void empty();
  bool armed() const;

  // arm() that also names the request: a completion hands the number back to release(), so
  // that the end of an old request never drops the sender of a newer one.
  struct Armed {
    account::SignInCancel receiver;
    std::uint64_t request = 0;
  };
  Armed arm_request();
  // Drops the sender without publishing when it is still the one armed as `request`. Whether
  // the slot holds another (newer) request's sender, which stays.
  bool release(std::uint64_t request);

 private:
  mutable std::mutex mutex_;
  std::optional<account::SignInCancelSender> sender_;
  std::uint64_t armed_count_ = 0;  // arms so far
  std::uint64_t held_ = 0;         // the arm whose sender is in the slot, when there is one
};

// The order of the answers that one kind of account request gives the window (UI thread only).
// Requests answer in any order: a slow one, or one whose thread ran late, lands after a request
// started after it. Each request takes a turn when it starts, and its answer is shown only while
// no request that started after it has been answered: what the window says is what the newest
// answer found, never an older request's failure over a newer success.
class AnswerOrder {
 public:
  std::uint64_t take() { return ++taken_; }
  // Whether the answer of `turn` is newer than every answer shown so far; one that is counts as
  // shown from here on.
  bool newest(std::uint64_t turn) {
    if (turn <= shown_) return false;
    shown_ = turn;
    return true;
  }
  // An answer that says more than every request started so far can (a sign-in that succeeded):
  // the answers of those requests are older from here on.
  void supersede() { shown_ = taken_; }

 private:
  // Invariant: shown_ <= taken_; neither ever decreases.
  std::uint64_t taken_ = 0;
  std::uint64_t shown_ = 0;
};

// When the account is to be read again (UI thread only): a fast window after a top-up, during
// which the account is re-read often, and the last reload.
struct AccountReloadSchedule {
  struct FastWindow {
    std::string user_id;
    std::chrono::steady_clock::time_point deadline;
  };
  std::optional<FastWindow> fast;
  std::optional<std::chrono::steady_clock::time_point> last_reload;
  // A managed meeting or venue ran since the account was last read for one: its end owes a
  // read. Invariant: set while one runs (as the window starts it, and by the reload tick),
  // cleared by the read the tick starts once nothing managed runs.
  bool read_owed_by_run = false;
};

struct AccountActions {
  // Counts sign-outs. Every account job carries the value it saw when it started; a completion
  // applies nothing once the counter has moved.
  std::atomic<std::uint64_t> account_generation{0};

  // Sign-in.
  CancelSlot google_sign_in_cancel;
  std::atomic<bool> google_sign_in_cancelled{false};
  CancelSlot sms_sign_in_cancel;  // code request or code check: one slot serves both
  std::atomic<bool> sms_sign_in_cancelled{false};
  Guarded<std::optional<std::string>> sms_challenge;
  // When another text-message code may be asked for (sign-in or linking, whichever sent the
  // last one); the window's seconds are read from it. UI thread only.
  account::SmsResendCountdown sms_resend;

  // Linking. Each linking job carries the value after its own increment: only the newest
  // linking action's result counts.
  std::atomic<std::uint64_t> link_generation{0};
  CancelSlot google_link_cancel;
  CancelSlot phone_link_cancel;
  Guarded<std::optional<std::string>> link_sms_challenge;

  // Reloads and refreshes.
  std::atomic<bool> account_reload_running{false};
  std::atomic<bool> periodic_refresh_running{false};
  // The account's reads (the start-up load, the reload, the person's refresh and the meeting's
  // periodic refresh), whose answers the account notice shows. UI thread only.
  AnswerOrder account_reads;
  // The failure the newest account read showed in the account notice, kept while the notice
  // still says it: a later read that succeeds takes back that failure (and only that notice).
  // UI thread only.
  std::optional<texts::Notice> read_failure;
  // The answer the person's last account action showed in the account notice (why the service
  // kept the sign-in, why the recharge page did not open and where its link is), kept while the
  // notice still says it: the reads in the background leave it standing, so the person reads it
  // until they act again. UI thread only.
  std::optional<texts::Notice> action_answer;
  // The sign-in methods the service offers, asked each time the sign-in options are shown. UI
  // thread only.
  AnswerOrder sign_in_methods;
  // Whether the sign-in methods are unknown because the last ask for them failed (the service
  // out of reach, or a network's own sign-in page answering in its place), how many asks are on
  // their way, and when the sign-in page last asked again: it asks again while nobody is signed
  // in, so that signing in is offered once the network is right. UI thread only.
  struct SignInMethodsAsk {
    bool unanswered = false;
    int in_flight = 0;  // invariant: asks started whose completion has not run yet
    std::optional<std::chrono::steady_clock::time_point> retried_at;
  };
  SignInMethodsAsk sign_in_methods_ask;
  // The saved sign-in being restored (the start-up load, run again once the desktop keyring gives
  // the key): one sign-in at a time, so a press of Sign in meanwhile waits in `waiting` and goes
  // on only if the restore did not sign in. UI thread only.
  struct Restore {
    std::uint64_t turn = 0;  // the running restore's read turn; 0 when none runs
    std::vector<std::move_only_function<void(ui::AppWindow&)>> waiting;
  };
  Restore restore;
  // A press of Sign in (or of Send code) goes on past the desktop keyring it just asked, which
  // cannot be reached: the sign-in holds for this run alone. UI thread only.
  bool past_unreachable_keyring = false;
  AccountReloadSchedule reload_schedule;  // UI thread only

  // The person's own account requests whose answer is on its way, each named by the stamp it
  // started with (0: none runs). A press of the same button meanwhile sends nothing more: the
  // answer on its way is the one it would wait for. Each is cleared by its own completion (an
  // older request's answer leaves a newer one's mark) and by the sign-out, whose account the
  // refresh and the top-up were for. UI thread only; the window's `account_refreshing`,
  // `top_up_pending` and `signing_out` mirror them.
  std::uint64_t refresh_running = 0;  // the refresh's read turn
  std::uint64_t top_up_running = 0;   // the top-up's turn in `top_ups`
  std::uint64_t top_ups = 0;
  std::uint64_t sign_out_running = 0;  // the sign-out's account generation

  // The last recharge page the service issued (top-up), reopened on request.
  Guarded<std::optional<account::RechargeLink>> recharge_link;
};

// The person's own account requests that wait for the service's answer, and the marks
// AccountActions keeps of them. UI thread.
enum class OwnRequest { refresh, top_up, sign_out };
bool own_request_running(const AccountActions& actions, OwnRequest request);
// The request named by `stamp` is on its way: the mark and the window's busy state say so.
void begin_own_request(AccountActions& actions, ui::AppWindow* window, OwnRequest request,
                       std::uint64_t stamp);
// The answer of the request named by `stamp` is in (or will never come): its mark goes, unless
// a newer request of the same kind runs meanwhile.
void end_own_request(AccountActions& actions, ui::AppWindow* window, OwnRequest request,
                     std::uint64_t stamp);
// The account the refresh and the top-up on their way were for is gone: a press for the next
// account starts its own.
void forget_account_requests(AccountActions& actions, ui::AppWindow* window);

// Draws the account panel from `view` (none: signed out), the access mode, the selected service
// and the keys in force. UI thread.
void refresh_account_panel(ui::AppWindow& window, const std::optional<api::Profile>& view,
                           bool personal, provider_wire::ProviderKind service,
                           const providers::ProviderCredentials& keys);

// The panel from the program's cells: takes copies of the personal-key mode, the selected
// service and the keys (in that order, one at a time), then draws without holding a lock, since
// a property change may run a handler that takes the same lock. UI thread.
void redraw_account_panel(const AccountContext& ac, ui::AppWindow& window,
                          const std::optional<api::Profile>& view);

// Takes down the meeting's refused start notice once `view` (the account as it stands), the
// access mode, the selected service and the keys in force would no longer refuse a start for
// that reason. UI thread.
void take_down_answered_refusal(const AccountContext& ac, ui::AppWindow& window,
                                const std::optional<api::Profile>& view);

}  // namespace velsor::program
