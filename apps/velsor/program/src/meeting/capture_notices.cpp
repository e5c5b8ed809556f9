#include "meeting/capture_notices.hpp"

#include "app/window_text.hpp"

namespace velsor::program {

namespace {

// The window of a record that is still current, else null.
ui::AppWindow* current_window(const CaptureNoticeRecord& record) {
  if (!record.generation || record.generation->load() != record.expected) return nullptr;
  return record.window.upgrade();
}

// While a meeting runs on the capture, the device recovery tick tells its failure: it stops the
// meeting and names the source with the capture's words, heard with the stop at once. A notice
// of the capture's own before it would be heard first and replaced a moment later, so that one
// application that quits was heard as several failures.
bool failure_told_by_the_meeting(const ui::AppWindow& window) {
  return window.get_translating();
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
  if (auto* window = current_window(record); window && !failure_told_by_the_meeting(*window)) {
    window->show_status_notice(Notice(NoticeKind::capture_failed));
  }
}

void show_capture_interrupted_notice(const CaptureNoticeRecord& record) {
  if (auto* window = current_window(record)) {
    if (!failure_told_by_the_meeting(*window)) {
      window->show_status_notice(Notice(NoticeKind::capture_interrupted));
    }
    window->set_listen_available(false);
  }
}

std::shared_ptr<CaptureNotices> window_capture_notices(ui::AppWindowWeak window) {
  return std::make_shared<WindowCaptureNotices>(std::move(window));
}

}  // namespace velsor::program
