#include "velsor/ui/announcer.hpp"

#include <algorithm>
#include <utility>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/list_model.hpp"
#include "velsor/ui/page_rules.hpp"
#include "velsor/ui/reference_page_rules.hpp"
#include "velsor/ui/voice_form_rules.hpp"

namespace velsor::ui {

bool announces_session_state(int state) {
  switch (state) {
    case SessionState::Connecting:
    case SessionState::Started:
    case SessionState::Partial:
    case SessionState::Failed:
    case SessionState::ConfigError:
    case SessionState::Stopped:
    case SessionState::AccessFailed:
    case SessionState::AwaitingDevices:
      return true;
    default:
      return false;
  }
}

texts::Notice venue_state_notice(int state) {
  switch (state) {
    case VenueState::Connecting:
      return texts::Notice(texts::NoticeKind::connecting);
    case VenueState::Running:
      return texts::Notice(texts::NoticeKind::venue_interpreting);
    case VenueState::Stopped:
      return texts::Notice(texts::NoticeKind::stopped_status);
    default:
      return texts::Notice();
  }
}

CaptionNews caption_news(const CaptionProgress& before, qsizetype count,
                         std::optional<qsizetype> dropped,
                         const std::function<QString(qsizetype)>& translation_at) {
  CaptionNews news;
  auto add = [&news](const QString& translation, qsizetype from) {
    const QString added = translation.mid(from).trimmed();
    if (!added.isEmpty()) news.texts.push_back(added);
  };
  // Where the first followed row stood before.
  const qsizetype first_followed = before.rows - before.recent.size();
  if (!dropped) {
    // A limited list that moved on by one row keeps its length.
    const qsizetype last = before.rows - 1;
    const bool last_continues = !before.recent.isEmpty() && last < count &&
                                translation_at(last).startsWith(before.recent.back());
    dropped = before.rows > 0 && count == before.rows && !last_continues ? 1 : 0;
  }
  for (qsizetype k = 0; k < before.recent.size(); ++k) {
    const qsizetype at = first_followed + k - *dropped;
    if (at < 0 || at >= count) continue;
    const QString now = translation_at(at);
    if (now.startsWith(before.recent[k])) add(now, before.recent[k].size());
  }
  for (qsizetype at = std::max<qsizetype>(before.rows - *dropped, 0); at < count; ++at)
    add(translation_at(at), 0);
  news.progress.rows = count;
  for (qsizetype at = std::max<qsizetype>(count - kCaptionRowsFollowed, 0); at < count; ++at)
    news.progress.recent.push_back(translation_at(at));
  return news;
}

namespace {

// The field of a caption row whose text is finished: a meeting row's translation grows while
// its sentence is spoken, a venue row holds finished sentences only.
const QString kMeetingDone = QStringLiteral("translation_done");
const QString kVenueDone = QStringLiteral("translation");
// The field of a venue caption row that names the output it came from.
const QString kVenueOutput = QStringLiteral("output");

// A notice's lines: the notice itself when it is not a notice of lines.
std::vector<texts::Notice> notice_parts(const texts::Notice& notice) {
  if (notice.kind() != texts::NoticeKind::lines) return {notice};
  std::vector<texts::Notice> parts;
  for (const auto& arg : notice.args()) {
    if (const texts::Notice* line = arg.notice()) parts.push_back(*line);
  }
  return parts;
}

// The kinds of a notice, those of each line for a notice of lines: what a line says, without
// the values (seconds, attempts) that change while it stands.
std::vector<texts::NoticeKind> notice_kinds(const texts::Notice& notice) {
  std::vector<texts::NoticeKind> kinds;
  for (const texts::Notice& part : notice_parts(notice)) kinds.push_back(part.kind());
  return kinds;
}

// A notice put up again as the answer to a press is heard at each press: the device lists'
// failure for a refresh the person asked for (the audio server still away answers every
// refresh the same way), the keyring still locked for its Try again, the page the browser
// still does not open for Top up, Open again or the usage page's button, a language choice
// settings.toml refuses again.
bool answers_a_press(const texts::Notice& shown) {
  switch (shown.kind()) {
    case texts::NoticeKind::catalog_refresh_failed:
    case texts::NoticeKind::language_save_failed:
    case texts::NoticeKind::keys_locked:
    case texts::NoticeKind::keyring_unreachable:
    case texts::NoticeKind::copy_or_retry_link:
    case texts::NoticeKind::copy_link_instead:
    case texts::NoticeKind::browser_open_failed:
    case texts::NoticeKind::recharge_page_invalid:
      return true;
    default:
      return false;
  }
}

// An account failure (the service out of reach at a read in the background) is heard only where
// it is drawn: on the meeting page's line while the page has no notice of its own, on the Account
// tab, or on the sign-in page or dialog. The venue page's line tells the venue's record, never
// the account, and the History page has no such line.
bool account_failure_unseen(const AppWindow& w) {
  if (!w.get_account_notice_failure()) return false;
  const bool account_tab = w.get_settings_visible() && w.get_settings_tab() == SettingsTab::Account;
  const bool sign_in_layer = w.get_sign_in_dialog_visible() ||
                             PageRules::sign_in_screen(w.get_sign_in_required(), w.get_signed_in());
  const bool meeting_line =
      w.get_current_page() == WindowPage::Meeting && w.shown_status_notice().empty();
  return !account_tab && !sign_in_layer && !meeting_line;
}

// The meeting page's line draws the status notice and the venue page's line the venue's record
// notice; no other page draws either.
bool page_shown(const AppWindow& w, int page) {
  return w.get_current_page() == page;
}

// History's notice is drawn on the History page; a session save that failed is drawn as well on
// the meeting and venue pages' line under their start button, which shows the same notice. A
// look at the sessions folder, made on any page (a record's file gone, the count of sessions not
// listed), and the archive's writer put the notice up wherever the person is.
bool history_notice_drawn(const AppWindow& w, const texts::Notice& shown) {
  if (page_shown(w, WindowPage::History)) return true;
  const bool live_page = page_shown(w, WindowPage::Meeting) || page_shown(w, WindowPage::Venue);
  return live_page && w.shown_session_save_notice() == shown;
}

QVariantMap slot_row(const QString& text, bool shown) {
  return {{QStringLiteral("text"), text}, {QStringLiteral("shown"), shown}};
}

}  // namespace

Announcer::Announcer(AppWindow* window)
    : QObject(window),
      window_(window),
      slots_(new ListModel({QByteArrayLiteral("text"), QByteArrayLiteral("shown")}, this)) {
  QVariantList rows;
  for (int i = 0; i < kAnnouncementSlots; ++i) rows.push_back(slot_row(QString(), false));
  slots_->replace(rows);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Announcer::flush);
  if (window_ == nullptr) return;
  captions_ = caption_news_since(*window_->caption_rows_model(), kMeetingDone, {}, 0).progress;
  (void)venue_caption_news(*window_->venue_caption_rows_model(), venue_captions_);
  venue_state_ = window_->get_venue_state();
  health_kinds_ = notice_kinds(window_->shown_connection_health_text());
  // The state is announced with the status text the same change writes after it, or, when it
  // writes none after it (the text came first), with the text that stands once the change is
  // complete, at the end of the event-loop turn. The first text written after the state is its
  // own: a change already waiting in the queue (a device list, the other direction's answer)
  // may write the status line before the turn ends, and the state would be heard with its words.
  // An announcement held back by the spacing keeps the text of each state it passed through.
  connect(window_, &AppWindow::session_state_changed, this, [this] {
    if (!announces_session_state(window_->get_session_state())) return;
    queue(std::nullopt);
    awaiting_status_ = true;
    QMetaObject::invokeMethod(this, &Announcer::resolve_status, Qt::QueuedConnection);
  });
  connect(window_, &AppWindow::session_status_text_changed, this, [this] {
    if (awaiting_status_) resolve_status();
  });
  follow_page_notices();
  follow_line(&AppWindow::sign_in_dialog_message_changed,
              &AppWindow::shown_sign_in_dialog_message,
              &AppWindow::get_sign_in_dialog_message,
              true,
              {},
              answers_a_press);
  follow_line(
      &AppWindow::account_notice_changed,
      &AppWindow::shown_account_notice,
      &AppWindow::get_account_notice,
      true,
      [this](const texts::Notice&) { return !account_failure_unseen(*window_); },
      answers_a_press);
  follow_drawing();
  follow_line(&AppWindow::toast_text_changed,
              &AppWindow::shown_toast_text,
              &AppWindow::get_toast_text,
              true);
  // History's passing notices (the export written, the record deleted) are its toasts.
  follow_line(&AppWindow::history_notice_changed,
              &AppWindow::shown_history_notice,
              &AppWindow::get_history_notice,
              true,
              [this](const texts::Notice& shown) { return history_notice_drawn(*window_, shown); });
  // The voice library's notice (a query the voice service did not answer, a voice that cannot be
  // chosen) is heard while the keyboard stays on the row or the button that asked.
  follow_line(&AppWindow::voice_manager_notice_changed,
              &AppWindow::shown_voice_manager_notice,
              &AppWindow::get_voice_manager_notice,
              true);
  follow_dialog_errors();
  // A key saved in Settings is heard by what the key card then says of it; the card's other
  // words (the service chosen has a key or none) follow a choice the reader heard already.
  follow_line(&AppWindow::api_key_status_text_changed,
              &AppWindow::shown_api_key_status_text,
              &AppWindow::get_api_key_status_text,
              true,
              [](const texts::Notice& shown) {
                return shown.kind() == texts::NoticeKind::key_saved_to_file ||
                       shown.kind() == texts::NoticeKind::key_for_this_run_only;
              });
  // What went wrong on the voice reference page (the microphone that would not open, the audio
  // lost while recording, the preview interrupted, a file refused) is drawn under its buttons,
  // where the keyboard stays.
  reference_status_ = window_->get_reference_status_code();
  connect(window_,
          &AppWindow::reference_status_code_changed,
          this,
          &Announcer::reference_status_changed);
  // The invite link the browser did not open is said at each press of Join Discord that fails:
  // the press takes the note down before it tries.
  connect(window_, &AppWindow::community_open_failed_changed, this, [this] {
    if (!window_->get_community_open_failed()) return;
    queue(QString::fromStdString(texts::render(
        texts::Notice(texts::NoticeKind::invite_link_not_opened), window_->get_english_ui())));
  });
  follow_creation_status();
  follow_workspace_field();
  follow_history_search();
  connect(window_,
          &AppWindow::connection_health_text_changed,
          this,
          &Announcer::follow_connection_health);
  // The rows a full list lets go from its top move the others up; a reset says nothing of
  // where they went.
  ListModel* captions = window_->caption_rows_model();
  connect(captions, &ListModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
    if (first == 0 && captions_dropped_) *captions_dropped_ += last + 1;
  });
  connect(captions, &ListModel::modelReset, this, [this] { captions_dropped_ = std::nullopt; });
  connect(captions, &ListModel::revision_changed, this, &Announcer::follow_captions);
  // The venue speaks as the meeting does: its state, its outputs back from reconnecting, its
  // notice and its captions.
  connect(window_, &AppWindow::venue_state_changed, this, &Announcer::follow_venue_state);
  connect(
      window_, &AppWindow::venue_reconnecting_changed, this, &Announcer::follow_venue_reconnecting);
  // A key saved from the venue page is heard by the venue's own line, at each save.
  follow_line(&AppWindow::venue_key_save_text_changed,
              &AppWindow::shown_venue_key_save_text,
              &AppWindow::get_venue_key_save_text,
              true);
  connect(window_->venue_caption_rows_model(),
          &ListModel::revision_changed,
          this,
          &Announcer::follow_venue_captions);
}

template <typename Signal>
void Announcer::follow_line(Signal changed, ShownNotice shown, ShownText text, bool passing,
                            std::function<bool(const texts::Notice&)> heard_kind,
                            std::function<bool(const texts::Notice&)> passes,
                            std::function<bool()> live) {
  NoticeLine line;
  line.live = std::move(live);
  line.shown = std::move(shown);
  line.text = std::move(text);
  line.passing = passing;
  line.passes = std::move(passes);
  line.heard_kind = std::move(heard_kind);
  // The line as it stands when the window is made is not news.
  line.seen = (window_->*line.shown)();
  const std::size_t index = lines_.size();
  lines_.push_back(std::move(line));
  connect(window_, changed, this, [this, index] { line_changed(index); });
}

// What a dialog refuses or could not do, drawn in the dialog while the keyboard stays there: a
// key the key dialog refuses, under its field (the edit that takes it down and the next refusal
// make it news again), and why the update's download page did not open, under its address.
void Announcer::follow_dialog_errors() {
  follow_line(&AppWindow::api_key_dialog_error_changed,
              &AppWindow::shown_api_key_dialog_error,
              &AppWindow::get_api_key_dialog_error,
              true);
  follow_line(&AppWindow::update_error_text_changed,
              &AppWindow::shown_update_error_text,
              &AppWindow::get_update_error_text,
              true);
}

void Announcer::follow_page_notices() {
  follow_session_ends();
  // The status notice is heard where the meeting page draws it, and wherever the person is
  // while a meeting starts or runs, or in the turn it ends: what becomes of a meeting that goes
  // on behind another page must never wait for the person to come back.
  follow_line(
      &AppWindow::status_notice_changed,
      &AppWindow::shown_status_notice,
      &AppWindow::get_status_notice,
      true,
      [this](const texts::Notice&) { return page_shown(*window_, WindowPage::Meeting); },
      answers_a_press,
      [this] {
        return window_->get_translating() || window_->get_start_pending() || meeting_ended_now_;
      });
  // The venue's notice the same way, by the venue page and the venue's run: a venue that fails
  // or loses its outputs is heard by its notice alone.
  follow_line(
      &AppWindow::venue_record_text_changed,
      &AppWindow::shown_venue_record_text,
      &AppWindow::get_venue_record_text,
      false,
      [this](const texts::Notice&) { return page_shown(*window_, WindowPage::Venue); },
      {},
      [this] { return window_->get_venue_running() || venue_ended_now_; });
}

void Announcer::follow_session_ends() {
  const auto ended_now = [this](bool& ended) {
    ended = true;
    QMetaObject::invokeMethod(
        this, [&ended] { ended = false; }, Qt::QueuedConnection);
  };
  for (auto changed : {&AppWindow::translating_changed, &AppWindow::start_pending_changed}) {
    connect(window_, changed, this, [this, ended_now] {
      if (!window_->get_translating() && !window_->get_start_pending())
        ended_now(meeting_ended_now_);
    });
  }
  connect(window_, &AppWindow::venue_running_changed, this, [this, ended_now] {
    if (!window_->get_venue_running()) ended_now(venue_ended_now_);
  });
}

void Announcer::line_changed(std::size_t index) {
  NoticeLine& line = lines_[index];
  if (line.passing && (window_->*line.shown)().empty()) line.went = true;
  // The turn a session ends in is over before the line is settled: what the session wrote while
  // it ran, or as it ended, is still its own.
  if (line.live && line.live()) line.live_at_change = true;
  if (line.pending) return;
  // A place kept: an empty text is no announcement.
  line.pending = pending_.size();
  pending_.emplace_back(QString());
  schedule();
  QMetaObject::invokeMethod(
      this, [this, index] { settle_line(lines_[index]); }, Qt::QueuedConnection);
}

void Announcer::settle_line(NoticeLine& line) {
  if (!line.pending) return;
  const std::size_t place = *std::exchange(line.pending, std::nullopt);
  const texts::Notice& shown = (window_->*line.shown)();
  // Taken down and put up again since it was last settled: a passing notice shown anew.
  const bool anew =
      std::exchange(line.went, false) && !shown.empty() && (!line.passes || line.passes(shown));
  const bool live = std::exchange(line.live_at_change, false) || (line.live && line.live());
  if (!anew && line.seen && *line.seen == shown) return;
  line.seen = shown;
  // Invariant: `held` is true only while the notice it was refused for still stands.
  line.held = !shown.empty() && !live && line.heard_kind && !line.heard_kind(shown);
  if (shown.empty() || line.held) return;
  pending_[place] = (window_->*line.text)();
}

void Announcer::follow_drawing() {
  // A notice held back where it was not drawn is heard when the person goes where it is.
  for (auto changed : {&AppWindow::current_page_changed,
                       &AppWindow::status_notice_changed,
                       &AppWindow::settings_visible_changed,
                       &AppWindow::settings_tab_changed,
                       &AppWindow::sign_in_dialog_visible_changed,
                       &AppWindow::sign_in_required_changed,
                       &AppWindow::signed_in_changed}) {
    connect(window_, changed, this, &Announcer::drawing_changed);
  }
}

void Announcer::drawing_changed() {
  keep_place(drawing_pending_, &Announcer::settle_drawing);
}

void Announcer::settle_drawing() {
  if (!drawing_pending_) return;
  const std::size_t place = *std::exchange(drawing_pending_, std::nullopt);
  QStringList drawn;
  for (NoticeLine& line : lines_) {
    // A line changed in the same turn is heard, or held, by its own settling.
    if (!line.held || line.pending) continue;
    if (!line.heard_kind((window_->*line.shown)())) continue;
    line.held = false;
    drawn.push_back((window_->*line.text)());
  }
  pending_[place] = drawn.join(QLatin1Char('\n'));
}

void Announcer::settle_lines() {
  for (NoticeLine& line : lines_) settle_line(line);
}

QString Announcer::caption_translation(const ListModel& rows, const QString& field, qsizetype row) {
  return rows.rows().at(row).toMap().value(field).toString();
}

CaptionNews Announcer::caption_news_since(const ListModel& rows, const QString& field,
                                          const CaptionProgress& before,
                                          std::optional<qsizetype> dropped) {
  return caption_news(before, rows.count(), dropped, [&rows, &field](qsizetype row) {
    return caption_translation(rows, field, row);
  });
}

void Announcer::follow_captions() {
  auto news = caption_news_since(
      *window_->caption_rows_model(), kMeetingDone, captions_, std::exchange(captions_dropped_, 0));
  captions_ = std::move(news.progress);
  for (const QString& text : news.texts) queue(text);
}

QStringList Announcer::venue_caption_news(const ListModel& rows,
                                          std::map<int, CaptionProgress>& before) {
  // Each output's rows, in the list's order (which lists the outputs in their order).
  std::map<int, std::vector<qsizetype>> outputs;
  for (qsizetype i = 0; i < rows.count(); ++i)
    outputs[rows.rows().at(i).toMap().value(kVenueOutput).toInt()].push_back(i);
  QStringList all;
  // An output with no rows left starts over when rows of it come again.
  std::map<int, CaptionProgress> progress;
  for (const auto& [output, indices] : outputs) {
    auto news = caption_news(before[output],
                             static_cast<qsizetype>(indices.size()),
                             std::nullopt,
                             [&rows, &indices](qsizetype k) {
                               return caption_translation(rows, kVenueDone, indices[k]);
                             });
    progress[output] = std::move(news.progress);
    all.append(news.texts);
  }
  before = std::move(progress);
  return all;
}

void Announcer::follow_venue_captions() {
  for (const QString& text :
       venue_caption_news(*window_->venue_caption_rows_model(), venue_captions_))
    queue(text);
}

void Announcer::follow_connection_health() {
  const texts::Notice& shown = window_->shown_connection_health_text();
  std::vector<texts::NoticeKind> kinds = notice_kinds(shown);
  if (kinds == health_kinds_) return;
  // Only the lines that say something new are news: the other direction's line that stood
  // already (its loss heard, its count moved on) is not heard again with it, nor what is left
  // when a line goes.
  const std::vector<texts::NoticeKind> before = std::exchange(health_kinds_, std::move(kinds));
  const bool english = window_->get_english_ui();
  for (const texts::Notice& line : notice_parts(shown)) {
    if (line.empty() || std::ranges::find(before, line.kind()) != before.end()) continue;
    queue(QString::fromStdString(texts::render(line, english)));
  }
}

void Announcer::follow_venue_state() {
  const int state = window_->get_venue_state();
  if (state == venue_state_) return;
  venue_state_ = state;
  const texts::Notice notice = venue_state_notice(state);
  if (!notice.empty())
    queue(QString::fromStdString(texts::render(notice, window_->get_english_ui())));
}

void Announcer::follow_venue_reconnecting() {
  // A venue that stopped or failed meanwhile is heard by its state instead.
  if (window_->get_venue_reconnecting() || window_->get_venue_state() != VenueState::Running)
    return;
  queue(QString::fromStdString(
      texts::render(venue_state_notice(VenueState::Running), window_->get_english_ui())));
}

void Announcer::keep_place(std::optional<std::size_t>& place, void (Announcer::*settle)()) {
  if (place) return;
  // A place kept, as a notice line keeps one: heard in the order the changes came.
  place = pending_.size();
  pending_.emplace_back(QString());
  schedule();
  QMetaObject::invokeMethod(this, settle, Qt::QueuedConnection);
}

void Announcer::reference_status_changed() {
  keep_place(reference_pending_, &Announcer::settle_reference_status);
}

void Announcer::settle_reference_status() {
  if (!reference_pending_) return;
  const std::size_t place = *std::exchange(reference_pending_, std::nullopt);
  const int code = window_->get_reference_status_code();
  if (code == reference_status_) return;
  // A failure that comes back after the row was cleared (the next press's job starting) is news
  // again; the clearing itself says nothing.
  reference_status_ = code;
  const texts::Notice notice = ReferencePageRules::status_notice(code);
  if (notice.empty()) return;
  pending_[place] = QString::fromStdString(texts::render(notice, window_->get_english_ui()));
}

void Announcer::follow_creation_status() {
  // What became of a voice creation (made, refused, not sent, unknown) is drawn on the form's
  // status rows above its create button, where the keyboard stays.
  creation_seen_ = creation_rows();
  for (auto changed : {&AppWindow::voice_creation_state_changed,
                       &AppWindow::voice_training_state_changed,
                       &AppWindow::voice_creation_busy_changed,
                       &AppWindow::voice_creation_status_text_changed}) {
    connect(window_, changed, this, &Announcer::creation_status_changed);
  }
}

void Announcer::follow_workspace_field() {
  workspace_outcome_ = window_->get_voice_choice_kind();
  connect(
      window_, &AppWindow::voice_choice_kind_changed, this, &Announcer::workspace_outcome_changed);
}

void Announcer::workspace_outcome_changed() {
  keep_place(workspace_pending_, &Announcer::settle_workspace_outcome);
}

void Announcer::settle_workspace_outcome() {
  if (!workspace_pending_) return;
  const std::size_t place = *std::exchange(workspace_pending_, std::nullopt);
  const int before = std::exchange(workspace_outcome_, window_->get_voice_choice_kind());
  // Only the settings' field draws the outcome as it stands; the key dialog open over it
  // answers its own submit.
  if (workspace_outcome_ == before || !window_->get_settings_visible() ||
      window_->get_prestart_passed())
    return;
  texts::Notice notice;
  if (workspace_outcome_ == WorkspaceOutcome::Invalid)
    notice = texts::Notice(texts::NoticeKind::workspace_field_invalid);
  else if (workspace_outcome_ == WorkspaceOutcome::NotSaved)
    notice = texts::Notice(texts::NoticeKind::workspace_not_saved);
  if (notice.empty()) return;
  pending_[place] = QString::fromStdString(texts::render(notice, window_->get_english_ui()));
}

void Announcer::follow_history_search() {
  history_found_nothing_ = history_finds_nothing();
  connect(window_->history_rows_model(),
          &ListModel::revision_changed,
          this,
          &Announcer::history_search_changed);
  connect(
      window_, &AppWindow::history_search_text_changed, this, &Announcer::history_search_changed);
}

bool Announcer::history_finds_nothing() const {
  return window_->history_rows_model()->count() == 0 &&
         !window_->get_history_search_text().trimmed().isEmpty();
}

void Announcer::history_search_changed() {
  keep_place(history_pending_, &Announcer::settle_history_search);
}

void Announcer::settle_history_search() {
  if (!history_pending_) return;
  const std::size_t place = *std::exchange(history_pending_, std::nullopt);
  const bool finds_nothing = history_finds_nothing();
  const bool before = std::exchange(history_found_nothing_, finds_nothing);
  if (!finds_nothing || before || window_->get_current_page() != WindowPage::History) return;
  const texts::Notice notice(texts::NoticeKind::history_no_match,
                             {window_->get_history_search_text().toStdString()});
  pending_[place] = QString::fromStdString(texts::render(notice, window_->get_english_ui()));
}

void Announcer::languages_swapped() {
  // The application's handler has run by now; the labels are read once the turn is over, as
  // the bar draws them.
  keep_place(swap_pending_, &Announcer::settle_swapped_languages);
}

void Announcer::settle_swapped_languages() {
  if (!swap_pending_) return;
  const std::size_t place = *std::exchange(swap_pending_, std::nullopt);
  if (place >= pending_.size()) return;
  pending_[place] = swap_bar_names().join(QLatin1Char('\n'));
}

void Announcer::meeting_language_picked(int side, const QString& other_code) {
  if (side != 0 && side != 1) return;
  if (picked_) settle_picked_language();
  picked_ = PickedLanguage{side, other_code, pending_.size()};
  pending_.emplace_back(QString());
  schedule();
  QMetaObject::invokeMethod(this, &Announcer::settle_picked_language, Qt::QueuedConnection);
}

void Announcer::settle_picked_language() {
  if (!picked_) return;
  const PickedLanguage picked = *std::exchange(picked_, std::nullopt);
  if (picked.place >= pending_.size() || !window_->get_meeting_picker_single_list()) return;
  const QString other = picked.side == 0 ? window_->get_meeting_picker_target_code()
                                         : window_->get_meeting_picker_source_code();
  if (other == picked.other_code) return;
  // The other side's button as the reader names it.
  pending_[picked.place] = swap_bar_names().value(picked.side == 0 ? 1 : 0);
}

QStringList Announcer::swap_bar_names() const {
  const bool english = window_->get_english_ui();
  const auto row_text = [](const ListModel& rows, int row) {
    return row >= 0 && row < rows.count() ? rows.get(row).toString() : QString();
  };
  const auto row_name = [](const ListModel& rows, int row) {
    return row >= 0 && row < rows.count()
               ? rows.get(row).toMap().value(QStringLiteral("native_name")).toString()
               : QString();
  };
  const auto rendered = [english](texts::NoticeKind kind) {
    return QString::fromStdString(texts::render(texts::Notice(kind), english));
  };
  if (window_->get_current_page() != WindowPage::Venue &&
      !window_->get_meeting_picker_single_list()) {
    // The fixed pair, before the language lists are built: what the application says of a new
    // direction.
    return {rendered(texts::NoticeKind::direction_changed)};
  }
  texts::NoticeKind source_heading = texts::NoticeKind::speak_direction_label;
  texts::NoticeKind target_heading = texts::NoticeKind::they_speak_heading;
  QString source;
  QString target;
  if (window_->get_current_page() == WindowPage::Venue) {
    source_heading = texts::NoticeKind::venue_input_heading;
    target_heading = texts::NoticeKind::venue_output_heading;
    source = row_text(*window_->venue_voices_model(), window_->get_venue_voice_index());
    target = row_text(*window_->venue_languages_model(), window_->get_venue_language_index());
  } else {
    const ListModel& rows = *window_->meeting_language_rows_model();
    source = row_name(rows, window_->get_meeting_picker_source_row());
    target = row_name(rows, window_->get_meeting_language_slot());
  }
  return {rendered(source_heading) + QLatin1Char(' ') + source,
          rendered(target_heading) + QLatin1Char(' ') + target};
}

Announcer::CreationRows Announcer::creation_rows() const {
  CreationRows rows;
  if (!window_->get_voice_creation_busy()) {
    rows.training_line = VoiceFormRules::training_line(window_->get_voice_training_state());
  }
  rows.code = window_->get_voice_creation_state();
  if (rows.code > 0) rows.detail = window_->shown_voice_creation_status_text();
  return rows;
}

void Announcer::creation_status_changed() {
  if (creation_seen_.code > 0 && window_->get_voice_creation_state() <= 0)
    creation_message_went_ = true;
  keep_place(creation_pending_, &Announcer::settle_creation_status);
}

void Announcer::settle_creation_status() {
  if (!creation_pending_) return;
  const std::size_t place = *std::exchange(creation_pending_, std::nullopt);
  const CreationRows rows = creation_rows();
  const CreationRows before = std::exchange(creation_seen_, rows);
  const bool anew = std::exchange(creation_message_went_, false);
  const bool english = window_->get_english_ui();
  QStringList heard;
  if (rows.training_line != before.training_line && rows.training_line != 0) {
    heard.push_back(QString::fromStdString(
        texts::render(VoiceFormRules::training_notice(rows.training_line), english)));
  }
  if ((rows.code != before.code || rows.detail != before.detail || anew) && rows.code > 0) {
    // The message line as the form draws it: the message, then the detail after " · ".
    QStringList line{
        QString::fromStdString(texts::render(VoiceFormRules::message_notice(rows.code), english)),
        rows.detail.empty() ? QString() : window_->get_voice_creation_status_text()};
    line.removeAll(QString());
    heard.push_back(line.join(QStringLiteral(" · ")));
  }
  pending_[place] = heard.join(QLatin1Char('\n'));
}

void Announcer::queue(std::optional<QString> text) {
  if (text && text->isEmpty()) return;
  pending_.push_back(std::move(text));
  schedule();
}

void Announcer::resolve_status() {
  // Every state queued so far has its text from here on.
  awaiting_status_ = false;
  const QString status = window_->get_session_status_text();
  for (auto& item : pending_) {
    if (!item) item = status;
  }
}

void Announcer::schedule() {
  if (timer_.isActive()) return;
  auto wait = std::chrono::milliseconds(0);
  if (last_flush_) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - *last_flush_);
    wait = std::max(std::chrono::milliseconds(0), kAnnouncementSpacing - since);
  }
  timer_.start(wait);
}

void Announcer::flush() {
  // The lines the changes wrote, in the order they wrote them, each once.
  settle_lines();
  settle_drawing();
  settle_reference_status();
  settle_creation_status();
  settle_swapped_languages();
  settle_picked_language();
  resolve_status();
  QStringList lines;
  for (const auto& item : pending_) {
    if (!item->isEmpty() && !lines.contains(*item)) lines.push_back(*item);
  }
  pending_.clear();
  if (lines.isEmpty()) return;
  const QString text = lines.join(QLatin1Char('\n'));
  last_flush_ = std::chrono::steady_clock::now();
  // Hidden, renamed, then shown: the notification appears anew with its name even when the
  // name is the same as before, and a name never changes on a notification that is shown.
  const int slot = next_slot_;
  next_slot_ = (next_slot_ + 1) % kAnnouncementSlots;
  set_slot(slot, slots_->get(slot).toMap().value(QStringLiteral("text")).toString(), false);
  set_slot(slot, text, false);
  set_slot(slot, text, true);
  Q_EMIT announced(text);
}

void Announcer::set_slot(int slot, const QString& text, bool shown) {
  slots_->set(slot, slot_row(text, shown));
}

}  // namespace velsor::ui
