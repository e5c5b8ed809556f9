#pragma once
// Masking of credentials in texts that are logged, stored or shown.
#include <string>
#include <string_view>

namespace velsor::provider_wire {

// Replaces every credential value in `text` by "<redacted>", keeping the marker that names it.
// Markers, matched ignoring ASCII case: the headers "Authorization:" and "Proxy-Authorization:"
// followed by the scheme "Bearer" or "Basic" (spaces or tabs around the scheme kept),
// "X-Api-Key:", "x-goog-api-key:" (spaces or tabs after them kept), "key=", "token=",
// "password=", "secret=" (also at the end of longer names such as "api_key=" or
// "client_secret="), and the string values of the JSON members "api_key", "access_token" and
// "refresh_token". A value runs to the first white space, double quote, apostrophe or ampersand.
// Never fails. Any thread.
std::string redact_credentials(std::string_view text);

// Replaces every occurrence of `secret` in `text` (left to right, without overlap) by
// "<redacted>", also where a peer's JSON writes some of its characters as escapes ("\u0041" or a
// surrogate pair, "\/", "\\", ...): such a text is the same secret once decoded, and raw frames
// reach logs and the session archive. An empty secret changes nothing. Any thread.
std::string mask_secret(std::string_view text, std::string_view secret);

}  // namespace velsor::provider_wire
