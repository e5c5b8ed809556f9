#pragma once
// Masking of the keys and tokens a venue run holds in the texts it logs, shows or stores.
#include <span>
#include <string>

namespace velsor::venue {

// Replaces every occurrence of each secret in turn (each applied to the result of the ones
// before it; empty secrets are skipped) by "<redacted>", then masks the credential forms that
// every logged text is cleaned of. Never fails. Any thread.
std::string redact_venue_text(std::span<const std::string> secrets, std::string text);

}  // namespace velsor::venue
