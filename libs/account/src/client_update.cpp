#include "velsor/account/client_update.hpp"

#include <algorithm>

#include "velsor/account/identity.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace {

bool id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '_';
}

// U+0000–U+001F, U+007F and the C1 controls U+0080–U+009F (0xC2 0x80–0x9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<SemVer> release_version(const api::Release& release) {
  if (release.version.size() > kMaxReleaseVersionBytes) return std::nullopt;
  return SemVer::parse(release.version);
}

}  // namespace

api::Release current_release() {
  return api::Release{std::string(kClientVersion), kClientBuild};
}

std::optional<std::strong_ordering> compare_releases(const api::Release& a, const api::Release& b) {
  auto va = release_version(a), vb = release_version(b);
  if (!va || !vb) return std::nullopt;
  // Build metadata takes no part in the order; the build numbers decide a tie.
  va->build.clear();
  vb->build.clear();
  if (const int c = compare(*va, *vb); c != 0) {
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.build <=> b.build;
}

bool notice_form_is_valid(const api::Notice& n) {
  if (n.id.empty() || n.id.size() > kMaxNoticeIdBytes ||
      !std::all_of(n.id.begin(), n.id.end(), id_char)) {
    return false;
  }
  if (!compare_releases(n.latest, n.latest)) return false;
  if (text::trim(n.title).empty() || text::char_count(n.title) > kMaxNoticeTitleChars ||
      has_control_character(n.title)) {
    return false;
  }
  if (text::trim(n.message).empty() || text::char_count(n.message) > kMaxNoticeMessageChars ||
      n.message.find('\0') != std::string::npos) {
    return false;
  }
  return true;
}

Result<std::optional<api::Notice>> validate_notice(std::optional<api::Notice> notice,
                                                   const url::Url& service_origin) {
  if (!notice) return std::optional<api::Notice>{};
  if (!notice_form_is_valid(*notice)) return fail(std::string(kNoticeInvalid));
  if (compare_releases(notice->latest, current_release()) != std::strong_ordering::greater) {
    return std::optional<api::Notice>{};
  }
  const std::string origin = service_origin.origin();
  if (origin == official_international_origin() || origin == official_china_origin()) {
    // The download is served by the service the client talks to, whatever host the notice
    // names.
    auto download = url::parse(notice->download_url.text());
    if (!download) return fail(std::string(kNoticeInvalid));
    download->host = service_origin.host;
    download->port.reset();
    notice->download_url = api::ServiceUrl(download->serialize());
  }
  return notice;
}

}  // namespace velsor::account
