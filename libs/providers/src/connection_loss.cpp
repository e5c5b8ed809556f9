#include "velsor/providers/connection_loss.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace velsor {
namespace {

constexpr std::string_view kConnectionLossTexts[] = {
    "socket read failed",
    "doubao read failed",
    "RTC_SPEAK_UNAVAILABLE",
    "RTC_LISTEN_UNAVAILABLE",
    "provider write failed",
    "provider write timed out",
    "翻译服务连接已中断",
    "provider audio writer closed",
    "provider audio input backlog exceeded",
};

}  // namespace

bool is_connection_loss(const EngineError& error) {
  if (error.is_network()) return true;
  if (!error.is_protocol()) return false;
  return std::find(std::begin(kConnectionLossTexts),
                   std::end(kConnectionLossTexts),
                   error.text()) != std::end(kConnectionLossTexts);
}

}  // namespace velsor
