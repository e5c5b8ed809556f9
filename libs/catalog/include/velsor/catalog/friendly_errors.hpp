#pragma once
// Short status texts for failures. Pure functions; any thread.
#include <string>
#include <string_view>

namespace velsor::catalog {

// Turns a raw failure text (an upper-case code with ": " and a detail, a worker's English
// phrase or a Chinese message, possibly behind "我说：" or "我听：") into the short Chinese
// status text shown to the user. Credentials are masked first; anything it cannot place
// becomes the generic network message, so internal details never reach the user.
std::string friendly_error_text(std::string_view text);

// The generic message for failures that no rule places.
inline constexpr std::string_view kGenericNetworkMessage = "网络不佳或连接暂时异常，请重试";

}  // namespace velsor::catalog
