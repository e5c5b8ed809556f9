#include "start_bridge.hpp"

#include "velsor/async/watch.hpp"

namespace velsor::program {

namespace {
constexpr std::string_view kAccessCheckFailed = "访问校验失败";
}  // namespace

void WindowStartFailures::post_access_failure(app::Direction direction, std::uint64_t generation,
                                              std::string text) {
  (void)poster_->post([window = window_,
                       counter = generations_[app::index_of(direction)],
                       generation,
                       text = std::move(text)] {
    if (counter->load() != generation) return;
    auto* w = window.upgrade();
    if (!w) return;
    w->invoke_stop_translation();
    w->set_translating(false);
    w->set_session_status_text(QString::fromUtf8(
        kAccessCheckFailed.data(), static_cast<qsizetype>(kAccessCheckFailed.size())));
    w->set_status_notice(QString::fromStdString(text));
  });
}

}  // namespace velsor::program
