#pragma once
// The sign-in, linking, sign-out and reload controllers on a real window, with every account
// job replaced by a recorder: a test starts an action, then finishes the recorded job by calling
// its completion with the result it chooses, in the order it chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_linking_controllers.hpp"
#include "account/sign_in_completions.hpp"
#include "account/sign_in_controllers.hpp"
#include "account/sign_in_jobs.hpp"
#include "meeting_fixture.hpp"
#include "velsor/account/phone_binding.hpp"
#include "window_values.hpp"

namespace velsor::program::testing {

inline std::string s(const QString& text) {
  return text.toStdString();
}

// One recorded job: what it was given and its completion.
template <class T>
struct Recorded {
  std::string first;   // the phone number or the challenge id
  std::string second;  // the code
  std::optional<account::SignInCancel> cancel;
  JobDone<T> done;

  // Whether the user's cancel (or a dropped sender) reached the job.
  bool cancelled() const { return cancel && account::cancel_signalled(*cancel); }
};

struct FakeJobs {
  std::vector<JobDone<std::optional<api::Notice>>> updates;
  std::vector<JobDone<api::AuthCapabilities>> capabilities;
  std::vector<Recorded<account::GoogleSignIn>> google;
  std::vector<Recorded<api::SmsSendResponse>> sms_sends;
  std::vector<Recorded<account::SignedIn>> sms_verifies;
  std::vector<Recorded<api::Profile>> binds;
  std::vector<Recorded<api::SmsSendResponse>> bind_sends;
  std::vector<Recorded<api::Profile>> bind_verifies;
  std::vector<JobDoneEmpty> sign_outs;
  std::vector<account::SignOutTarget> undone;
  std::vector<JobDone<api::Profile>> reloads;
  std::vector<std::string> opened;
  std::optional<std::string> browser_failure;
  std::int64_t now_ms = 1'000'000;
  std::vector<std::string> update_stages;

  std::shared_ptr<const AccountJobs> jobs() {
    auto j = std::make_shared<AccountJobs>();
    j->client_update = [this](account::AccountService, auto done) {
      updates.push_back(std::move(done));
    };
    j->auth_capabilities = [this](account::AccountService, auto done) {
      capabilities.push_back(std::move(done));
    };
    j->google_sign_in = [this](account::AccountService, account::SignInCancel c, auto done) {
      google.push_back({"", "", std::move(c), std::move(done)});
    };
    j->sms_send =
        [this](account::AccountService, std::string phone, account::SignInCancel c, auto done) {
          sms_sends.push_back({phone, "", std::move(c), std::move(done)});
        };
    j->sms_verify = [this](account::AccountService,
                           std::string id,
                           std::string code,
                           account::SignInCancel c,
                           auto done) {
      sms_verifies.push_back({id, code, std::move(c), std::move(done)});
    };
    j->google_bind = [this](account::AccountService, account::SignInCancel c, auto done) {
      binds.push_back({"", "", std::move(c), std::move(done)});
    };
    j->bind_sms_send =
        [this](account::AccountService, std::string phone, account::SignInCancel c, auto done) {
          bind_sends.push_back({phone, "", std::move(c), std::move(done)});
        };
    j->bind_sms_verify = [this](account::AccountService,
                                std::string id,
                                std::string code,
                                account::SignInCancel c,
                                auto done) {
      bind_verifies.push_back({id, code, std::move(c), std::move(done)});
    };
    j->sign_out = [this](account::AccountService, auto done) {
      sign_outs.push_back(std::move(done));
    };
    j->undo_sign_in = [this](account::AccountService, account::SignOutTarget t) {
      undone.push_back(t);
    };
    j->account_reload = [this](account::AccountService, auto done) {
      reloads.push_back(std::move(done));
    };
    j->open_browser = [this](const api::HttpsUrl& url) -> account::AccountResult<void> {
      if (browser_failure) return account::fail(account::AccountError::reason(*browser_failure));
      opened.push_back(url.text());
      return {};
    };
    j->now_unix_ms = [this] { return now_ms; };
    j->show_client_update_notice = [this](
                                       ui::AppWindow&, std::string_view stage, const api::Notice&) {
      update_stages.emplace_back(stage);
    };
    return j;
  }
};

inline api::Profile profile_of(std::string user) {
  api::Profile profile;
  profile.user.id = std::move(user);
  return profile;
}

class SignInHarness : public MeetingHarness {
 public:
  SignInHarness() {
    p.account.emplace(*url::parse("https://api.velsor.app/"), nullptr, store, clock);
    install_sign_in_controllers(account_context(p), window, jobs);
    install_account_linking_controllers(account_context(p), window, jobs);
    window.on_open_top_up([this] { ++top_ups; });
    window.on_stop_venue([this] { ++venue_stops; });
    // The panel shows a drawn account through this flag: personal mode with a Doubao key.
    *p.personal_mode->lock() = true;
    p.effective_keys->lock()->doubao = "key";
    window.set_sms_sign_in_available(true);
    window.set_google_sign_in_available(true);
  }

  void without_service() { p.account.reset(); }
  // The account state signed in as `user` (or signed out), as a job would have left it.
  void account_state(std::optional<std::string> user) {
    auto state = p.account->state()->lock();
    if (user) {
      state->profile = profile_of(*user);
    } else {
      state->profile.reset();
    }
  }
  bool panel_shows_account() { return window.get_personal_key_ready(); }
  std::uint64_t account_generation() const { return p.account_actions->account_generation.load(); }
  std::uint64_t link_generation() const { return p.account_actions->link_generation.load(); }
  void set_phone(std::string_view code, std::string_view number) {
    window.set_phone_country_code(q(code));
    window.set_phone_number(q(number));
  }
  void hold_sign_in_challenge(std::string id) { *p.account_actions->sms_challenge.lock() = id; }
  // The dialog open with a number, the challenge "ch-1" of its requested code and the code typed.
  void code_typed() {
    window.set_sign_in_dialog_visible(true);
    set_phone("+86", "13800138000");
    hold_sign_in_challenge("ch-1");
    window.set_sms_code(q("654321"));
  }
  void hold_link_challenge(std::string id) { *p.account_actions->link_sms_challenge.lock() = id; }
  std::optional<std::string> sign_in_challenge() {
    return *p.account_actions->sms_challenge.lock();
  }
  std::optional<std::string> link_challenge() {
    return *p.account_actions->link_sms_challenge.lock();
  }

  FakeJobs fake;
  std::shared_ptr<const AccountJobs> jobs = fake.jobs();
  int top_ups = 0;
  int venue_stops = 0;
};

inline api::SmsSendResponse code_sent(std::string challenge, std::string state = "sent",
                                      std::uint64_t expires = 300, std::uint64_t resend = 60) {
  return api::SmsSendResponse{
      std::move(challenge), "+86 138****0000", expires, resend, std::move(state)};
}

// A job that failed with words of the service or of a lower layer, or with a notice of the
// account layer's own.
inline engine_loop::JobResult<api::Profile> failed_with(std::string text) {
  return std::unexpected(texts::reason_notice(std::move(text)));
}
inline engine_loop::JobResult<api::Profile> failed_with(texts::Notice notice) {
  return std::unexpected(std::move(notice));
}

}  // namespace velsor::program::testing
