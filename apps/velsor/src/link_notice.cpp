#include "velsor/app/link_notice.hpp"

#include "velsor/core/log.hpp"

namespace velsor::app {

texts::Notice link_failure_notice(const platform::LinkFailure& failure) {
  using Kind = platform::LinkFailure::Kind;
  using texts::Notice;
  using texts::NoticeKind;
  switch (failure.kind) {
    case Kind::not_a_web_page:
      return Notice(NoticeKind::link_not_a_web_page);
    case Kind::not_started:
      // The system's reason is English whatever the window's language, and says the same to a
      // person in every case: it stays the log's.
      log::err("VELSOR_LINK opener not started: {}", failure.reason);
      return Notice(NoticeKind::link_opener_not_started);
    case Kind::opener_failed:
      if (failure.status.signalled)
        return Notice(NoticeKind::link_opener_signalled, {failure.status.code});
      return Notice(NoticeKind::link_opener_exited, {failure.status.code});
  }
  return Notice(NoticeKind::system_browser_unavailable);
}

}  // namespace velsor::app
