#include "velsor/account/sign_in_store.hpp"

#include <functional>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace fs = std::filesystem;

SignInStore::SignInStore(fs::path settings_dir, std::shared_ptr<platform::DataProtector> protector,
                         platform::FileSystem& fs)
    : dir_(std::move(settings_dir)), protector_(std::move(protector)), fs_(fs) {}

namespace {

// A protector's refusal as a person reads it: a key withheld by the desktop keyring is said as
// the start-up says it (the protector looks its key up once per process unless the person asks
// the keyring again, so a save refused so found the saved keys unopened too), any other as a
// failed step.
AccountError protector_failure(const platform::IoError& error) {
  switch (error.kind) {
    case platform::IoErrorKind::keyring_locked:
      return texts::NoticeKind::keys_locked;
    case platform::IoErrorKind::keyring_unavailable:
      return texts::NoticeKind::keyring_unreachable;
    default:
      return AccountError::io(error);
  }
}

}  // namespace

bool keyring_withholds_store(const AccountError& error) {
  const texts::NoticeKind kind = error.notice().kind();
  return kind == texts::NoticeKind::keys_locked || kind == texts::NoticeKind::keyring_unreachable;
}

std::optional<AccountError> sign_in_not_kept(const AccountService& service) {
  auto s = service.state()->lock();
  if (s.was_poisoned()) return std::nullopt;
  return s->sign_in_not_kept;
}

void store_opened_again(const AccountService& service) {
  auto s = service.state()->lock();
  if (s.was_poisoned()) return;
  s->store_error.reset();
  s->sign_in_not_kept.reset();
}

fs::path SignInStore::path() const {
  return dir_ / kSignInStoreFile;
}

AccountResult<std::optional<std::string>> SignInStore::load() const {
  const fs::path file = path();
  auto st = fs_.status(file);
  if (!st) return fail(AccountError::io(std::move(st.error())));
  if (st->type == platform::FileType::missing) return std::optional<std::string>{};
  auto blob = fs_.read_file(file, kMaxSignInStoreBytes);
  if (!blob) return fail(AccountError::io(std::move(blob.error())));
  auto plain = protector_->unprotect(*blob);
  if (!plain) return fail(protector_failure(plain.error()));
  if (!text::is_valid_utf8(*plain)) return fail(texts::NoticeKind::store_damaged);
  return std::optional<std::string>(std::move(*plain));
}

AccountResult<void> SignInStore::save(std::string_view token) const {
  if (auto made = fs_.create_directories(dir_, platform::kPrivateFolderMode); !made) {
    return fail(AccountError::io(std::move(made.error())));
  }
  auto blob = protector_->protect(token);
  if (!blob) return fail(protector_failure(blob.error()));
  auto written = platform::write_atomically(
      fs_, path(), dir_ / kSignInStoreTempFile, *blob, platform::kPrivateFileMode);
  if (!written) return fail(AccountError::io(std::move(written.error())));
  return {};
}

AccountResult<void> SignInStore::clear() const {
  if (auto removed = fs_.remove_file(path());
      !removed && removed.error().kind != platform::IoErrorKind::not_found) {
    return fail(texts::NoticeKind::store_not_cleared);
  }
  return {};
}

namespace {

// The cached-failure rule around one store operation: a failure recorded less than 30 s ago is
// served without touching the file; otherwise the operation runs outside the state lock and
// its outcome is recorded.
template <class T>
AccountResult<T> with_cached_failure(const AccountService& service,
                                     const std::function<AccountResult<T>()>& op) {
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    if (s->store_error && service.now() < s->store_retry_at) return fail(*s->store_error);
  }
  AccountResult<T> outcome = op();
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  if (outcome) {
    s->store_error.reset();
  } else {
    s->store_error = outcome.error();
    s->store_retry_at = service.now() + kStoreRetryAfter;
  }
  return outcome;
}

}  // namespace

AccountResult<void> load_refresh_token(const AccountService& service) {
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    if (!s->store_load_pending) return {};
  }
  auto loaded = with_cached_failure<std::optional<std::string>>(
      service, [&] { return service.store().load(); });
  if (!loaded) return fail(loaded.error());
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  // Tokens applied meanwhile take precedence over what the store held.
  if (!s->store_load_pending) return {};
  s->refresh_token = std::move(*loaded);
  s->store_load_pending = false;
  return {};
}

AccountResult<void> persist_refresh_token(const AccountService& service) {
  std::string token;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    if (!s->refresh_persist_pending) return {};
    if (!s->refresh_token) return fail(texts::NoticeKind::account_state_unavailable);
    token = *s->refresh_token;
  }
  auto saved = with_cached_failure<void>(service, [&] { return service.store().save(token); });
  if (!saved) return saved;
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  // A token replaced meanwhile stays pending for a later write.
  if (s->refresh_token == token) {
    s->refresh_persist_pending = false;
    s->sign_in_not_kept.reset();
  }
  return {};
}

AccountResult<void> verify_stored_refresh_token(const AccountService& service,
                                                std::string_view token) {
  return with_cached_failure<void>(service, [&]() -> AccountResult<void> {
    auto loaded = service.store().load();
    if (!loaded) return fail(loaded.error());
    if (!*loaded || **loaded != token) return fail(texts::NoticeKind::account_state_unavailable);
    return {};
  });
}

AccountResult<void> clear_sign_in_store_cached(const AccountService& service) {
  // Deleting the file takes no key: the desktop keyring's refusal remembered from the last store
  // step (every one of a sign-in held for this run alone) would keep the file and leave the
  // sign-out half done, handing out nothing, for no reason the deletion has.
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    if (s->store_error && keyring_withholds_store(*s->store_error)) s->store_error.reset();
  }
  return with_cached_failure<void>(service, [&] { return service.store().clear(); });
}

}  // namespace velsor::account
