// Any bytes: the reader of the personal keys document returns the keys or an error, never
// crashes; keys it returns are written and read back unchanged, and an error never quotes the
// document (which may hold a key).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velsor/app/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto credentials = velsor::app::read_credentials_toml(text);
  if (!credentials) {
    // An error names a key and its place, never the document (checked where it is long
    // enough not to match the error's own words by chance).
    if (size >= 12 && credentials.error().find(text) != std::string::npos) std::abort();
    return 0;
  }
  const std::string written = velsor::app::write_credentials_toml(*credentials);
  auto again = velsor::app::read_credentials_toml(written);
  if (!again || !(*again == *credentials)) std::abort();
  return 0;
}
