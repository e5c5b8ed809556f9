/*
 * Masks each given secret in a text, skipping empty ones, then runs the general credential
 * redaction over the result.
 */
#include "velsor/venue/redaction.hpp"

#include "velsor/provider-wire/redact.hpp"

namespace velsor::venue {

std::string redact_venue_text(std::span<const std::string> secrets, std::string text) {
  for (const std::string& secret : secrets) {
    if (!secret.empty()) text = provider_wire::mask_secret(text, secret);
  }
  return provider_wire::redact_credentials(text);
}

}  // namespace velsor::venue
