#include "velsor/account/client_update.hpp"

#include <algorithm>

#include "velsor/account/account_error.hpp"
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

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a host the way a browser does before it maps the name: "%XX" with two hex
// digits becomes the byte, anything else stays as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Code points a browser refuses in a domain name.
bool forbidden_in_domain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7F) return true;
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(c) != std::string_view::npos;
}

std::string_view host_of_origin(std::string_view origin) {
  const auto at = origin.find("://");
  return at == std::string_view::npos ? origin : origin.substr(at + 3);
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

bool notice_is_well_formed(const api::Notice& notice) {
  return notice_form_is_valid(notice) && is_official_download_url(notice.download_url.text());
}

bool is_official_download_url(std::string_view text) {
  if (text.size() > kMaxDownloadUrlBytes || has_control_character(text)) return false;
  // A browser drops leading and trailing blanks (the only C0-or-space left after the check
  // above).
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);

  // Scheme: a letter, then letters, digits, "+", "-" or "."; it must be https.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return false;
  for (const char c : text.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  if (text::to_lower_ascii(text.substr(0, colon)) != "https") return false;
  std::string_view rest = text.substr(colon + 1);

  // For https a browser skips any run of "/" and "\" before the authority, which ends at the
  // first "/", "\", "?" or "#".
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));

  // Credentials run up to the last "@"; a user name or password of any length refuses the link
  // (an empty one is no credential at all).
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    if (!credentials.empty() && credentials != ":") return false;
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.front() == '[') return false;  // no host, or an IP address

  std::string_view host = authority;
  if (const auto port_at = authority.find(':'); port_at != std::string_view::npos) {
    host = authority.substr(0, port_at);
    const std::string_view port = authority.substr(port_at + 1);
    // An empty port is the default one; leading zeros are allowed.
    std::uint32_t value = 0;
    constexpr std::uint32_t kMaxPort = 65535;
    for (const char c : port) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > kMaxPort) return false;
    }
    constexpr std::uint32_t kHttpsPort = 443;
    if (!port.empty() && value != kHttpsPort) return false;
  }
  if (host.empty()) return false;

  // The host as a browser compares it: percent-decoded and lower-cased. A name that is not
  // plain ASCII would first need the international-name mapping; it is refused instead, which
  // can only keep a link closed, never open a foreign one.
  const std::string decoded = percent_decode(host);
  for (const char c : decoded) {
    if (static_cast<unsigned char>(c) >= 0x80 || forbidden_in_domain(c)) return false;
  }
  const std::string name = text::to_lower_ascii(decoded);
  return name == host_of_origin(official_international_origin()) ||
         name == host_of_origin(official_china_origin());
}

AccountResult<std::optional<api::Notice>> validate_notice(std::optional<api::Notice> notice,
                                                          const url::Url& service_origin) {
  if (!notice) return std::optional<api::Notice>{};
  if (!notice_form_is_valid(*notice)) return fail(texts::NoticeKind::client_update_invalid);
  if (compare_releases(notice->latest, current_release()) != std::strong_ordering::greater) {
    return std::optional<api::Notice>{};
  }
  const std::string origin = service_origin.origin();
  if (origin == official_international_origin() || origin == official_china_origin()) {
    // The download is served by the service the client talks to, whatever host the notice
    // names.
    auto download = url::parse(notice->download_url.text());
    if (!download) return fail(texts::NoticeKind::client_update_invalid);
    download->host = service_origin.host;
    download->port.reset();
    notice->download_url = api::ServiceUrl(download->serialize());
  }
  return notice;
}

}  // namespace velsor::account
