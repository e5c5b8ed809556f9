// Any bytes: the reader of the personal keys document returns the keys or an error, never
// crashes; keys it returns are written and read back unchanged, and an error never quotes the
// document (which may hold a key).
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "velsor/app/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto credentials = velsor::app::read_credentials_toml(text);
  if (!credentials) {
    // An error is one of the reader's own sentences, naming at most a key and a place: nothing
    // of the document (which may hold a key) gets into it.
    static const std::regex kOwnSentence(
        "not a valid TOML document at line [0-9]+ column [0-9]+|"
        "invalid type for `(doubao|gemini|openai|qwen)`, expected a string at line [0-9]+ "
        "column [0-9]+");
    if (!std::regex_match(credentials.error(), kOwnSentence)) std::abort();
    return 0;
  }
  const std::string written = velsor::app::write_credentials_toml(*credentials);
  auto again = velsor::app::read_credentials_toml(written);
  if (!again || !(*again == *credentials)) std::abort();
  return 0;
}
