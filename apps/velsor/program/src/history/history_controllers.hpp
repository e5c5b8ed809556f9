#pragma once
// The history page's controllers: copying a caption, selecting, deleting, exporting and
// searching archived sessions, the lists and the record pane they fill, and the two short
// notices (the copy toast and the history notice) that clear themselves.
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "velsor/app/session_archive.hpp"
#include "velsor/core/result.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

struct Program;

// How long the copy toast and an export or delete notice stay before they clear.
inline constexpr std::chrono::milliseconds kToastDuration{2000};
inline constexpr std::chrono::milliseconds kHistoryNoticeDuration{1800};
// The sidebar lists the newest sessions; the usage tab at most this many usage rows.
inline constexpr std::size_t kRecentHistoryRows = 5;
inline constexpr std::size_t kPersonalUsageRows = 100;

// A single-shot timer of the UI thread: start() (re)arms it with the action it runs when it
// fires; starting it again while it runs drops the earlier action. UI thread only.
class NoticeTimer {
 public:
  virtual ~NoticeTimer() = default;
  virtual void start(std::function<void()> action) = 0;
};

// A NoticeTimer on a QTimer of the UI thread that fires `delay` after each start.
std::shared_ptr<NoticeTimer> make_notice_timer(std::chrono::milliseconds delay);

struct HistoryPorts {
  // Puts plain text on the system clipboard; false when the clipboard refused it.
  std::function<bool(const QString&)> copy_to_clipboard;
  std::shared_ptr<NoticeTimer> toast_timer;
  std::shared_ptr<NoticeTimer> notice_timer;
  // Where exported subtitles go (the user's Downloads folder), or why there is no such folder.
  Result<std::filesystem::path> export_dir = std::filesystem::path();
};

// The system clipboard, the two timers and the Downloads folder (computed once here).
HistoryPorts real_history_ports();

// Registers the copy, select, delete, export and search handlers. The window's record pane
// flag holds whether the shown session reads English to Chinese.
void install_history_controllers(Program& p, ui::AppWindow& window, HistoryPorts ports);
void install_history_controllers(Program& p, ui::AppWindow& window);

// The three lists for `search`: the usage rows, the newest sessions and the matching sessions.
// The caller holds the archive's lock. UI thread.
void rebuild_history_lists(ui::AppWindow& window, const app::SessionArchive& archive,
                           std::string_view search);
// Fills the record pane with the session `id`; an id the archive does not hold changes
// nothing. The caller holds the archive's lock. UI thread.
void show_history_record(ui::AppWindow& window, const app::SessionArchive& archive,
                         std::string_view id);

// Whether a direction text reads English to Chinese: "en-zh", or any text of at least seven
// bytes that begins with "English".
bool record_direction_en_zh(std::string_view direction);

}  // namespace velsor::program
