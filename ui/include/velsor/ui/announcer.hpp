#pragma once
// What a screen reader hears of the window without moving its focus: each change of the meeting
// session's state and of the venue's, what the connection health line says (a direction that
// reconnects, and is back; not each new second of its count), the venue's outputs back from
// reconnecting, the status, venue, sign-in, account, History and voice library notices, a key saved
// in Settings, why the update's download page did not open, the toasts, the voice reference page's
// status row, the voice creation form's training and message lines, and the translation of each
// finished caption of the meeting and of the venue. A notice line is
// heard as it stands once the change that wrote it is complete: a notice another one replaced in
// the same event-loop turn was never drawn. A notice that stood where the window did not draw it
// is heard once when the person moves to where it is drawn. Qt 6.4 carries no announcement event
// to AT-SPI, so the window holds a few objects of the notification role
// (`ScreenReaderAnnouncer`, one per row of `slots`), and a screen reader speaks a notification
// that appears. Each announcement hides the next object in turn, names it and shows it again; it
// keeps that name while the others take the next ones, because a screen reader reads the name
// only when it gets to the event, which may be a while after the appearance when the window
// changed much at once. The decisions are made here on the window's typed values (the session
// state, the notices shown, the caption rows); the QML only binds each row's `text` and `shown`.
// UI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "velsor/texts/notice.hpp"

namespace velsor::ui {

class AppWindow;

// Announcements that come closer together than this are spoken as one, so that a burst of
// captions or of states is one utterance, not a flood.
inline constexpr std::chrono::milliseconds kAnnouncementSpacing{300};
// The notifications the announcements take in turn: each keeps its name for this many
// announcements, at least this many spacings (2.4 s) after it appeared.
inline constexpr int kAnnouncementSlots = 8;

// Whether a change of the meeting session's state to `state` (a SessionState value) is
// announced: every state a person waits for or must act on; the resting state is not.
bool announces_session_state(int state);

// What a change of the venue's state to `state` (a VenueState value) announces, as the meeting's
// states are announced: its start connecting, the venue interpreting, and its stop; none for the
// others (a failure, or outputs that end on their own, are heard by the venue's notice).
texts::Notice venue_state_notice(int state);

// The rows of a caption list whose finished translation is followed for news: a row's
// translation can finish after the rows that follow it have begun (the other side talking over
// it, or the next sentence of one who talks on opening the next row while this one is still
// translated), but only a few rows back: with the two sides taking turns, each sentence the
// translation lags behind is two rows.
inline constexpr qsizetype kCaptionRowsFollowed = 8;

// The finished captions that a caption list adds to what was announced before: what the
// announcer remembers of the rows, and the translations a new row list brings. Each row's
// `translation_done` (the start of its translation that finished sentences wrote) is what
// counts: the text of a sentence still being spoken or translated is never announced.
struct CaptionProgress {
  // How many rows were seen, and the finished translations of the last of them (at most
  // kCaptionRowsFollowed, the oldest first), each announced as far as it went: rows of one
  // speaker grow as their next sentence is finished.
  qsizetype rows = 0;
  QStringList recent;
};
struct CaptionNews {
  QStringList texts;
  CaptionProgress progress;
};
// Each followed row's growth is news, wherever the row now stands, and so is each row after
// them. `dropped` is how many rows left the top of the list since `before` (a limited list that
// moved on); unknown, a list that kept its length and whose last row no longer continues moved
// on by one. A list whose rows do not continue those followed (cleared, or a new meeting)
// announces nothing of them and starts over from it.
// The list is read through `translation_at` (row index to its translation) and only the rows that
// can hold news are read: the followed rows, where they stand now, and those after them, so that
// a caption costs the same however many rows the list holds.
CaptionNews caption_news(const CaptionProgress& before, qsizetype count,
                         std::optional<qsizetype> dropped,
                         const std::function<QString(qsizetype)>& translation_at);
inline CaptionNews caption_news(const CaptionProgress& before, const QStringList& translations,
                                std::optional<qsizetype> dropped = std::nullopt) {
  return caption_news(before, translations.size(), dropped, [&translations](qsizetype i) {
    return translations[i];
  });
}

class ListModel;

class Announcer : public QObject {
  Q_OBJECT
  // kAnnouncementSlots rows {text, shown}: one notification each.
  Q_PROPERTY(velsor::ui::ListModel* slots READ slots CONSTANT)

 public:
  // Follows `window` (its parent) from now on.
  explicit Announcer(AppWindow* window);

  ListModel* slots() const { return slots_; }

  // The language swap bar's swap was pressed: the two languages it then shows are heard, as its
  // buttons name them, once the change is complete. The keyboard stays on the swap button, whose
  // name does not change, so a screen reader would otherwise hear nothing of the swap.
  Q_INVOKABLE void languages_swapped();
  // A language was picked for one side (`side` 0: the person's, 1: the other side's) of the
  // meeting; `other_code` is the other side's language before. A pick of the other side's
  // language swaps the two: the other side's new language is heard, since the keyboard comes
  // back to the button that was picked for and only its name is read.
  Q_INVOKABLE void meeting_language_picked(int side, const QString& other_code);

 Q_SIGNALS:
  // An announcement was made: its notification has appeared with `text`.
  void announced(const QString& text);

 private:
  // A line's notice and its text as the window shows them.
  using ShownNotice = const texts::Notice& (AppWindow::*)() const;
  using ShownText = QString (AppWindow::*)() const;
  // A line of the window that shows one notice at a time, heard when it shows a new one.
  struct NoticeLine {
    ShownNotice shown = nullptr;
    ShownText text = nullptr;
    // A line of notices that answer a press (a toast): the same notice shown again, taken down
    // and put up in one turn, is news. `passes` narrows that to the notices it names (the answer
    // to a press on a line that otherwise only says what changed); none given: every one.
    bool passing = false;
    std::function<bool(const texts::Notice&)> passes;
    // Which of its notices are news, as the window stands when it is settled; none given:
    // every one.
    std::function<bool(const texts::Notice&)> heard_kind;
    // The session the line tells of starts or runs, or ended in this turn: its notices are
    // heard wherever the person is, whatever `heard_kind` says. None given: no such session.
    std::function<bool()> live;
    // `live` held at a change of the line since it was last settled.
    bool live_at_change = false;
    // The notice last heard, or standing when the window was made; none before the first.
    std::optional<texts::Notice> seen;
    // A passing line was taken down since it was last settled.
    bool went = false;
    // The notice standing was not heard because the window did not draw it where the person
    // was (`heard_kind` refused it): it is heard once when a change of page or layer draws it.
    bool held = false;
    // Changed and not yet settled: its place among the pending announcements, so that it is
    // heard in the order the lines were written.
    std::optional<std::size_t> pending;
  };
  // Follows a line from now on; `changed` is its window signal.
  template <typename Signal>
  void follow_line(Signal changed, ShownNotice shown, ShownText text, bool passing = false,
                   std::function<bool(const texts::Notice&)> heard_kind = {},
                   std::function<bool(const texts::Notice&)> passes = {},
                   std::function<bool()> live = {});
  // The live pages' own notices: the meeting page's status notice and the venue page's notice.
  void follow_page_notices();
  // Marks a meeting, or a venue, that stopped running for the rest of the turn.
  void follow_session_ends();
  // The dialogs' error lines, each heard where the dialog draws it.
  void follow_dialog_errors();
  // The line changed: it is settled at the end of the turn (or by the announcement before it).
  void line_changed(std::size_t index);
  void settle_line(NoticeLine& line);
  void settle_lines();
  // The page or a layer over it changed (the page shown, the meeting page's own notice, Settings
  // and its tab, the sign-in page or dialog): a held notice the window now draws is heard, once
  // the change is complete.
  void follow_drawing();
  void drawing_changed();
  void settle_drawing();
  // The finished translation of row `row` of a caption list, in its `field`.
  static QString caption_translation(const ListModel& rows, const QString& field, qsizetype row);
  static CaptionNews caption_news_since(const ListModel& rows, const QString& field,
                                        const CaptionProgress& before,
                                        std::optional<qsizetype> dropped);
  void follow_captions();
  // The finished venue captions the rows bring since `before`, each output's on its own.
  static QStringList venue_caption_news(const ListModel& rows,
                                        std::map<int, CaptionProgress>& before);
  void follow_venue_captions();
  void follow_venue_state();
  // The venue's outputs back from reconnecting while it still runs: heard once, however many
  // outputs reconnected.
  void follow_venue_reconnecting();
  void follow_connection_health();
  // Keeps `place` in the announcements for a row that `settle` writes once the change that
  // moved it is complete; one place while one is kept.
  void keep_place(std::optional<std::size_t>& place, void (Announcer::*settle)());
  // The reference page's status row: heard as it stands once the change that wrote it is
  // complete, and again when a new press brings the same failure back.
  void reference_status_changed();
  void settle_reference_status();
  // The voice creation form's status rows: the training line and the message line, each heard
  // as it stands once the change that wrote it is complete; the line a new attempt clears (its
  // request starting) is no news, and the same outcome brought by that attempt is heard again,
  // as is a message taken down and put up again in one turn (a press refused anew).
  void follow_creation_status();
  void creation_status_changed();
  void settle_creation_status();
  // The settings' workspace field, checked at each edit: its refusal is heard as it appears
  // under the field, not again at each key while it stands; the key dialog, which checks the
  // same workspace at its submit, says its own refusal.
  void follow_workspace_field();
  void workspace_outcome_changed();
  void settle_workspace_outcome();
  // History's search: a search that finds nothing is heard as the list empties (the block that
  // says so takes its place, the keyboard staying in the search box), not again at each key
  // while nothing matches.
  void follow_history_search();
  void history_search_changed();
  void settle_history_search();
  bool history_finds_nothing() const;
  void settle_swapped_languages();
  void settle_picked_language();
  // The swap bar's two buttons as a screen reader names them ("I speak English", "They speak
  // 中文"), on the page shown.
  QStringList swap_bar_names() const;
  // A text to announce, or none for the session's status text once the change that wrote the
  // state is complete.
  void queue(std::optional<QString> text);
  // Gives each state queued so far the status text that stands now.
  void resolve_status();
  void schedule();
  void flush();
  void set_slot(int slot, const QString& text, bool shown);

  AppWindow* window_;
  QTimer timer_;
  std::vector<std::optional<QString>> pending_;
  // A state was queued and no status text was written since: the next one written is its own.
  bool awaiting_status_ = false;
  ListModel* slots_;
  int next_slot_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_flush_;
  // The status, sign-in, account, toast, History, venue and key lines: a line re-rendered in
  // the other language keeps its notice and is not announced again.
  std::vector<NoticeLine> lines_;
  // The meeting, or the venue, stopped starting or running in this turn.
  bool meeting_ended_now_ = false;
  bool venue_ended_now_ = false;
  CaptionProgress captions_;
  // The meeting's rows that left the top of its list since they were last looked at; none
  // known after the list was reset.
  std::optional<qsizetype> captions_dropped_ = 0;
  // The venue's, per output (its rows' `output`): the outputs' rows follow one another in the
  // list, so a row of an earlier output grows or follows in the middle of it.
  std::map<int, CaptionProgress> venue_captions_;
  // The venue state last seen: a state written again unchanged is no news.
  int venue_state_ = 0;
  // What the connection health line last said, line by line; its values (the seconds since a
  // loss, a recovery's attempt) are no news.
  std::vector<texts::NoticeKind> health_kinds_;
  // The reference page's status code last heard, and the place its change waits at.
  int reference_status_ = 0;
  std::optional<std::size_t> reference_pending_;
  // What the creation form's rows last said: its training line (none while a request runs, as
  // the form draws it), its message code and the detail after it.
  struct CreationRows {
    int training_line = 0;
    int code = 0;
    texts::Notice detail;
    bool operator==(const CreationRows&) const = default;
  };
  CreationRows creation_rows() const;
  CreationRows creation_seen_;
  std::optional<std::size_t> creation_pending_;
  // The message line was taken down since it was last heard.
  bool creation_message_went_ = false;
  // The workspace field's outcome last seen (voice_choice_kind), and the place its change
  // waits at.
  int workspace_outcome_ = 0;
  std::optional<std::size_t> workspace_pending_;
  // History's search found nothing when last looked at, and the place its change waits at.
  bool history_found_nothing_ = false;
  std::optional<std::size_t> history_pending_;
  // The place the notices a change of page or layer draws wait at.
  std::optional<std::size_t> drawing_pending_;
  // The place a swap's languages wait at.
  std::optional<std::size_t> swap_pending_;
  // A pick waiting for its turn to end: its side, the other side's language before, its place.
  struct PickedLanguage {
    int side = 0;
    QString other_code;
    std::size_t place = 0;
  };
  std::optional<PickedLanguage> picked_;
};

}  // namespace velsor::ui
