#pragma once
// Addresses that the account service sends for the program to open in the browser (a download
// page, a sign-in page, a recharge page). They are kept as the service sent them, and only an
// absolute https address can be turned into the HttpsUrl that a browser opener takes: a reply
// can never make the program open another scheme (file:, a custom handler, javascript:).
#include <string>
#include <string_view>
#include <utility>

#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"

namespace velsor::api {

inline constexpr std::string_view kNotAnHttpsUrl = "not an https address";

// An absolute https URL with a host and no user information, in normalised form.
class HttpsUrl {
 public:
  // The URL, or "not an https address".
  static Result<HttpsUrl> parse(std::string_view text);
  const std::string& text() const { return text_; }
  friend bool operator==(const HttpsUrl&, const HttpsUrl&) = default;

 private:
  explicit HttpsUrl(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// An address as the service sent it: any string, unchecked until it is to be opened.
class ServiceUrl {
 public:
  ServiceUrl() = default;
  explicit ServiceUrl(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // The address as an HttpsUrl, or "not an https address".
  Result<HttpsUrl> for_browser() const { return HttpsUrl::parse(text_); }
  friend bool operator==(const ServiceUrl&, const ServiceUrl&) = default;

 private:
  std::string text_;
};

}  // namespace velsor::api

template <>
struct velsor::TextInfo<velsor::api::ServiceUrl> {
  static velsor::Result<velsor::api::ServiceUrl> parse(std::string_view text) {
    return velsor::api::ServiceUrl(std::string(text));
  }
  static const std::string& text(const velsor::api::ServiceUrl& url) { return url.text(); }
};
