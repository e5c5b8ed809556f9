#pragma once
// The client-update notice the service offers (with the profile or on its own): checked for
// form, dropped unless it names a newer release than this client, and its download address
// moved onto the service's own host when the service is an official one. Pure; any thread.
#include <compare>
#include <cstddef>
#include <optional>
#include <string_view>

#include "velsor/api/profile.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

inline constexpr std::string_view kNoticeInvalid = "客户端升级信息无效，请稍后重试";
inline constexpr std::size_t kMaxNoticeIdBytes = 96;
inline constexpr std::size_t kMaxReleaseVersionBytes = 64;
inline constexpr std::size_t kMaxNoticeTitleChars = 160;
inline constexpr std::size_t kMaxNoticeMessageChars = 6000;

// This client's own release.
api::Release current_release();

// Semantic-version precedence of the two versions (build metadata ignored), then the build
// numbers; none when either version is longer than 64 bytes or is no semantic version.
std::optional<std::strong_ordering> compare_releases(const api::Release& a, const api::Release& b);

// The notice's identifier, release version, title and message pass their form rules.
bool notice_form_is_valid(const api::Notice& notice);

// None for no notice or a notice that is not newer than this client; the notice (its download
// address on the service's host, without a port, when `service_origin` is an official origin);
// or "客户端升级信息无效，请稍后重试" for a notice that fails its form or whose download address
// cannot be read where it must be moved.
Result<std::optional<api::Notice>> validate_notice(std::optional<api::Notice> notice,
                                                   const url::Url& service_origin);

}  // namespace velsor::account
