#pragma once
// A signed-out account service over a protected sign-in store in a temporary folder, with a
// hand-driven clock. Network tests add a client pointed at a local peer.
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::account {

// A failure as the words a test compares: "{code}: {words}" for a refusal of the service, a
// lower layer's words, else the notice as the Chinese window reads it.
inline std::string failure_text(const AccountError& e) {
  if (!e.code().empty()) return e.code() + ": " + e.words();
  if (!e.words().empty()) return e.words();
  return texts::render(e.notice(), false);
}
// Tests compare a failure with those words, and GoogleTest prints them.
inline bool operator==(const AccountError& e, std::string_view words) {
  return failure_text(e) == words;
}
// A run's failure as a test compares it: the notice the failing code made, as the Chinese
// window reads it, else its words.
inline std::string failure_text(const providers::EngineError& e) {
  if (e.notice().empty() || e.notice().kind() == texts::NoticeKind::reason) return e.to_string();
  return texts::render(e.notice(), false);
}

// A notice of the account layer's own as the Chinese window reads it.
inline std::string zh(texts::NoticeKind kind) {
  return texts::render(texts::Notice(kind), false);
}
// The same as the log reads it, which is how a run's error carries it.
inline std::string en(texts::NoticeKind kind) {
  return texts::log_text(texts::Notice(kind));
}
inline void PrintTo(const AccountError& e, std::ostream* os) {
  *os << "AccountError(" << failure_text(e) << ")";
}
inline std::ostream& operator<<(std::ostream& os, const AccountError& e) {
  return os << failure_text(e);
}

}  // namespace velsor::account

namespace velsor::account::testing {

struct StoreFixture {
  peers::TempDir dir;
  std::shared_ptr<platform::FakeDataProtector> protector =
      std::make_shared<platform::FakeDataProtector>();
  std::shared_ptr<SignInStore> store = std::make_shared<SignInStore>(dir.path(), protector);
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  AccountService service(std::shared_ptr<const HttpClient> client = nullptr,
                         std::string origin = "https://api.velsor.app/") const {
    return AccountService(*url::parse(origin), std::move(client), store, clock);
  }

  std::filesystem::path file() const { return store->path(); }
  void write_raw(const std::string& bytes) const {
    std::ofstream(file(), std::ios::binary) << bytes;
  }
};

// Marks the state's lock poisoned, as a holder that failed half-way would.
inline void poison(const AccountService& service) {
  try {
    auto s = service.state()->lock();
    throw 1;
  } catch (int) {}
}

}  // namespace velsor::account::testing
