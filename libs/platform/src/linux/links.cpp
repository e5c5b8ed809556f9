#include "velsor/platform/links.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "velsor/platform/child_process.hpp"

namespace velsor::platform {

Result<void, LinkFailure> open_in_browser(std::string_view url) {
  using Kind = LinkFailure::Kind;
  // Only web pages leave the program this way: a file:, javascript: or custom-scheme address
  // could make the opener run something.
  constexpr std::string_view kScheme = "https://";
  const bool web_page = url.size() > kScheme.size() && url.substr(0, kScheme.size()) == kScheme &&
                        std::none_of(url.begin(), url.end(), [](char c) {
                          return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                        });
  if (!web_page) return std::unexpected(LinkFailure{Kind::not_a_web_page, {}, {}});
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) {
    return std::unexpected(
        LinkFailure{Kind::not_started, std::string("/dev/null: ") + std::strerror(errno), {}});
  }
  auto child = spawn_child(std::string(kLinkOpener), {std::string(url)}, quiet);
  ::close(quiet);
  if (!child)
    return std::unexpected(LinkFailure{Kind::not_started, std::move(child.error().text), {}});
  auto status = reap(child->pid);
  if (!status)
    return std::unexpected(LinkFailure{Kind::not_started, std::move(status.error()), {}});
  if (!status->success()) return std::unexpected(LinkFailure{Kind::opener_failed, {}, *status});
  return {};
}

}  // namespace velsor::platform
