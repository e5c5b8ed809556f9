#pragma once
// The provider object of a managed direction or venue output: bound to the signed-in account and
// to a start slot on which it holds one hold until it is stopped or destroyed, with copies of
// the keys and of the run's provider settings taken when it is built (later changes of the
// settings do not reach a started run).
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/client_event_context.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/providers/provider_factory.hpp"

namespace velsor::account {

// The managed-service part of a run's provider settings.
struct ManagedRunPart {
  std::string scene{kMeetingScene};  // "meeting" or "venue"
  std::optional<std::string> venue_session_id;
  Direction direction = Direction::Speak;
};

// A run's provider settings: the voice and route part, and the managed part (none outside a
// managed run).
struct ManagedRunSettings {
  providers::ProviderOptions options;
  std::optional<ManagedRunPart> managed;
  // None in the program: the sessions connect to their node's proxy address.
  std::optional<ManagedSessionRedirect> redirect;
};

// A start slot that the caller holds, with the released mark of the caller's own hold.
struct HeldStartSlot {
  std::shared_ptr<StartSlot> slot;
  std::shared_ptr<const std::atomic<bool>> released;
};

// Acquires the start slot of the settings' scene (without RTC; a venue's session id only for
// scene "venue") and builds the managed provider around the hold it returns. Fails with
// "托管翻译配置缺失" without a managed part, or with the slot's own failure. Any thread.
Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
managed_provider_for_run(const AccountService& account, provider_wire::ProviderKind provider,
                         const providers::ProviderCredentials& credentials,
                         const ManagedRunSettings& settings, NodePreference preference,
                         client_events::SharedContext attempt = nullptr);

// Builds the managed provider around a further hold on a slot the caller holds. Fails with
// "账号已切换，绑定已停止" once the account changed, "账户状态不可用" when the state is poisoned,
// and "翻译已停止" once the caller's hold (or every hold of the slot) was given back; a failure
// takes no hold. Any thread.
Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> managed_run_context(
    const AccountService& account, const HeldStartSlot& held,
    const providers::ProviderCredentials& credentials, const ManagedRunSettings& settings,
    client_events::SharedContext attempt = nullptr);

}  // namespace velsor::account
