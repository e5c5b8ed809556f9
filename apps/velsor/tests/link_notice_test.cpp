#include "velsor/app/link_notice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velsor::app {
namespace {

using Kind = platform::LinkFailure::Kind;

// Every way a page fails to open reads as a sentence of the window's language, the system's own
// reason left to the log.
TEST(LinkFailureNotice, SaysWhyThePageDidNotOpenInEitherLanguage) {
  struct Case {
    platform::LinkFailure failure;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {{Kind::not_a_web_page, {}, {}},
       "只能打开 https 网页链接",
       "Only https web links can be opened"},
      {{Kind::not_started, "/usr/bin/xdg-open: No such file or directory", {}},
       "无法打开浏览器：无法启动 xdg-open，请确认系统已安装 xdg-utils",
       "Could not open the browser: xdg-open could not be started; check that xdg-utils is "
       "installed"},
      {{Kind::opener_failed, {}, platform::ExitStatus{false, 4}},
       "无法打开浏览器：xdg-open 以退出码 4 结束",
       "Could not open the browser: xdg-open exited with code 4"},
      {{Kind::opener_failed, {}, platform::ExitStatus{true, 9}},
       "无法打开浏览器：xdg-open 被信号 9 终止",
       "Could not open the browser: xdg-open was ended by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    const texts::Notice notice = link_failure_notice(c.failure);
    EXPECT_EQ(texts::render(notice, false), c.chinese);
    EXPECT_EQ(texts::render(notice, true), c.english);
  }
}

}  // namespace
}  // namespace velsor::app
