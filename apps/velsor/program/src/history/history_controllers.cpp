#include "history/history_controllers.hpp"

#include <fmt/format.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <optional>
#include <utility>

#include "app/window_bridge.hpp"
#include "app/window_text.hpp"
#include "velsor/app/archive_listing.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/time.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/list_model.hpp"

namespace velsor::program {

namespace {

constexpr std::string_view kEnglishCode = "en";
// The field of a history row that names its session.
const QString kSessionIdField = QStringLiteral("id");
// The field of a history row that gives its time, length and service.
const QString kRowMetaField = QStringLiteral("meta");
// Files of earlier builds name no language codes, only the direction text.
constexpr std::string_view kEnglishDirectionPrefix = "English";

class QtNoticeTimer final : public NoticeTimer {
 public:
  explicit QtNoticeTimer(std::chrono::milliseconds delay) {
    timer_.setSingleShot(true);
    timer_.setInterval(delay);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The action may start the timer again: run a copy.
      auto action = action_;
      if (action) action();
    });
  }
  void start(std::function<void()> action) override {
    action_ = std::move(action);
    timer_.start();
  }

 private:
  QTimer timer_;
  std::function<void()> action_;
};

QVariantList history_row_list(const std::vector<app::HistoryRow>& rows, std::size_t limit) {
  QVariantList list;
  const std::size_t count = std::min(rows.size(), limit);
  list.reserve(static_cast<qsizetype>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& row = rows[i];
    list.push_back(QVariantMap{{"date_label", qtext(row.day_label)},
                               {kSessionIdField, qtext(row.id)},
                               {kRowMetaField, qtext(row.summary)},
                               {"title", qtext(row.title)},
                               {"starts_day", row.first_of_day}});
  }
  return list;
}

HistoryLists history_lists(const app::SessionArchive& archive, bool english,
                           std::string_view search) {
  HistoryLists lists;
  for (const auto& row : app::personal_usage_rows(archive, english, kPersonalUsageRows)) {
    lists.usage.push_back(QVariantMap{{"tokens", qtext(row.tokens)},
                                      {"detail", qtext(row.detail)},
                                      {"time", qtext(row.time)},
                                      {"title", qtext(row.title)},
                                      {"key", qtext(row.key)}});
  }
  if (const auto& open = archive.current()) lists.running_id = qtext(*open);
  lists.recent = history_row_list(app::search(archive, "", english), kRecentHistoryRows);
  lists.matching = history_row_list(app::search(archive, search, english), SIZE_MAX);
  return lists;
}

void apply_history_lists(ui::AppWindow& window, const HistoryLists& lists) {
  window.recent_sessions_model()->replace(lists.usage);
  // A running meeting changes the top rows (its first sentence, its length) and a new one comes
  // in above: every row that stays keeps its delegate, and with it the keyboard and the scroll.
  window.history_all_rows_model()->replace_by_key(lists.recent, kSessionIdField);
  window.history_rows_model()->replace_by_key(lists.matching, kSessionIdField);
  // The shown record's session may have ended (or begun) since it was shown.
  const QString shown = window.get_history_selected_id();
  window.set_history_record_running(!shown.isEmpty() && shown == lists.running_id);
}

// The language pair of one caption: the user's own speech uses the session's pair, the other
// side's its own pair when the session has one, else the session's pair the other way round.
// The record's rows tag their lines with the codes upper-cased, as the live transcript does.
std::pair<std::string, std::string> caption_codes(const app::Session& s, bool mine) {
  if (mine) return {s.source_code, s.target_code};
  if (!s.listen_source_code.empty() || !s.listen_target_code.empty())
    return {s.listen_source_code, s.listen_target_code};
  return {s.target_code, s.source_code};
}

std::optional<RecordView> record_view(const app::SessionArchive& archive, std::string_view id,
                                      bool english) {
  const app::Session* s = archive.find(id);
  if (s == nullptr) return std::nullopt;
  RecordView view;
  view.id = qtext(s->id);
  view.title = qtext(app::session_title(*s, english));
  view.meta = qtext(app::summary_line(archive, *s, english, true));
  view.en_zh = record_en_zh(*s);
  view.running = archive.current() && *archive.current() == s->id;

  const bool venue = s->mode == app::SessionMode::venue;
  view.rows.reserve(static_cast<qsizetype>(s->captions.size()));
  for (const auto& c : s->captions) {
    const auto [source, target] = caption_codes(*s, c.mine);
    const auto at = s->started_at + std::chrono::milliseconds(c.elapsed_ms);
    view.rows.push_back(
        QVariantMap{{"original", qtext(text::utf8_lossy(c.original))},
                    {"source_code", qtext(source).toUpper()},
                    {"target_code", qtext(target).toUpper()},
                    {"time", qtext(time::format_civil(time::to_local(at), "%H:%M:%S"))},
                    {"translation", qtext(text::utf8_lossy(c.translation))},
                    {"mine", c.mine},
                    {"venue", venue}});
  }
  return view;
}

void apply_record_view(ui::AppWindow& window, const RecordView& view) {
  window.set_history_selected_id(view.id);
  window.set_history_record_title(view.title);
  window.set_history_record_meta(view.meta);
  window.set_history_record_venue(view.en_zh);
  window.set_history_record_running(view.running);
  window.history_record_rows_model()->replace(view.rows);
}

std::string search_text(const ui::AppWindow& window) {
  return window.get_history_search_text().toStdString();
}

// An id from the window names one of the archive's own session files only when it is an
// archive id (no path parts) that the archive holds; anything else is refused before the
// archive touches a file.
app::ArchiveResult<void> check_own_session(const app::SessionArchive& archive,
                                           std::string_view id) {
  if (!app::is_valid_session_id(id) || archive.find(id) == nullptr) {
    return std::unexpected(app::ArchiveError{app::ArchiveError::Kind::no_such_session});
  }
  return {};
}

// Shows `notice` and arms the shared notice timer to clear it, unless something else shows by
// then.
void show_passing_notice(ui::AppWindow& window, const std::shared_ptr<NoticeTimer>& timer,
                         const Notice& notice) {
  window.show_history_notice(notice);
  if (!timer) return;
  timer->start([weak = window.as_weak(), notice] {
    auto* w = weak.upgrade();
    if (w && w->shown_history_notice() == notice) w->show_history_notice({});
  });
}

void copy_text(const HistoryPorts& ports, const ui::AppWindowWeak& weak, const QString& text) {
  // The copy is made even when the window is gone.
  const bool copied = ports.copy_to_clipboard && ports.copy_to_clipboard(text);
  auto* w = weak.upgrade();
  if (!w) return;
  w->show_toast_text(Notice(copied ? NoticeKind::copied : NoticeKind::copy_failed));
  if (ports.toast_timer) {
    ports.toast_timer->start([weak] {
      if (auto* window = weak.upgrade()) window->show_toast_text({});
    });
  }
}

// While the sessions folder cannot be reached the page says so, and where it was, in place of
// an empty History that would read as if the person had no records.
void show_folder_reach(ui::AppWindow& w, const std::optional<platform::IoError>& unreachable) {
  const Notice notice = unreachable ? history_unavailable_notice(*unreachable) : Notice();
  if (!(w.shown_history_folder_notice() == notice)) w.show_history_folder_notice(notice);
}

// Builds the lists again after a look at the folder changed them. A record whose file went
// leaves the pane, which closes, and the page says why: the record's own rows are no longer on
// the disk for an export, a deletion or the next start.
void show_folder_change(const HistoryContext& c, const std::shared_ptr<NoticeTimer>& notices,
                        ui::AppWindow& w, const app::FolderFollowed& followed) {
  if (followed.looked) show_folder_reach(w, followed.unreachable);
  if (!followed.changed()) return;
  const HistoryShown shown = history_shown(w, true);
  HistorySnapshot snapshot;
  Notice unreadable;
  {
    auto archive = app::lock_shared_history(c.history);
    snapshot = history_snapshot(*archive, shown);
    unreadable = unreadable_sessions_notice(*archive);
  }
  apply_history_snapshot(w, snapshot);
  // The count said at the start goes with the files: one mended and now listed is no longer
  // among those "not listed", and with none left the words go.
  if (w.shown_history_notice().kind() == NoticeKind::sessions_unreadable &&
      w.shown_history_notice() != unreadable) {
    w.show_history_notice(unreadable);
  }
  if (std::ranges::find(followed.gone, shown.record_id) == followed.gone.end()) return;
  w.set_history_selected_id(QString());
  w.history_record_rows_model()->replace({});
  show_passing_notice(w, notices, Notice(NoticeKind::record_file_gone));
}

void select_record(const HistoryContext& c, const HistoryPorts& ports,
                   const ui::AppWindowWeak& weak, const QString& id) {
  auto* w = weak.upgrade();
  if (!w || !c.history) return;
  const std::string wanted = id.toStdString();
  // A record is opened only while its file is there: the list may be older than the folder.
  const app::FolderFollowed followed = app::follow_session_folder(c.history);
  std::optional<RecordView> view;
  {
    auto archive = app::lock_shared_history(c.history);
    view = record_view(*archive, wanted, w->get_english_ui());
  }
  show_folder_change(c, ports.notice_timer, *w, followed);
  if (view) {
    apply_record_view(*w, *view);
  } else if (std::ranges::find(followed.gone, wanted) != followed.gone.end()) {
    show_passing_notice(*w, ports.notice_timer, Notice(NoticeKind::record_file_gone));
  }
}

void follow_the_folder(const HistoryContext& c, const std::weak_ptr<NoticeTimer>& timer,
                       const std::shared_ptr<NoticeTimer>& notices, const ui::AppWindowWeak& weak) {
  auto held = timer.lock();
  if (!held || !c.history) return;
  held->start([c, timer, notices, weak] {
    if (auto* w = weak.upgrade())
      show_folder_change(c, notices, *w, app::follow_session_folder(c.history));
    // After the look, which a try still running holds off: room made on a full disk while the
    // archive writes nothing else (a meeting ended on it) takes the files that failed there, and
    // the page stops saying that the session could not be saved.
    app::lock_shared_history(c.history)->write_owed_files();
    follow_the_folder(c, timer, notices, weak);
  });
}

void search_records(const HistoryContext& c, const ui::AppWindowWeak& weak, const QString& text) {
  auto* w = weak.upgrade();
  if (!w || !c.history) return;
  HistoryLists lists;
  {
    auto archive = app::lock_shared_history(c.history);
    lists = history_lists(*archive, w->get_english_ui(), text.toStdString());
  }
  apply_history_lists(*w, lists);
}

// What the history's texts are read against: the local date by the archive's clock, as days
// since 1970, and how far the local zone is from UTC; none without an archive.
struct LocalReading {
  std::int64_t date = 0;
  std::chrono::seconds offset{0};
  bool operator==(const LocalReading&) const = default;
};

std::optional<LocalReading> local_reading(const HistoryContext& c) {
  if (!c.history) return std::nullopt;
  const auto now = time::now(app::lock_shared_history(c.history)->clock());
  const auto today = time::to_local(now);
  return LocalReading{time::days_from_civil(today.year, today.month, today.day),
                      time::local_offset(now)};
}

// Each firing compares the local date and zone with the ones the firing before saw: a list built
// yesterday would go on calling yesterday's sessions "Today" until something else rebuilt it, and
// one built before a traveller's zone changed would go on giving its times in the old zone.
void watch_the_date(const HistoryContext& c, const std::weak_ptr<NoticeTimer>& timer,
                    const ui::AppWindowWeak& weak, std::optional<LocalReading> seen) {
  auto held = timer.lock();
  if (!held) return;
  held->start([c, timer, weak, seen] {
    const auto now = local_reading(c);
    auto* w = weak.upgrade();
    if (!w) return;
    if (now != seen) refresh_history_list(*w, c.history, true);
    watch_the_date(c, timer, weak, now);
  });
}

// What the running meeting shows that grows with it, read at one look under the archive's lock:
// its length in the lists' rows and, when the pane shows it, its record. Both come from
// app::summary_line, so the row and the record name one length.
struct RunningMeeting {
  QString id;
  QString row_meta;
  std::optional<RecordView> record;
};

std::optional<RunningMeeting> running_meeting(const app::SessionArchive& archive,
                                              std::string_view shown, bool english) {
  const auto& open = archive.current();
  const app::Session* s = open ? archive.find(*open) : nullptr;
  if (s == nullptr) return std::nullopt;
  RunningMeeting running{qtext(s->id), qtext(app::summary_line(archive, *s, english, false)), {}};
  if (shown == s->id) running.record = record_view(archive, shown, english);
  return running;
}

// Only the running meeting's row takes its new length, in place: the lists are built again when
// they change, and a row edited in place keeps its delegate, the keyboard on it and the scroll.
void follow_running_row(ui::ListModel& model, const RunningMeeting& running) {
  const auto& rows = model.rows();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    QVariantMap row = rows.at(i).toMap();
    if (row.value(kSessionIdField).toString() != running.id) continue;
    row.insert(kRowMetaField, running.row_meta);
    model.set(static_cast<int>(i), row);
    return;
  }
}

void save_held_captions(const HistoryContext& c, const std::weak_ptr<NoticeTimer>& timer,
                        const ui::AppWindowWeak& weak) {
  auto held = timer.lock();
  if (!held || !c.history) return;
  held->start([c, timer, weak] {
    auto* w = weak.upgrade();
    // The meeting that runs goes on in the page: its rows' length, and its record opened in the
    // pane with its captions. Built when the lists were, they stood at the length and the lines
    // they had then while the meeting went on.
    const std::string shown = w ? w->get_history_selected_id().toStdString() : std::string();
    std::optional<RunningMeeting> running;
    {
      auto archive = app::lock_shared_history(c.history);
      // A failure is told by the archive's writer, as for any save; the next look tries again.
      if (auto saved = archive->save_held_captions(); !saved)
        log::err("VELSOR_ARCHIVE update failed: {}", saved.error().message);
      if (w) running = running_meeting(*archive, shown, w->get_english_ui());
    }
    if (running) {
      follow_running_row(*w->history_all_rows_model(), *running);
      follow_running_row(*w->history_rows_model(), *running);
      if (running->record) apply_record_view(*w, *running->record);
    }
    save_held_captions(c, timer, weak);
  });
}

void delete_record(const HistoryContext& c, const HistoryPorts& ports,
                   const ui::AppWindowWeak& weak, const QString& id) {
  auto* w = weak.upgrade();
  if (!w || !c.history) return;
  const bool english = w->get_english_ui();
  const std::string wanted = id.toStdString();
  app::ArchiveResult<app::SessionArchive::Deletion> deleted;
  {
    auto archive = app::lock_shared_history(c.history);
    auto own = check_own_session(*archive, wanted);
    deleted = own ? archive->delete_session(wanted) : std::unexpected(own.error());
  }
  // A file removed on the archive's writer comes after the session's earlier writes; its
  // outcome is awaited with the archive unlocked, and a file the folder keeps brings the record
  // back, as the next start would find it.
  std::optional<app::ArchiveError> kept;
  if (deleted && deleted->removal) {
    if (auto removed = deleted->removal->wait(kDeletionWait); removed && !*removed)
      kept = app::ArchiveError::of(removed->error());
  }
  HistoryLists lists;
  if (deleted) {
    auto archive = app::lock_shared_history(c.history);
    if (kept) archive->restore_deleted(std::move(deleted->session));
    lists = history_lists(*archive, english, search_text(*w));
  }
  if (!deleted || kept) {
    if (kept) apply_history_lists(*w, lists);
    w->show_history_notice(Notice(NoticeKind::delete_failed,
                                  {app::archive_error_notice(kept ? *kept : deleted.error())}));
    return;
  }
  // Title and meta stay: the page hides the pane once no record is selected.
  w->set_history_selected_id(QString());
  w->history_record_rows_model()->replace({});
  apply_history_lists(*w, lists);
  show_passing_notice(*w, ports.notice_timer, Notice(NoticeKind::record_deleted));
}

void export_record(const HistoryContext& c, const HistoryPorts& ports,
                   const ui::AppWindowWeak& weak, const QString& id) {
  auto* w = weak.upgrade();
  if (!w || !c.history) return;
  const std::string wanted = id.toStdString();
  // What the export failed with, as the notice says it.
  std::optional<Notice> failure;
  std::filesystem::path written;
  bool nothing_to_export = false;
  if (!ports.export_dir) {
    failure = Notice(NoticeKind::downloads_folder_unknown);
  } else {
    std::optional<app::SrtExport> srt;
    {
      auto archive = app::lock_shared_history(c.history);
      const app::Session* session = archive->find(wanted);
      if (auto own = check_own_session(*archive, wanted); !own) {
        failure = app::archive_error_notice(own.error());
      } else if (session != nullptr && session->captions.empty()) {
        nothing_to_export = true;
      } else if (auto made = archive->srt_export(wanted, w->get_english_ui()); !made) {
        failure = app::archive_error_notice(made.error());
      } else {
        srt = std::move(*made);
      }
    }
    // The file is written with the archive's lock released.
    if (srt) {
      if (auto path = app::write_srt_export(*srt, *ports.export_dir)) {
        written = std::move(*path);
      } else {
        failure = app::io_error_notice(path.error());
      }
    }
  }
  if (nothing_to_export) {
    show_passing_notice(*w, ports.notice_timer, Notice(NoticeKind::nothing_to_export));
    return;
  }
  if (failure) {
    w->show_history_notice(Notice(NoticeKind::export_failed, {std::move(*failure)}));
    return;
  }
  show_passing_notice(*w,
                      ports.notice_timer,
                      Notice(NoticeKind::exported_to, {text::utf8_lossy(written.string())}));
}

}  // namespace

Notice unreadable_sessions_notice(const app::SessionArchive& archive) {
  const std::size_t unreadable = archive.unreadable_sessions();
  if (unreadable == 0) return {};
  return Notice(NoticeKind::sessions_unreadable, {unreadable, archive.dir().string()});
}

Notice history_unavailable_notice(const platform::IoError& error) {
  return Notice(NoticeKind::history_unavailable, {app::io_error_notice(error)});
}

namespace {

bool archive_write_failure(const Notice& notice) {
  return notice.kind() == NoticeKind::session_save_failed ||
         notice.kind() == NoticeKind::venue_record_save_failed;
}

}  // namespace

void show_archive_write_failed(ui::AppWindow& window, const platform::IoError& error,
                               bool venue_record) {
  Notice failed(
      venue_record ? NoticeKind::venue_record_save_failed : NoticeKind::session_save_failed,
      {app::io_error_notice(error)});
  window.show_history_notice(failed);
  // The History page's notice gives way to the next thing done there (an export, a record
  // opened); the live pages' line stands until the disk holds the whole archive again.
  window.show_session_save_notice(std::move(failed));
}

void show_archive_whole_again(ui::AppWindow& window) {
  // Everything the failure spoke of is on disk now; a notice of anything else stays.
  if (archive_write_failure(window.shown_history_notice())) window.show_history_notice({});
  window.show_session_save_notice({});
}

std::shared_ptr<NoticeTimer> make_notice_timer(std::chrono::milliseconds delay) {
  return std::make_shared<QtNoticeTimer>(delay);
}

HistoryPorts real_history_ports() {
  HistoryPorts ports;
  ports.copy_to_clipboard = [](const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(text);
    return clipboard->text() == text;
  };
  ports.toast_timer = make_notice_timer(kToastDuration);
  ports.notice_timer = make_notice_timer(kHistoryNoticeDuration);
  ports.date_timer = make_notice_timer(kDateWatchPeriod);
  ports.captions_timer = make_notice_timer(kHeldCaptionsLook);
  ports.folder_timer = make_notice_timer(kFolderLookPeriod);
  ports.export_dir = platform::app_paths::downloads_dir();
  return ports;
}

bool record_en_zh(const app::Session& session) {
  if (!session.source_code.empty()) return session.source_code == kEnglishCode;
  const std::string_view direction = session.direction;
  return direction == "en-zh" || direction.starts_with(kEnglishDirectionPrefix);
}

HistorySnapshot history_snapshot(const app::SessionArchive& archive, const HistoryShown& shown) {
  HistorySnapshot snapshot;
  snapshot.lists = history_lists(archive, shown.english, shown.search);
  if (!shown.record_id.empty())
    snapshot.record = record_view(archive, shown.record_id, shown.english);
  return snapshot;
}

void apply_history_snapshot(ui::AppWindow& window, const HistorySnapshot& snapshot) {
  apply_history_lists(window, snapshot.lists);
  if (snapshot.record) apply_record_view(window, *snapshot.record);
}

HistoryShown history_shown(const ui::AppWindow& window, bool with_record) {
  return {window.get_english_ui(),
          search_text(window),
          with_record ? window.get_history_selected_id().toStdString() : std::string()};
}

void install_history_controllers(const HistoryContext& c, ui::AppWindow& window,
                                 HistoryPorts ports) {
  auto shared = std::make_shared<const HistoryPorts>(std::move(ports));
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_copy_text([shared, weak](const QString& text) { copy_text(*shared, weak, text); });
  window.on_select_record(
      [c, shared, weak](const QString& id) { select_record(c, *shared, weak, id); });
  window.on_history_search_changed(
      [c, weak](const QString& text) { search_records(c, weak, text); });
  window.on_delete_record(
      [c, shared, weak](const QString& id) { delete_record(c, *shared, weak, id); });
  window.on_export_record(
      [c, shared, weak](const QString& id) { export_record(c, *shared, weak, id); });
  if (shared->date_timer) watch_the_date(c, shared->date_timer, weak, local_reading(c));
  if (shared->captions_timer) save_held_captions(c, shared->captions_timer, weak);
  if (shared->folder_timer) follow_the_folder(c, shared->folder_timer, shared->notice_timer, weak);
}

void install_history_controllers(const HistoryContext& c, ui::AppWindow& window) {
  install_history_controllers(c, window, real_history_ports());
}

}  // namespace velsor::program
