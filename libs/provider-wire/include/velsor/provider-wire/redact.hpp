#pragma once
// Masking of credentials in texts that are logged, stored or shown.
#include <string>
#include <string_view>

namespace velsor {

// Replaces every credential value in `text` by "<redacted>", keeping the marker that names it:
// "Authorization: Bearer " (either case of each word, with or without the space after the
// colon), "X-Api-Key: ", "x-goog-api-key:", "key=", "token=", and the string values of the
// JSON members "api_key", "access_token" and "refresh_token". A value runs to the first white
// space, double quote, apostrophe or ampersand. Never fails.
std::string redact_credentials(std::string_view text);

// Replaces every occurrence of `secret` in `text` (left to right, without overlap) by
// "<redacted>". An empty secret changes nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

}  // namespace velsor
