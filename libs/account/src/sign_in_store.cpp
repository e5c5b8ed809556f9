#include "velsor/account/sign_in_store.hpp"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

#include "velsor/account/account_state.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace fs = std::filesystem;

SignInStore::SignInStore(fs::path settings_dir, std::shared_ptr<platform::DataProtector> protector)
    : dir_(std::move(settings_dir)), protector_(std::move(protector)) {}

fs::path SignInStore::path() const {
  return dir_ / kSignInStoreFile;
}

Result<std::optional<std::string>> SignInStore::load() const {
  std::error_code ec;
  const fs::path file = path();
  if (!fs::exists(file, ec)) {
    if (ec) return fail(file.string() + ": " + ec.message());
    return std::optional<std::string>{};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(file.string() + ": cannot be read");
  std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(file.string() + ": cannot be read");
  auto plain = protector_->unprotect(blob);
  if (!plain) return fail(plain.error().text());
  if (!text::is_valid_utf8(*plain)) return fail(std::string(kStoreDamaged));
  return std::optional<std::string>(std::move(*plain));
}

Result<void> SignInStore::save(std::string_view token) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return fail(dir_.string() + ": " + ec.message());
  auto blob = protector_->protect(token);
  if (!blob) return fail(blob.error().text());
  const fs::path temp = dir_ / kSignInStoreTempFile;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(temp.string() + ": cannot be written");
    out.write(blob->data(), static_cast<std::streamsize>(blob->size()));
    out.flush();
    if (!out) return fail(temp.string() + ": cannot be written");
  }
  fs::rename(temp, path(), ec);
  if (ec) return fail(path().string() + ": " + ec.message());
  return {};
}

Result<void> SignInStore::clear() const {
  std::error_code ec;
  fs::remove(path(), ec);
  if (ec) return fail(std::string(kStoreNotCleared));
  return {};
}

namespace {

// The cached-failure rule around one store operation: a failure recorded less than 30 s ago is
// served without touching the file; otherwise the operation runs outside the state lock and
// its outcome is recorded.
template <class T>
Result<T> with_cached_failure(const AccountService& service, const std::function<Result<T>()>& op) {
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(std::string(kStateUnavailable));
    if (s->store_error && service.now() < s->store_retry_at) return fail(*s->store_error);
  }
  Result<T> outcome = op();
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(std::string(kStateUnavailable));
  if (outcome) {
    s->store_error.reset();
  } else {
    s->store_error = outcome.error();
    s->store_retry_at = service.now() + kStoreRetryAfter;
  }
  return outcome;
}

}  // namespace

Result<void> load_refresh_token(const AccountService& service) {
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(std::string(kStateUnavailable));
    if (!s->store_load_pending) return {};
  }
  auto loaded = with_cached_failure<std::optional<std::string>>(
      service, [&] { return service.store().load(); });
  if (!loaded) return fail(loaded.error());
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(std::string(kStateUnavailable));
  // Tokens applied meanwhile take precedence over what the store held.
  if (!s->store_load_pending) return {};
  s->refresh_token = std::move(*loaded);
  s->store_load_pending = false;
  return {};
}

Result<void> persist_refresh_token(const AccountService& service) {
  std::string token;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(std::string(kStateUnavailable));
    if (!s->refresh_persist_pending) return {};
    if (!s->refresh_token) return fail(std::string(kStateUnavailable));
    token = *s->refresh_token;
  }
  auto saved = with_cached_failure<void>(service, [&] { return service.store().save(token); });
  if (!saved) return saved;
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(std::string(kStateUnavailable));
  // A token replaced meanwhile stays pending for a later write.
  if (s->refresh_token == token) s->refresh_persist_pending = false;
  return {};
}

Result<void> verify_stored_refresh_token(const AccountService& service, std::string_view token) {
  return with_cached_failure<void>(service, [&]() -> Result<void> {
    auto loaded = service.store().load();
    if (!loaded) return fail(loaded.error());
    if (!*loaded || **loaded != token) return fail(std::string(kStateUnavailable));
    return {};
  });
}

Result<void> clear_sign_in_store_cached(const AccountService& service) {
  return with_cached_failure<void>(service, [&] { return service.store().clear(); });
}

}  // namespace velsor::account
