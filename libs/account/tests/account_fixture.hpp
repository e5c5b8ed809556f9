#pragma once
// A signed-out account service over a protected sign-in store in a temporary folder, with a
// hand-driven clock. Network tests add a client pointed at a local peer.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "velsor/account/account_state.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/platform/data_protector.hpp"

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
