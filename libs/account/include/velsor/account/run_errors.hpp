#pragma once
// The builders of the fixed error values of managed runs and of the account's own refusals.
// Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/account/access_errors.hpp"
#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/node_discovery.hpp"
#include "velsor/api/control_ids.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::account {

// A fixed failure text as a protocol error.
inline providers::EngineError message_error(std::string_view text) {
  return providers::EngineError::protocol(std::string(text));
}
// One of a managed run's codes as its error.
inline providers::EngineError code_error(std::string_view code) {
  return providers::EngineError::coded(std::string(code));
}
// A failed account action as a run's error: a refusal of the service keeps its code and its
// words apart (and the notice of its own when its code has one); any other failure keeps the
// notice a person reads, with what the log reads of it as its words.
providers::EngineError account_run_error(const AccountError& failure);

// Why the account layer stopped a start before any translation service was asked: the Velsor
// service out of reach (node_connect_failed), or its own answer, a refusal or the account
// changed on the way (account_refused).
providers::FailureReason start_stop_reason(const AccountError& failure);
// That stop as the start's error: a person reads the failure's notice, the log its words.
providers::EngineError start_stopped_error(const AccountError& failure);

namespace detail {
template <class T>
std::expected<T, providers::EngineError> present_or(std::optional<T> value, std::string_view code) {
  if (value) return std::move(*value);
  return std::unexpected(code_error(code));
}
template <class T, class E>
std::expected<T, providers::EngineError> ok_or(std::expected<T, E> value, std::string_view code) {
  if (value) return std::move(*value);
  return std::unexpected(code_error(code));
}
}  // namespace detail

template <class T>
std::expected<T, providers::EngineError> rtc_direction_not_ready_error(std::optional<T> direction) {
  return detail::present_or(std::move(direction), "RTC_DIRECTION_NOT_READY");
}
template <class T>
std::expected<T, providers::EngineError> rtc_price_unavailable_error(std::optional<T> price) {
  return detail::present_or(std::move(price), "RTC_PRICE_UNAVAILABLE");
}
template <class T>
std::expected<T, providers::EngineError> rtc_venue_session_id_error(std::optional<T> id) {
  return detail::present_or(std::move(id), "RTC_VENUE_SESSION_ID");
}
template <class T>
std::expected<T, providers::EngineError> rtc_endpoint_error(std::optional<T> endpoint) {
  return detail::present_or(std::move(endpoint), "RTC_ENDPOINT");
}
template <class T, class E>
std::expected<T, providers::EngineError> rtc_lease_state_error(std::expected<T, E> state) {
  return detail::ok_or(std::move(state), "RTC_LEASE_STATE");
}
template <class T, class E>
std::expected<T, providers::EngineError> rtc_ready_ticket_error(std::expected<T, E> ticket) {
  return detail::ok_or(std::move(ticket), "RTC_READY_TICKET");
}
// Fails when a revocation is present.
template <class R>
std::expected<void, providers::EngineError> rtc_ready_revoked_error(
    const std::optional<R>& revocation) {
  if (!revocation) return {};
  return std::unexpected(code_error("RTC_READY_REVOKED"));
}
// Locks the run state: its guard, or "RTC_STATE" when the lock is poisoned. The guard is
// released before the error is returned, so a failed caller never keeps the lock.
template <class T>
std::expected<typename Guarded<T>::Guard, providers::EngineError> rtc_state_error(
    Guarded<T>& state) {
  if (auto guard = detail::lock_unpoisoned(state)) return std::move(*guard);
  return std::unexpected(code_error("RTC_STATE"));
}

// The account error of a missing access token: the token itself when present, else
// sign_in_first.
template <class T>
AccountResult<T> not_signed_in_error(std::optional<T> access_token) {
  return require_signed_in(std::move(access_token));
}
// The account error of a node reply that cannot be read.
inline AccountError node_response_invalid_error() {
  return AccountError(texts::NoticeKind::node_reply_invalid);
}

// An absent session-media id stays absent; a present one must pass the opaque-id check, or the
// account layer refuses it as its own failure.
AccountResult<std::optional<api::OpaqueId>> check_session_media_id(
    const std::optional<std::string>& session_media_id);

}  // namespace velsor::account
