#include "velsor/platform/links.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "velsor/platform/child_process.hpp"

namespace velsor::platform {

Result<void> open_in_browser(std::string_view url) {
  // Only web pages leave the program this way: a file:, javascript: or custom-scheme address
  // could make the opener run something.
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || url.substr(0, kScheme.size()) != kScheme) {
    return fail("only https links can be opened");
  }
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("only https links can be opened");
    }
  }
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) return fail("open /dev/null failed");
  auto child = spawn_child("/usr/bin/xdg-open", {std::string(url)}, quiet);
  ::close(quiet);
  if (!child) return std::unexpected(child.error());
  auto status = reap(child->pid);
  if (!status) return std::unexpected(status.error());
  if (!status->success()) return fail("xdg-open " + status->text());
  return {};
}

}  // namespace velsor::platform
