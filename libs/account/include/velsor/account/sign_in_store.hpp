#pragma once
// The sign-in store: the refresh token of the signed-in account, kept across restarts in the
// file "auth.dpapi" of the settings folder, protected for the current user. One file serves
// both official origins. The token never appears in an error text or a log line.
//
// The file operations block briefly on disk I/O and hold no account lock. The account-level
// operations run in tasks whose caller holds refresh_lock; they take the state mutex only
// around their reads and writes, never across the file operation.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/core/result.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/file_system.hpp"

namespace velsor::account {

class AccountService;

inline constexpr std::string_view kSignInStoreFile = "auth.dpapi";
inline constexpr std::string_view kSignInStoreTempFile = "auth.dpapi.tmp";
// No store of a refresh token is anywhere near this; a larger file is not read.
inline constexpr std::uint64_t kMaxSignInStoreBytes = 16u << 20;
// A failing store is touched at most once in this time; meanwhile its failure is served.
inline constexpr std::chrono::seconds kStoreRetryAfter{30};

class SignInStore {
 public:
  SignInStore(std::filesystem::path settings_dir,
              std::shared_ptr<platform::DataProtector> protector,
              platform::FileSystem& fs = platform::real_file_system());

  std::filesystem::path path() const;
  // The stored token, none when there is no file, or an error text (the system's, naming the
  // file). Only a regular file of at most kMaxSignInStoreBytes is read: a device or a FIFO at
  // the name is refused, never waited on.
  AccountResult<std::optional<std::string>> load() const;
  // Writes through the temporary file, created new (whatever stands at its name is removed
  // first, a link is never followed) and private to the user (0600, in a 0700 folder when the
  // folder is made), then a rename; a failed save leaves the old file intact.
  AccountResult<void> save(std::string_view token) const;
  // Success also when the file is already gone.
  AccountResult<void> clear() const;

 private:
  std::filesystem::path dir_;
  std::shared_ptr<platform::DataProtector> protector_;
  platform::FileSystem& fs_;
};

// Whether `error` is the store's refusal because the desktop keyring withholds the key it reads
// and writes under (locked, or out of reach): nothing of the file was read or changed.
bool keyring_withholds_store(const AccountError& error);
// Why the sign-in applied last is not kept across a restart; none once it is stored.
std::optional<AccountError> sign_in_not_kept(const AccountService& service);
// The desktop keyring gave its key: the store's remembered refusal is forgotten, and a sign-in
// held for this run alone is written before its token is handed out again.
void store_opened_again(const AccountService& service);

// Brings the stored token into the state once per process start.
AccountResult<void> load_refresh_token(const AccountService& service);
// Writes the state's refresh token when a write is pending; a token written clears
// sign_in_not_kept.
AccountResult<void> persist_refresh_token(const AccountService& service);
// Succeeds only when the store holds exactly `token`.
AccountResult<void> verify_stored_refresh_token(const AccountService& service,
                                                std::string_view token);
// Deletes the store for the sign-out.
AccountResult<void> clear_sign_in_store_cached(const AccountService& service);

}  // namespace velsor::account
