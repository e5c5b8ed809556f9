#include "velsor/app/link_notice.hpp"

namespace velsor::app {

texts::Notice link_failure_notice(const platform::LinkFailure& failure) {
  using Kind = platform::LinkFailure::Kind;
  using texts::Notice;
  using texts::NoticeKind;
  switch (failure.kind) {
    case Kind::not_a_web_page:
      return Notice(NoticeKind::link_not_a_web_page);
    case Kind::not_started:
      return Notice(NoticeKind::browser_open_failed, {failure.reason});
    case Kind::opener_failed:
      if (failure.status.signalled)
        return Notice(NoticeKind::link_opener_signalled, {failure.status.code});
      return Notice(NoticeKind::link_opener_exited, {failure.status.code});
  }
  return Notice(NoticeKind::system_browser_unavailable);
}

}  // namespace velsor::app
