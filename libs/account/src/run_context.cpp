#include "velsor/account/run_context.hpp"

#include <array>
#include <cctype>

#include "velsor/account/account_error.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace {

std::string url_safe_unpadded(std::string standard) {
  for (char& c : standard) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!standard.empty() && standard.back() == '=') standard.pop_back();
  return standard;
}

}  // namespace

AccountResult<RunContext> open_run_context(const AccountService& account, std::string_view scene,
                                           std::string_view access_mode) {
  std::string_view known_scene;
  if (scene == "venue") known_scene = "venue";
  if (scene == "meeting") known_scene = "meeting";
  std::string_view known_mode;
  if (access_mode == "personal") known_mode = "personal";
  if (access_mode == "managed") known_mode = "managed";
  // A managed run through this context exists only at a venue; meetings run managed through
  // their own start path.
  const bool allowed =
      !known_scene.empty() &&
      (known_mode == "personal" || (known_mode == "managed" && known_scene == "venue"));
  if (!allowed) return fail(texts::NoticeKind::translation_mode_invalid);

  auto scope = account.current_account_scope();
  if (!scope) return fail(scope.error());

  // The id also travels as the venue session id of a managed run, which the service reads as an
  // opaque id whose first character is a letter or digit. One draw in 32 would begin with "-" or
  // "_" and fail that run's start, so such a draw is drawn again.
  std::string context_id;
  do {
    std::array<std::uint8_t, kRunContextIdBytes> bytes{};
    if (auto drawn = text::random_bytes(bytes); !drawn)
      return fail(AccountError(texts::NoticeKind::random_source_failed, {drawn.error()}));
    context_id = url_safe_unpadded(text::base64_encode(bytes));
  } while (!std::isalnum(static_cast<unsigned char>(context_id.front())));
  auto [sender, receiver] = async::watch::channel<std::uint64_t>(0);
  return RunContext{
      .account = account,
      .scope = std::move(*scope),
      .scene = known_scene,
      .access_mode = known_mode,
      .context_id = std::move(context_id),
      .lock = std::make_shared<AsyncLock>(),
      .changed = std::make_shared<async::watch::Sender<std::uint64_t>>(std::move(sender)),
      .stopped = std::make_shared<std::atomic<bool>>(false),
  };
}

}  // namespace velsor::account
