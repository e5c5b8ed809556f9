#pragma once
// The client-update notice the service offers (with the profile or on its own): checked for
// form, dropped unless it names a newer release than this client, and its download address
// moved onto the service's own host when the service is an official one. Pure; any thread.
#include <compare>
#include <cstddef>
#include <optional>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

inline constexpr std::size_t kMaxNoticeIdBytes = 96;
inline constexpr std::size_t kMaxReleaseVersionBytes = 64;
inline constexpr std::size_t kMaxNoticeTitleChars = 160;
inline constexpr std::size_t kMaxNoticeMessageChars = 6000;

// This client's own release.
api::Release current_release();

// Semantic-version precedence of the two versions (build metadata ignored), then the build
// numbers; none when either version is longer than 64 bytes or is no semantic version.
std::optional<std::strong_ordering> compare_releases(const api::Release& a, const api::Release& b);

// The notice's identifier, release version, title and message pass their form rules. This is
// the check of the update fetch, which moves the download address onto the service's host
// afterwards and so does not look at it.
bool notice_form_is_valid(const api::Notice& notice);

// The form rules above, then the download address: a notice that may be shown and whose link
// may be opened as it stands.
bool notice_is_well_formed(const api::Notice& notice);

inline constexpr std::size_t kMaxDownloadUrlBytes = 2048;

// Whether a link may be opened as a client download: at most 2,048 bytes without control
// characters, read the way a browser reads an address, https on port 443 to exactly one of the
// two official hosts (the hosts of the two official service origins), without user name or
// password.
bool is_official_download_url(std::string_view text);

// None for no notice or a notice that is not newer than this client; the notice (its download
// address on the service's host, without a port, when `service_origin` is an official origin);
// or "客户端升级信息无效，请稍后重试" for a notice that fails its form or whose download address
// cannot be read where it must be moved.
AccountResult<std::optional<api::Notice>> validate_notice(std::optional<api::Notice> notice,
                                                          const url::Url& service_origin);

}  // namespace velsor::account
