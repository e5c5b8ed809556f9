#pragma once
// The history page's controllers: copying a caption, selecting, deleting, exporting and
// searching archived sessions, the lists and the record pane they fill, and the two short
// notices (the copy toast and the history notice) that clear themselves.
#include <QString>
#include <QVariantList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/app/session_archive.hpp"
#include "velsor/core/result.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

// What the history page reaches of the program: the session archive, shared with the engine and
// venue threads under its own lock. Made once at start-up; the archive outlives every controller.
struct HistoryContext {
  app::SharedHistory& history;
};

// How long the copy toast and an export or delete notice stay before they clear.
inline constexpr std::chrono::milliseconds kToastDuration{2000};
inline constexpr std::chrono::milliseconds kHistoryNoticeDuration{1800};
// How long a deletion waits to hear that its file went; past it, it counts as deleted, and the
// archive's writer reports a file that stays.
inline constexpr std::chrono::milliseconds kDeletionWait{3000};
// The sidebar lists the newest sessions; the usage tab at most this many usage rows.
inline constexpr std::size_t kRecentHistoryRows = 5;
inline constexpr std::size_t kPersonalUsageRows = 100;
// How often the history looks whether the local date has moved on (midnight, or the system's
// time zone or wall clock changed): its "Today" and "Yesterday" follow the date, its times the
// zone.
inline constexpr std::chrono::milliseconds kDateWatchPeriod{30'000};
// How often the open session's captions that its save interval held back are looked for.
inline constexpr std::chrono::milliseconds kHeldCaptionsLook{1'000};
// How often the sessions folder is looked at, so that the lists hold what it holds (a folder
// moved away, or back).
inline constexpr std::chrono::milliseconds kFolderLookPeriod{2'000};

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
  // Started again at each firing (kDateWatchPeriod): once the local date or the local zone's
  // offset differs from the one seen at the firing before, the lists and the shown record are
  // built again.
  std::shared_ptr<NoticeTimer> date_timer;
  // Started again at each firing (kHeldCaptionsLook): writes the open session's captions that
  // its save interval held back (SessionArchive::save_held_captions), gives that session's rows
  // in the lists the length it has now, and shows its record again when the pane shows it, with
  // the captions and the length it has now.
  std::shared_ptr<NoticeTimer> captions_timer;
  // Started again at each firing (kFolderLookPeriod): looks at the sessions folder
  // (app::follow_session_folder) and, when its files changed, builds the lists again; a shown
  // record whose file went leaves the pane, and the page says why.
  std::shared_ptr<NoticeTimer> folder_timer;
  // Where exported subtitles go (the user's Downloads folder), or why there is no such folder.
  Result<std::filesystem::path> export_dir = std::filesystem::path();
};

// The system clipboard, the two timers and the Downloads folder (computed once here).
HistoryPorts real_history_ports();

// Registers the copy, select, delete, export and search handlers. The window's record pane
// flag holds whether the shown session reads English to Chinese.
void install_history_controllers(const HistoryContext& c, ui::AppWindow& window,
                                 HistoryPorts ports);
void install_history_controllers(const HistoryContext& c, ui::AppWindow& window);

// The lists the history page shows: the usage rows, the newest sessions and the sessions that
// match the search.
struct HistoryLists {
  QVariantList usage;
  QVariantList recent;
  QVariantList matching;
  // The session that runs (the archive's open one), which cannot be deleted; empty for none.
  QString running_id;
};

// The record pane of one session.
struct RecordView {
  QString id;
  QString title;
  QString meta;
  bool en_zh = false;
  QVariantList rows;
  // The session runs: its record cannot be deleted until it ends.
  bool running = false;
};

// What the window asks of the history page: its language, its search text and the record it
// shows (empty: none is written).
struct HistoryShown {
  bool english = false;
  std::string search;
  std::string record_id;
};
// The window's own; `with_record` adds the record it shows. UI thread.
HistoryShown history_shown(const ui::AppWindow& window, bool with_record = false);

// The page read from the archive while its lock is held, and written to the window after the
// lock is released: nothing of the window runs (its bindings redraw for a while) while the
// engine's or the venue's threads wait on the archive.
struct HistorySnapshot {
  HistoryLists lists;
  std::optional<RecordView> record;
};
// The caller holds the archive's lock. Any thread.
HistorySnapshot history_snapshot(const app::SessionArchive& archive, const HistoryShown& shown);
// Without the archive's lock. UI thread.
void apply_history_snapshot(ui::AppWindow& window, const HistorySnapshot& snapshot);

// "Sessions that could not be read: {n}, not listed; …" for the session files the archive could
// not read, or no notice when it read them all. The caller holds the archive's lock. Any thread.
texts::Notice unreadable_sessions_notice(const app::SessionArchive& archive);

// "Session history unavailable: …" with why the sessions folder could not be opened or listed.
// Any thread.
texts::Notice history_unavailable_notice(const platform::IoError& error);

// What the archive's writer tells the window, on the UI thread: a session file that could not be
// written (`venue_record`: the venue's, told in the venue's words), and the disk holding the
// whole archive again, which takes that failure down. The failure stands on the History page and
// on the meeting and venue pages, where the session that is not being kept runs.
void show_archive_write_failed(ui::AppWindow& window, const platform::IoError& error,
                               bool venue_record);
void show_archive_whole_again(ui::AppWindow& window);

// Whether a session reads English to Chinese: its first language is English, or, in a file that
// names no language codes, its direction text is "en-zh" or begins with "English".
bool record_en_zh(const app::Session& session);

}  // namespace velsor::program
