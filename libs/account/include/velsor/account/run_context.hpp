#pragma once
// The shared context of one translation run: the account it runs for, its scene and access
// mode, a random identifier, and what the holders of the context share (a one-holder lock, a
// change notice and a stop flag). Copies of a RunContext share all of these.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/async_lock.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::size_t kRunContextIdBytes = 32;

struct RunContext {
  AccountService account;
  AccountScope scope;
  std::string_view scene;        // "venue" or "meeting"
  std::string_view access_mode;  // "managed" or "personal"
  std::string context_id;        // 43 characters: 32 random bytes, URL-safe base64, no padding
  std::shared_ptr<AsyncLock> lock;
  // Raised (the counter incremented) by whoever changes what the holders share; holders
  // subscribe to wait for it. Any thread.
  std::shared_ptr<async::watch::Sender<std::uint64_t>> changed;
  std::shared_ptr<std::atomic<bool>> stopped;  // false until the run is stopped; never cleared
};

// A context for a run of `scene` in `access_mode` for the signed-in account: personal runs in
// either scene, managed runs only at a venue ("翻译模式无效" otherwise); the errors of
// current_account_scope when no account is signed in. Any thread.
AccountResult<RunContext> open_run_context(const AccountService& account, std::string_view scene,
                                           std::string_view access_mode);

}  // namespace velsor::account
