#include "meeting/capture_notices.hpp"

#include "app/window_text.hpp"

namespace velsor::program {

namespace {

// The window of a record that is still current, else null.
ui::AppWindow* current_window(const CaptureNoticeRecord& record) {
  if (!record.generation || record.generation->load() != record.expected) return nullptr;
  return record.window.upgrade();
}

// The application the user chose as the other side's source, as its picker shows it; "the
// selected app" when the picker shows none.
texts::NoticeArg selected_application(const ui::AppWindow& window) {
  const auto& rows = window.source_options_model()->rows();
  const int index = window.get_source_index();
  if (index >= 0 && index < rows.size()) {
    const QString label = rows[index].toString();
    if (!label.isEmpty()) return label.toStdString();
  }
  return Notice(NoticeKind::selected_application);
}

class WindowCaptureNotices final : public CaptureNotices {
 public:
  explicit WindowCaptureNotices(ui::AppWindowWeak window) : window_(std::move(window)) {}
  void capture_interrupted(audio::SharedCounter generation, std::uint64_t expected) override {
    show_capture_interrupted_notice({std::move(generation), expected, window_});
  }
  void missing_permission(audio::SharedCounter generation, std::uint64_t expected) override {
    show_capture_permission_notice({std::move(generation), expected, window_});
  }
  void capture_failed(audio::SharedCounter generation, std::uint64_t expected,
                      std::string) override {
    show_capture_failure_notice({std::move(generation), expected, window_});
  }

 private:
  ui::AppWindowWeak window_;
};

}  // namespace

void show_capture_permission_notice(const CaptureNoticeRecord& record) {
  auto* window = current_window(record);
  if (!window) return;
  window->show_status_notice(
      Notice(NoticeKind::capture_permission_missing, {selected_application(*window)}));
  window->set_listen_available(false);
}

void show_capture_failure_notice(const CaptureNoticeRecord& record) {
  if (auto* window = current_window(record)) {
    window->show_status_notice(Notice(NoticeKind::capture_failed));
  }
}

void show_capture_interrupted_notice(const CaptureNoticeRecord& record) {
  if (auto* window = current_window(record)) {
    window->show_status_notice(Notice(NoticeKind::capture_interrupted));
    window->set_listen_available(false);
  }
}

std::shared_ptr<CaptureNotices> window_capture_notices(ui::AppWindowWeak window) {
  return std::make_shared<WindowCaptureNotices>(std::move(window));
}

}  // namespace velsor::program
