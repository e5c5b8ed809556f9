// Any bytes: lossy decoding gives valid UTF-8, leaves valid input unchanged, and the text helpers
// that walk characters stay inside the text.
#include <cstdlib>

#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"

// Runs the text helpers on raw bytes and on their lossy decoding, and aborts when a property
// fails. The lossy text is checked first because the character helpers after it work on that
// string.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string lossy = velsor::text::utf8_lossy(bytes);
  if (!velsor::text::is_valid_utf8(lossy)) std::abort();
  const bool valid = velsor::text::is_valid_utf8(bytes);
  if (valid != (lossy == bytes)) std::abort();
  // The replacement character takes three bytes, so a lone byte FF may grow from 1 to 3.
  if (lossy.size() > bytes.size() * 3) std::abort();

  const std::size_t chars = velsor::text::char_count(lossy);
  const std::string_view half = velsor::text::take_chars(lossy, chars / 2);
  // With 5 characters, the first part must hold 2 and the skipped remainder must complete the
  // text.
  if (velsor::text::char_count(half) != chars / 2) std::abort();
  if (std::string(half) + std::string(velsor::text::skip_chars(lossy, chars / 2)) != lossy)
    std::abort();
  const std::string_view trimmed = velsor::text::trim(lossy);
  if (!velsor::text::is_valid_utf8(trimmed)) std::abort();

  const std::string quoted = velsor::text::debug_quote(bytes);
  if (!velsor::text::is_valid_utf8(quoted)) std::abort();
  std::string json;
  velsor::json::append_quoted(json, bytes);
  if (!velsor::text::is_valid_utf8(json)) std::abort();
  const std::string lower = velsor::text::to_lower(lossy);
  if (!velsor::text::is_valid_utf8(lower)) std::abort();

  auto decoded = velsor::text::base64_decode(bytes);
  // Only the exact encoder spelling may decode; any other accepted spelling would abort here.
  if (decoded && velsor::text::base64_encode(*decoded) != bytes) std::abort();
  return 0;
}
