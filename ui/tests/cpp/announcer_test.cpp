// What the window announces to a screen reader: which session states, which notices (and not
// their re-rendering in the other language), the finished captions, and how
// one turn's changes become one announcement that reappears even when its text repeats.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "test_support.hpp"
#include "velsor/texts/notice.hpp"
#include "velsor/ui/announcer.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/list_model.hpp"

using velsor::texts::Notice;
using velsor::texts::NoticeKind;
using velsor::ui::Announcer;
using velsor::ui::AppWindow;
using velsor::ui::CaptionProgress;
namespace SessionState = velsor::ui::SessionState;

namespace {

// The announcements the window makes, in order, and waits for them.
class Heard {
 public:
  explicit Heard(Announcer& a) : a_(a) {
    QObject::connect(
        &a, &Announcer::announced, [this](const QString& text) { texts_.push_back(text); });
  }
  // Waits (bounded) for `n` announcements in all.
  bool wait_for(qsizetype n) {
    QSignalSpy spy(&a_, &Announcer::announced);
    while (texts_.size() < n) {
      if (!spy.wait(kBoundMs)) return false;
    }
    return true;
  }
  // Lets every pending announcement be made: true when none was.
  bool quiet() {
    QSignalSpy spy(&a_, &Announcer::announced);
    return !spy.wait(kQuietMs);
  }
  const QStringList& texts() const { return texts_; }

 private:
  static constexpr int kBoundMs = 5000;
  // Longer than the spacing of two announcements.
  static constexpr int kQuietMs = 3 * static_cast<int>(velsor::ui::kAnnouncementSpacing.count());
  Announcer& a_;
  QStringList texts_;
};

QString rendered(NoticeKind kind, bool english) {
  return QString::fromStdString(velsor::texts::render(Notice(kind), english));
}

}  // namespace

TEST(Announcer, AnnouncesEverySessionStateButTheRestingOne) {
  const std::vector<std::pair<int, bool>> cases{
      {SessionState::Idle, false},
      {SessionState::Connecting, true},
      {SessionState::Started, true},
      {SessionState::Partial, true},
      {SessionState::Failed, true},
      {SessionState::ConfigError, true},
      {SessionState::Stopped, true},
      {SessionState::AccessFailed, true},
  };
  for (const auto& [state, announced] : cases) {
    SCOPED_TRACE(state);
    EXPECT_EQ(velsor::ui::announces_session_state(state), announced);
  }
}

TEST(Announcer, ASessionStateIsAnnouncedWithTheStatusTextWrittenAfterIt) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  // As the controllers do: the state first, then its status text, then the failure's reason.
  w.set_session_state(SessionState::Failed);
  w.show_session_status_text(Notice(NoticeKind::connection_failed));
  w.show_status_notice(velsor::texts::reason_notice("the provider closed the session"));
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(),
            QStringList{rendered(NoticeKind::connection_failed, false) +
                        "\nthe provider closed the session"});
  // The resting state says nothing.
  w.set_session_state(SessionState::Idle);
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts().size(), 1);
}

// A change already waiting in the queue when the session starts (a device list arriving, which
// writes the status line) comes after the state's own change is complete: the state is heard
// with its own status text, not with the next change's.
TEST(Announcer, AStateIsHeardWithItsOwnTextNotWithTheNextQueuedChanges) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  QMetaObject::invokeMethod(
      &w,
      [&w] {
        w.set_session_state(SessionState::Started);
        w.show_session_status_text(Notice(NoticeKind::session_started));
      },
      Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      &w,
      [&w] { w.show_session_status_text(Notice(NoticeKind::connecting_source)); },
      Qt::QueuedConnection);
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), QStringList{rendered(NoticeKind::session_started, false)});
}

TEST(Announcer, TheSameTextReappearsAndALanguageChangeIsNoNews) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  w.show_session_status_text(Notice(NoticeKind::stopped_status));
  w.set_session_state(SessionState::Stopped);
  ASSERT_TRUE(heard.wait_for(1));
  // The notices re-rendered in English are the same notices.
  w.show_toast_text(Notice(NoticeKind::copied));
  ASSERT_TRUE(heard.wait_for(2));
  w.set_english_ui(true);
  EXPECT_TRUE(heard.quiet());
  // The same toast once more after it ended is news.
  w.setProperty("toast_text", QString());  // as the bubble ends it
  w.show_toast_text(Notice(NoticeKind::copied));
  // A state left and entered again is announced again, with the same text.
  w.set_session_state(SessionState::Idle);
  w.set_session_state(SessionState::Stopped);
  ASSERT_TRUE(heard.wait_for(3));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(),
            (QStringList{rendered(NoticeKind::stopped_status, false),
                         rendered(NoticeKind::copied, false),
                         rendered(NoticeKind::copied, true) + "\n" +
                             rendered(NoticeKind::stopped_status, true)}));
}

// Changes that come within the spacing of the last announcement wait for it and are spoken
// together, each state with its own status text.
TEST(Announcer, AHeldBackAnnouncementKeepsEveryStateItPassed) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  w.show_toast_text(Notice(NoticeKind::copied));
  ASSERT_TRUE(heard.wait_for(1));
  w.set_session_state(SessionState::Connecting);
  w.show_session_status_text(Notice(NoticeKind::connecting));
  QCoreApplication::processEvents();  // the end of the turn that wrote the state
  w.set_session_state(SessionState::Started);
  w.show_session_status_text(Notice(NoticeKind::session_started));
  ASSERT_TRUE(heard.wait_for(2));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts().back(),
            rendered(NoticeKind::connecting, false) + "\n" +
                rendered(NoticeKind::session_started, false));
}

TEST(Announcer, SignInAndAccountNoticesAreAnnouncedAndTheirClearingIsNot) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  w.show_sign_in_dialog_message(Notice(NoticeKind::code_sent, {"138****8000", 5}));
  const QString sent = w.get_sign_in_dialog_message();
  ASSERT_TRUE(heard.wait_for(1));
  w.show_sign_in_dialog_message(Notice());
  w.show_account_notice(Notice(NoticeKind::signed_in_notice));
  ASSERT_TRUE(heard.wait_for(2));
  w.show_account_notice(Notice());
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), (QStringList{sent, rendered(NoticeKind::signed_in_notice, false)}));
}

// An account failure is heard where the window draws it: the venue page's line never says the
// account, nor does the History page, so there only the Account tab or the sign-in layer makes it
// heard; the meeting page draws it while its line has no notice of its own, and a confirmation
// is heard anywhere.
TEST(Announcer, AnAccountFailureIsHeardOnlyWhereItIsDrawn) {
  namespace WindowPage = velsor::ui::WindowPage;
  namespace SettingsTab = velsor::ui::SettingsTab;
  struct Case {
    const char* name;
    int page;
    bool settings_on_account_tab;
    bool sign_in_dialog;
    NoticeKind kind;
    bool failure;
    bool heard;
    // The meeting page's line says a notice of its own in the failure's place.
    bool page_notice = false;
  };
  const Case cases[] = {
      {"venue page alone",
       WindowPage::Venue,
       false,
       false,
       NoticeKind::service_unreachable,
       true,
       false},
      {"Account tab over the venue",
       WindowPage::Venue,
       true,
       false,
       NoticeKind::service_unreachable,
       true,
       true},
      {"sign-in dialog over the venue",
       WindowPage::Venue,
       false,
       true,
       NoticeKind::service_unreachable,
       true,
       true},
      {"a confirmation on the venue page",
       WindowPage::Venue,
       false,
       false,
       NoticeKind::signed_in_notice,
       false,
       true},
      {"meeting page",
       WindowPage::Meeting,
       false,
       false,
       NoticeKind::service_unreachable,
       true,
       true},
      {"History page",
       WindowPage::History,
       false,
       false,
       NoticeKind::service_unreachable,
       true,
       false},
      {"meeting page under its own notice",
       WindowPage::Meeting,
       false,
       false,
       NoticeKind::service_unreachable,
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow w;
    w.set_signed_in(true);
    w.set_current_page(c.page);
    w.set_settings_tab(c.settings_on_account_tab ? SettingsTab::Account : SettingsTab::Translation);
    w.set_settings_visible(c.settings_on_account_tab);
    w.set_sign_in_dialog_visible(c.sign_in_dialog);
    if (c.page_notice) w.show_status_notice(Notice(NoticeKind::copied));
    Announcer a(&w);
    Heard heard(a);
    w.set_account_notice_failure(c.failure);
    w.show_account_notice(Notice(c.kind));
    if (c.heard) {
      EXPECT_TRUE(heard.wait_for(1));
    }
    EXPECT_TRUE(heard.quiet());
    EXPECT_EQ(heard.texts(), c.heard ? QStringList{rendered(c.kind, false)} : QStringList{});
  }
}

// An account failure that stood unheard over the venue page is heard once the person goes where
// the window draws it (the meeting page, the Account tab, the sign-in dialog), and not again as
// they go back and forth; a page that does not draw it says nothing, and one taken down meanwhile
// is no news anywhere.
TEST(Announcer, AnAccountFailureUnheardOverTheVenueIsHeardOnceWhereItIsThenDrawn) {
  namespace WindowPage = velsor::ui::WindowPage;
  namespace SettingsTab = velsor::ui::SettingsTab;
  struct Case {
    const char* name;
    std::function<void(AppWindow&)> move;
    bool heard;
    // The meeting page's own notice stands from the start, over where the failure would be.
    bool page_notice = false;
  };
  const Case cases[] = {
      {"to the meeting page", [](AppWindow& w) { w.set_current_page(WindowPage::Meeting); }, true},
      {"the Account tab over the venue",
       [](AppWindow& w) {
         w.set_settings_tab(SettingsTab::Account);
         w.set_settings_visible(true);
       },
       true},
      {"the sign-in dialog over the venue",
       [](AppWindow& w) { w.set_sign_in_dialog_visible(true); },
       true},
      {"to the History page", [](AppWindow& w) { w.set_current_page(WindowPage::History); }, false},
      {"to the meeting page, whose own notice then goes",
       [](AppWindow& w) {
         w.set_current_page(WindowPage::Meeting);
         QCoreApplication::processEvents();
         w.show_status_notice(Notice());
       },
       true,
       true},
      {"taken down, then to the meeting page",
       [](AppWindow& w) {
         w.show_account_notice(Notice());
         w.set_current_page(WindowPage::Meeting);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow w;
    w.set_signed_in(true);
    w.set_current_page(WindowPage::Venue);
    if (c.page_notice) w.show_status_notice(Notice(NoticeKind::copied));
    Announcer a(&w);
    Heard heard(a);
    w.set_account_notice_failure(true);
    w.show_account_notice(Notice(NoticeKind::service_unreachable));
    EXPECT_TRUE(heard.quiet());
    c.move(w);
    if (c.heard) {
      EXPECT_TRUE(heard.wait_for(1));
    }
    EXPECT_TRUE(heard.quiet());
    // Back over the venue page, and where it is drawn again: heard once already.
    w.set_current_page(WindowPage::Venue);
    w.set_settings_visible(false);
    w.set_sign_in_dialog_visible(false);
    QCoreApplication::processEvents();
    c.move(w);
    EXPECT_TRUE(heard.quiet());
    EXPECT_EQ(
        heard.texts(),
        c.heard ? QStringList{rendered(NoticeKind::service_unreachable, false)} : QStringList{});
  }
}

namespace {

// What the reader heard of a notice just put up where it may not be drawn: `text` at once, or
// nothing; then, once the person has opened `drawn`, gone to `away` and come back, `text` once.
void expect_heard_once_where_drawn(Heard& heard, AppWindow& w, const QString& text,
                                   bool heard_at_once, int drawn, int away) {
  if (heard_at_once) {
    EXPECT_TRUE(heard.wait_for(1));
  }
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), heard_at_once ? QStringList{text} : QStringList{});
  for (int page : {drawn, away, drawn}) {
    w.set_current_page(page);
    QCoreApplication::processEvents();
  }
  if (!heard_at_once) {
    EXPECT_TRUE(heard.wait_for(1));
  }
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), QStringList{text});
}

}  // namespace

// The meeting page's status notice and the venue page's notice are heard where their page draws
// them, and wherever the person is while their session starts or runs, or in the turn it ends;
// one put up on another page while nothing runs (the audio server gone behind the History page)
// is heard once the person opens the page that draws it, and not again as they go back and forth.
TEST(Announcer, APageNoticeIsHeardWhereItIsDrawnOrWhileItsSessionRuns) {
  namespace WindowPage = velsor::ui::WindowPage;
  // Runs: in the notice's turn. Ends: the session stops in the notice's turn, before the
  // notice, as a failed run writes its reason after it ended. EndedBefore: in an earlier turn.
  enum class Moment { Runs, Ends, EndedBefore };
  struct Case {
    const char* name;
    bool venue_line;
    int page;
    // The session whose flag `session` sets (none: nothing runs) and where it stands as the
    // notice is put up.
    void (AppWindow::*session)(bool);
    Moment moment;
    bool heard_at_once;
  };
  const auto meeting = &AppWindow::set_translating;
  const auto starting = &AppWindow::set_start_pending;
  const auto venue = &AppWindow::set_venue_running;
  const Case cases[] = {
      {"status on the meeting page", false, WindowPage::Meeting, nullptr, Moment::Runs, true},
      {"status over the venue page", false, WindowPage::Venue, nullptr, Moment::Runs, false},
      {"status over History", false, WindowPage::History, nullptr, Moment::Runs, false},
      {"status over History, the meeting running",
       false,
       WindowPage::History,
       meeting,
       Moment::Runs,
       true},
      {"status over History, the meeting starting",
       false,
       WindowPage::History,
       starting,
       Moment::Runs,
       true},
      {"status over History as the meeting ends",
       false,
       WindowPage::History,
       meeting,
       Moment::Ends,
       true},
      {"status over History after the meeting ended",
       false,
       WindowPage::History,
       meeting,
       Moment::EndedBefore,
       false},
      {"status over the venue page, the venue running",
       false,
       WindowPage::Venue,
       venue,
       Moment::Runs,
       false},
      {"venue notice on the venue page", true, WindowPage::Venue, nullptr, Moment::Runs, true},
      {"venue notice over the meeting page",
       true,
       WindowPage::Meeting,
       nullptr,
       Moment::Runs,
       false},
      {"venue notice over History", true, WindowPage::History, nullptr, Moment::Runs, false},
      {"venue notice over History, the venue running",
       true,
       WindowPage::History,
       venue,
       Moment::Runs,
       true},
      {"venue notice over History as the venue ends",
       true,
       WindowPage::History,
       venue,
       Moment::Ends,
       true},
      {"venue notice over History after the venue ended",
       true,
       WindowPage::History,
       venue,
       Moment::EndedBefore,
       false},
      {"venue notice over History, the meeting running",
       true,
       WindowPage::History,
       meeting,
       Moment::Runs,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow w;
    w.set_current_page(c.page);
    Announcer a(&w);
    Heard heard(a);
    const Notice notice = c.venue_line
                              ? Notice(NoticeKind::venue_outputs_impaired, {"2"})
                              : Notice(NoticeKind::virtual_mic_unavailable, {"VelsorVirtualMic"});
    if (c.session) {
      (w.*c.session)(true);
      if (c.moment != Moment::Runs) {
        QCoreApplication::processEvents();
        (w.*c.session)(false);
      }
      if (c.moment == Moment::EndedBefore) QCoreApplication::processEvents();
    }
    QString text;
    if (c.venue_line) {
      w.show_venue_record_text(notice);
      text = w.get_venue_record_text();
    } else {
      w.show_status_notice(notice);
      text = w.get_status_notice();
    }
    // To the page that draws it, away and back: heard there if it was not before, and once.
    expect_heard_once_where_drawn(heard,
                                  w,
                                  text,
                                  c.heard_at_once,
                                  c.venue_line ? WindowPage::Venue : WindowPage::Meeting,
                                  WindowPage::History);
  }
}

// A key the key dialog refuses is heard, and heard again when it is refused after an edit took
// the refusal down; the taking down is not heard.
TEST(Announcer, AKeyDialogRefusalIsHeardAtEachRefusal) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  const QString incomplete = rendered(NoticeKind::key_incomplete, false);
  for (int refusal = 1; refusal <= 2; ++refusal) {
    SCOPED_TRACE(refusal);
    w.show_api_key_dialog_error(Notice(NoticeKind::key_incomplete));
    ASSERT_TRUE(heard.wait_for(refusal));
    w.show_api_key_dialog_error(Notice());
    EXPECT_TRUE(heard.quiet());
  }
  EXPECT_EQ(heard.texts(), (QStringList{incomplete, incomplete}));
}

// Why the update's download page did not open is heard where it is drawn, in the update dialog,
// and again at a later failure once a press that opened the page took it down.
TEST(Announcer, AnUpdateDownloadThatFailsIsHeard) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  const QString invalid = rendered(NoticeKind::update_address_invalid, false);
  for (int failure = 1; failure <= 2; ++failure) {
    SCOPED_TRACE(failure);
    w.show_update_error_text(Notice(NoticeKind::update_address_invalid));
    ASSERT_TRUE(heard.wait_for(failure));
    w.show_update_error_text(Notice());
    EXPECT_TRUE(heard.quiet());
  }
  EXPECT_EQ(heard.texts(), (QStringList{invalid, invalid}));
}

// History's passing notices speak as the toasts do: the export written, the record deleted.
TEST(Announcer, HistoryNoticesAreAnnouncedAndTheirClearingIsNot) {
  AppWindow w;
  w.set_current_page(velsor::ui::WindowPage::History);
  Announcer a(&w);
  Heard heard(a);
  w.show_history_notice(Notice(NoticeKind::exported_to, {"/home/a/Downloads/Velsor-1.srt"}));
  const QString exported = w.get_history_notice();
  ASSERT_TRUE(heard.wait_for(1));
  w.show_history_notice(Notice());
  EXPECT_TRUE(heard.quiet());
  w.show_history_notice(Notice(NoticeKind::record_deleted));
  ASSERT_TRUE(heard.wait_for(2));
  EXPECT_EQ(heard.texts(), (QStringList{exported, rendered(NoticeKind::record_deleted, false)}));
  EXPECT_TRUE(exported.contains(QStringLiteral("Velsor-1.srt")));
}

// History's notice is heard where it is drawn: on the History page, and a session save that
// failed also on the meeting or venue page, whose line under the start button draws it. One put
// up over another page (a look at the sessions folder finds the open record's file gone, a
// session's begin that could not be saved) is heard once the person opens History, and not
// again as they go back and forth.
TEST(Announcer, AHistoryNoticeIsHeardWhereItIsDrawn) {
  namespace WindowPage = velsor::ui::WindowPage;
  struct Case {
    const char* name;
    int page;
    Notice notice;
    // The live pages' line shows the same notice.
    bool on_the_live_line;
    bool heard_at_once;
  };
  const Notice gone(NoticeKind::record_file_gone);
  const Notice unreadable(NoticeKind::sessions_unreadable, {std::size_t{2}, "/home/a/sessions"});
  const Notice save_failed(NoticeKind::session_save_failed, {"disk full"});
  const Notice venue_save_failed(NoticeKind::venue_record_save_failed, {"disk full"});
  const Case cases[] = {
      {"a record's file gone, on History", WindowPage::History, gone, false, true},
      {"a record's file gone, over the meeting page", WindowPage::Meeting, gone, false, false},
      {"sessions not listed, over the venue page", WindowPage::Venue, unreadable, false, false},
      {"a save failed, on the meeting page's line", WindowPage::Meeting, save_failed, true, true},
      {"a venue save failed, on the venue page's line",
       WindowPage::Venue,
       venue_save_failed,
       true,
       true},
      {"a save failed, drawn on History only, over the meeting page",
       WindowPage::Meeting,
       save_failed,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow w;
    w.set_current_page(c.page);
    Announcer a(&w);
    Heard heard(a);
    w.show_history_notice(c.notice);
    if (c.on_the_live_line) w.show_session_save_notice(c.notice);
    expect_heard_once_where_drawn(
        heard, w, w.get_history_notice(), c.heard_at_once, WindowPage::History, c.page);
  }
}

// A second press that brings back the toast or history notice still standing is heard again;
// a status notice written again unchanged is not (a retry loop would repeat it every turn).
TEST(Announcer, APassingNoticeShownAgainIsHeardAgain) {
  AppWindow w;
  w.set_current_page(velsor::ui::WindowPage::History);
  Announcer a(&w);
  Heard heard(a);
  const Notice exported(NoticeKind::exported_to, {"/home/a/Downloads/Velsor-1.srt"});
  w.show_history_notice(exported);
  ASSERT_TRUE(heard.wait_for(1));
  w.show_history_notice(exported);
  ASSERT_TRUE(heard.wait_for(2));
  w.show_toast_text(Notice(NoticeKind::copied));
  ASSERT_TRUE(heard.wait_for(3));
  w.show_toast_text(Notice(NoticeKind::copied));
  ASSERT_TRUE(heard.wait_for(4));
  // The status notice is drawn on the meeting page.
  w.set_current_page(velsor::ui::WindowPage::Meeting);
  w.show_status_notice(Notice(NoticeKind::record_deleted));
  ASSERT_TRUE(heard.wait_for(5));
  w.show_status_notice(Notice(NoticeKind::record_deleted));
  EXPECT_TRUE(heard.quiet());
  const QString copied = rendered(NoticeKind::copied, false);
  EXPECT_EQ(heard.texts(),
            (QStringList{w.get_history_notice(),
                         w.get_history_notice(),
                         copied,
                         copied,
                         rendered(NoticeKind::record_deleted, false)}));
}

// The reference page's failures are drawn under its buttons, where the keyboard stays: the
// reader hears each as the page words it, once; clearing the row is no news, and the same
// failure brought back by the next press is heard again.
TEST(Announcer, TheReferencePageStatusIsHeardOnceAsItIsDrawn) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  const QString lost = QStringLiteral("Audio was lost or the device changed. Record again");
  w.set_reference_status_code(10);
  ASSERT_TRUE(heard.wait_for(1));
  w.set_english_ui(false);
  w.set_english_ui(true);
  EXPECT_TRUE(heard.quiet());
  w.set_reference_status_code(0);  // the next press's job starts
  EXPECT_TRUE(heard.quiet());
  w.set_reference_status_code(10);
  ASSERT_TRUE(heard.wait_for(2));
  // Written and replaced in one turn: only what stands is heard.
  w.set_reference_status_code(0);
  w.set_reference_status_code(13);
  w.set_reference_status_code(12);
  ASSERT_TRUE(heard.wait_for(3));
  w.set_reference_status_code(0);
  w.set_reference_status_code(12);
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(),
            (QStringList{
                lost,
                lost,
                QStringLiteral("Preview was interrupted. Check the output device and try again")}));
}

// Each code is heard in the words the page draws for it, in the window's language; a code the
// page has no message for is not heard.
TEST(Announcer, EachReferenceStatusIsHeardInThePagesWords) {
  struct Case {
    int code;
    bool english;
    const char* heard;
  };
  const Case cases[] = {
      {1, true, "Unable to read this audio file"},
      {4, true, "Choose a mono, 16-bit PCM WAV file"},
      {9, false, "无法打开所选麦克风，请检查音频设置"},
      {11, true, "Unable to open the selected physical speaker for preview"},
      {12, false, "试听已中断，请检查输出设备后重试"},
      {14, true, "The encoded Qwen audio Data URI must be smaller than 10 MB"},
      {15, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    AppWindow w;
    w.set_english_ui(c.english);
    Announcer a(&w);
    Heard heard(a);
    w.set_reference_status_code(c.code);
    if (*c.heard == '\0') {
      EXPECT_TRUE(heard.quiet());
      continue;
    }
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_EQ(heard.texts(), QStringList{QString::fromUtf8(c.heard)});
  }
}

// What became of a voice creation is drawn on the form's status rows above its create button,
// where the keyboard stays: the reader hears the rows as the form draws them, once; a new
// attempt clearing them is no news, and the same outcome that attempt brings is heard again.
TEST(Announcer, TheVoiceCreationOutcomeIsHeardOnceAsTheFormDrawsIt) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  const auto attempt = [&w] {  // a press of create: the request starts, the rows are cleared
    w.set_voice_creation_busy(true);
    w.set_voice_creation_state(0);
    w.show_voice_creation_status_text(Notice());
  };
  const auto refused = [&w] {
    w.set_voice_creation_busy(false);
    w.set_voice_creation_state(10);
    w.show_voice_creation_status_text(Notice(NoticeKind::voice_enrollment_request_failed));
  };
  const QString failed = QStringLiteral(
      "Service request failed. Check account permissions and settings. · The request to the "
      "voice service did not complete; check your connection");
  attempt();
  EXPECT_TRUE(heard.quiet());
  refused();
  ASSERT_TRUE(heard.wait_for(1));
  w.set_english_ui(false);
  w.set_english_ui(true);
  EXPECT_TRUE(heard.quiet());
  attempt();
  EXPECT_TRUE(heard.quiet());
  refused();
  ASSERT_TRUE(heard.wait_for(2));
  // The next attempt makes the voice: the training line says so, the message line is gone.
  attempt();
  w.set_voice_training_state(2);
  EXPECT_TRUE(heard.quiet());  // drawn only once the request is over
  w.set_voice_creation_busy(false);
  ASSERT_TRUE(heard.wait_for(3));
  // Another voice made from the same form: the line the request took down is heard again.
  attempt();
  EXPECT_TRUE(heard.quiet());
  w.set_voice_creation_busy(false);
  ASSERT_TRUE(heard.wait_for(4));
  // The form's refresh at each edit writes its rows anew in one turn: no news.
  w.set_voice_training_state(0);
  w.set_voice_training_state(2);
  EXPECT_TRUE(heard.quiet());
  const QString ready = rendered(NoticeKind::voice_form_voice_ready, true);
  EXPECT_EQ(heard.texts(), (QStringList{failed, failed, ready, ready}));
}

// Each row is heard in the form's words, in the window's language: a message without a detail
// alone, a training line and a message standing together one after the other.
TEST(Announcer, EachCreationRowIsHeardInTheFormsWords) {
  struct Case {
    int code;
    int training;
    bool english;
    const char* heard;
  };
  const Case cases[] = {
      {13, 0, true, "Enter a display name of up to 80 characters without control characters"},
      {9, 0, false, "创建结果未知，不会自动重试。豆包可查询槽位；千问请在服务控制台核对账号记录。"},
      {0, 3, true, "Voice is training. You can close this page and query its status later."},
      {0, 4, false, "音色训练失败；请检查参考音频"},
      {0, 5, true, "No voice has been created in this slot"},
      {12,
       2,
       true,
       "Voice ready and saved. Select it in your voice library.\nAccount settings changed. The "
       "creation record was kept; check the voice in the original account."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heard);
    AppWindow w;
    w.set_english_ui(c.english);
    Announcer a(&w);
    Heard heard(a);
    w.set_voice_training_state(c.training);
    w.set_voice_creation_state(c.code);
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_EQ(heard.texts(), QStringList{QString::fromUtf8(c.heard)});
  }
}

TEST(Announcer, FinishedCaptionsAreAnnouncedOnceEach) {
  AppWindow w;
  auto row = [](const char* translation, bool mine, const char* done = nullptr) {
    return QVariantMap{{"original", "o"},
                       {"translation", translation},
                       {"translation_done", done ? done : translation},
                       {"mine", mine}};
  };
  auto* rows = w.caption_rows_model();
  // The captions the window held before are not news.
  rows->replace({row("你好。", true)});
  Announcer a(&w);
  Heard heard(a);
  // A sentence still being translated is not news; once finished it is.
  rows->replace({row("你好。", true), row("大家早", false, "")});
  EXPECT_TRUE(heard.quiet());
  rows->replace({row("你好。", true), row("大家早上好。", false)});
  ASSERT_TRUE(heard.wait_for(1));
  // The same speaker's next sentence grows the row: only the sentence is news; the other
  // side's first sentence in the same turn is spoken with it.
  rows->replace({row("你好。", true), row("大家早上好。我们开始吧。", false), row("谢谢。", true)});
  ASSERT_TRUE(heard.wait_for(2));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), (QStringList{"大家早上好。", "我们开始吧。\n谢谢。"}));
}

// A row's translation often finishes after the next row has begun: the two sides talk over each
// other, or one person talks on past a full row while the translation is a sentence behind. It
// is heard once when it finishes, wherever the row stands, also in a full window that moved on.
TEST(Announcer, ATranslationThatFinishesBehindTheLastRowIsHeard) {
  using Rows = std::vector<std::pair<const char*, const char*>>;  // translation, its done part
  auto list = [](qsizetype first, const Rows& rows) {
    // Rows numbered from `first` (the window's first row), each with an original of its own.
    QVariantList out;
    for (const auto& [translation, done] : rows) {
      out.push_back(QVariantMap{{"original", QStringLiteral("row %1").arg(first)},
                                {"translation", translation},
                                {"translation_done", done},
                                {"mine", first % 2 == 0}});
      ++first;
    }
    return out;
  };
  // The full window the program shows: the 200 newest rows, all finished but the last two.
  auto full = [&list](qsizetype first, const Rows& tail) {
    Rows rows;
    for (qsizetype i = 0; i + static_cast<qsizetype>(tail.size()) < 200; ++i)
      rows.emplace_back("done.", "done.");
    rows.insert(rows.end(), tail.begin(), tail.end());
    return list(first, rows);
  };
  struct Step {
    QVariantList rows;
    QStringList heard;
  };
  struct Case {
    const char* name;
    QVariantList start;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"the two sides at once",
       list(0, {{"你好。", "你好。"}}),
       {{list(0, {{"你好。", "你好。"}, {"Good", ""}, {"早", ""}}), {}},
        {list(0, {{"你好。", "你好。"}, {"Good morning.", "Good morning."}, {"早", ""}}),
         {"Good morning."}},
        {list(0,
              {{"你好。", "你好。"}, {"Good morning.", "Good morning."}, {"早上好。", "早上好。"}}),
         {"早上好。"}}}},
      {"a row grows behind the next",
       list(0, {{"一。", "一。"}, {"二", ""}}),
       {{list(0, {{"一。", "一。"}, {"二。三", "二。"}, {"四", ""}}), {"二。"}},
        {list(0, {{"一。", "一。"}, {"二。三。", "二。三。"}, {"四", ""}}), {"三。"}}}},
      {"a full window moves on as the row behind finishes",
       full(0, {{"A", ""}}),
       {{full(1, {{"A", ""}, {"B", ""}}), {}},
        {full(2, {{"A.", "A."}, {"B", ""}, {"C", ""}}), {"A."}},
        {full(2, {{"A.", "A."}, {"B.", "B."}, {"C.", "C."}}), {"B.\nC."}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow w;
    auto* rows = w.caption_rows_model();
    rows->replace(c.start);
    Announcer a(&w);
    Heard heard(a);
    qsizetype expected = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(expected);
      rows->replace(step.rows);
      expected += step.heard.size();
      if (!step.heard.isEmpty()) {
        ASSERT_TRUE(heard.wait_for(expected));
      }
      EXPECT_TRUE(heard.quiet());
      EXPECT_EQ(heard.texts().mid(expected - step.heard.size()), step.heard);
    }
  }
}

// The venue is heard as the meeting is: its start connecting, the venue interpreting, each
// finished caption once, its notice (not its clearing) and its stop; the state written again
// unchanged, as every status tick writes it, is no news.
// A direction that loses its connection is heard as it starts to reconnect, not at each new second
// of its count, and again once it is back; the line going, or its words in the other language,
// are no news. With both directions on the line, only the line that says something new is
// heard: the other direction's line, heard already, is not said again with it.
TEST(Announcer, AReconnectingDirectionIsHeardOnceAndAgainWhenItIsBack) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  const auto lines = [](std::vector<Notice> notices) {
    return velsor::texts::notice_lines(std::move(notices));
  };
  const auto speak_lost = [](int seconds) {
    return Notice(NoticeKind::speak_reconnecting, {seconds});
  };
  const auto listen_lost = [](int seconds) {
    return Notice(NoticeKind::listen_reconnecting, {seconds});
  };
  const auto line = [](const Notice& notice) {
    return QString::fromStdString(velsor::texts::render(notice, true));
  };
  const Notice speak_back(NoticeKind::speak_recovered);
  const Notice listen_back(NoticeKind::listen_recovered);
  w.show_connection_health_text(lines({speak_lost(0)}));
  ASSERT_TRUE(heard.wait_for(1));
  w.show_connection_health_text(lines({speak_lost(1)}));
  w.set_english_ui(false);
  w.set_english_ui(true);
  w.show_connection_health_text(lines({speak_lost(2)}));
  EXPECT_TRUE(heard.quiet());
  // The other direction loses its connection too: its line is what is new.
  w.show_connection_health_text(lines({speak_lost(3), listen_lost(0)}));
  ASSERT_TRUE(heard.wait_for(2));
  // One direction is back while the other still reconnects, then the other is back too.
  w.show_connection_health_text(lines({speak_back, listen_lost(1)}));
  ASSERT_TRUE(heard.wait_for(3));
  w.show_connection_health_text(lines({speak_back, listen_back}));
  ASSERT_TRUE(heard.wait_for(4));
  // The first line back goes before the other: what stays was heard.
  w.show_connection_health_text(lines({listen_back}));
  w.show_connection_health_text(Notice());
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(),
            (QStringList{
                line(speak_lost(0)), line(listen_lost(0)), line(speak_back), line(listen_back)}));
}

// Both directions losing their connection in one turn are heard at once, both lines together.
TEST(Announcer, BothDirectionsLostInOneTurnAreHeardTogether) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  w.show_connection_health_text(velsor::texts::notice_lines(
      {Notice(NoticeKind::speak_reconnecting, {0}), Notice(NoticeKind::listen_reconnecting, {0})}));
  const QString both = w.get_connection_health_text();
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), (QStringList{both}));
}

// The status line shows one notice at a time: one that another replaced before the turn ended
// was never drawn and is not heard, and the line put back within a turn to the notice heard
// before (a follower's words, or their clearing, with the lost device named in front again at
// once) is no news.
TEST(Announcer, ANoticeLineIsHeardAsItStandsOnceTheTurnEnds) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  const Notice follower(NoticeKind::output_unavailable, {"Speakers"});
  const Notice lost(NoticeKind::virtual_mic_unavailable, {"VelsorVirtualMic"});
  w.show_status_notice(follower);
  w.show_status_notice(lost);
  const QString lost_text = w.get_status_notice();
  ASSERT_TRUE(heard.wait_for(1));
  w.show_status_notice(follower);
  w.show_status_notice(lost);
  QCoreApplication::processEvents();
  w.show_status_notice(Notice());
  w.show_status_notice(lost);
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), QStringList{lost_text});
}

// A notice put up again in one turn (taken down and put back) is heard again only when it
// answers a press: the device lists' failure for a refresh asked for, the keyring still locked
// for its Try again, a page the browser did not open for its button, a language choice that
// could not be saved, on whichever line says it. Any other notice shown the same way says nothing
// new, as one that was never taken down.
TEST(Announcer, OnlyANoticeThatAnswersAPressIsHeardAgainWhenPutUpAgain) {
  using Show = void (*)(AppWindow&, const Notice&);
  const Show status = [](AppWindow& w, const Notice& n) { w.show_status_notice(n); };
  const Show account = [](AppWindow& w, const Notice& n) { w.show_account_notice(n); };
  const Show sign_in = [](AppWindow& w, const Notice& n) { w.show_sign_in_dialog_message(n); };
  struct Case {
    const char* name;
    Show show;
    Notice notice;
    bool heard_again;
  };
  const std::vector<Case> cases{
      {"the lists' failure",
       status,
       Notice(NoticeKind::catalog_refresh_failed,
              {Notice(NoticeKind::driver_identities_unreadable)}),
       true},
      {"the keyring still locked, on the status line",
       status,
       Notice(NoticeKind::keys_locked),
       true},
      {"the keyring still locked, on the sign-in page",
       account,
       Notice(NoticeKind::keys_locked),
       true},
      {"the keyring still locked, in the sign-in message",
       sign_in,
       Notice(NoticeKind::keys_locked),
       true},
      {"the recharge page the browser did not open, for Top up",
       account,
       Notice(NoticeKind::copy_or_retry_link, {"xdg-open: not found"}),
       true},
      {"the usage page the browser did not open",
       account,
       Notice(NoticeKind::browser_open_failed, {"https://api.velsor.app/account/usage"}),
       true},
      {"the language choice refused again", status, Notice(NoticeKind::language_save_failed), true},
      {"a lost device",
       status,
       Notice(NoticeKind::virtual_mic_unavailable, {"VelsorVirtualMic"}),
       false},
      {"the settings changed", status, Notice(NoticeKind::audio_settings_changed), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow w;
    w.set_english_ui(true);
    Announcer a(&w);
    Heard heard(a);
    c.show(w, c.notice);
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_TRUE(heard.quiet());
    c.show(w, {});
    c.show(w, c.notice);
    if (c.heard_again) {
      ASSERT_TRUE(heard.wait_for(2));
    }
    EXPECT_TRUE(heard.quiet());
    c.show(w, c.notice);
    EXPECT_TRUE(heard.quiet());
    const QString text = QString::fromStdString(velsor::texts::render(c.notice, true));
    const QStringList expected = c.heard_again ? QStringList{text, text} : QStringList{text};
    EXPECT_EQ(heard.texts(), expected);
  }
}

// The note that the browser did not open the invite link is heard each time a press puts it up,
// in the window's language, and its going says nothing.
TEST(Announcer, TheInviteLinkNotOpenedIsHeardAtEachFailedPress) {
  for (const bool english : {true, false}) {
    SCOPED_TRACE(english);
    AppWindow w;
    w.set_english_ui(english);
    Announcer a(&w);
    Heard heard(a);
    w.set_community_open_failed(true);
    ASSERT_TRUE(heard.wait_for(1));
    // The next press takes it down and the browser fails again.
    w.set_community_open_failed(false);
    w.set_community_open_failed(true);
    ASSERT_TRUE(heard.wait_for(2));
    // A press the browser answers.
    w.set_community_open_failed(false);
    EXPECT_TRUE(heard.quiet());
    const QString text = rendered(NoticeKind::invite_link_not_opened, english);
    EXPECT_EQ(heard.texts(), (QStringList{text, text}));
  }
}

// A key saved in Settings is heard by what the key card then says of it, at each save, the same
// words again included; the card's words for a service chosen, or in the other language, are not.
TEST(Announcer, AKeySavedInSettingsIsHeardAtEachSave) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  struct Step {
    const char* name;
    NoticeKind shown;
    bool heard;
  };
  const std::vector<Step> steps{
      {"a service with a key chosen", NoticeKind::key_configured, false},
      {"saved", NoticeKind::key_saved_to_file, true},
      {"saved again", NoticeKind::key_saved_to_file, true},
      {"kept for this run only", NoticeKind::key_for_this_run_only, true},
      {"a service without a key chosen", NoticeKind::key_missing, false},
      {"saved once more", NoticeKind::key_saved_to_file, true},
  };
  QStringList expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    w.show_api_key_status_text(Notice(step.shown));
    if (step.heard) {
      expected.push_back(rendered(step.shown, true));
      ASSERT_TRUE(heard.wait_for(expected.size()));
    }
    EXPECT_TRUE(heard.quiet());
  }
  w.set_english_ui(false);
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), expected);
}

// A key saved from the venue page is heard by the venue's own line at each save, the same
// outcome again included.
TEST(Announcer, AKeySavedFromTheVenueIsHeardAtEachSave) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  QStringList expected;
  for (const NoticeKind outcome : {NoticeKind::key_saved,
                                   NoticeKind::key_saved,
                                   NoticeKind::venue_key_this_run_only,
                                   NoticeKind::venue_key_not_saved}) {
    w.show_venue_key_save_text(Notice(outcome));
    expected.push_back(rendered(outcome, true));
    ASSERT_TRUE(heard.wait_for(expected.size()));
    EXPECT_TRUE(heard.quiet());
  }
  EXPECT_EQ(heard.texts(), expected);
}

// The venue's outputs back from reconnecting are heard once, by the venue interpreting again,
// whether they came back together or one after the other; the flag written again unchanged, as
// every status tick writes it, is no news, and a venue stopped while its outputs reconnect is
// heard stopped.
TEST(Announcer, TheVenueBackFromReconnectingIsHeardOnce) {
  namespace VenueState = velsor::ui::VenueState;
  AppWindow w;
  w.set_english_ui(true);
  w.set_venue_running(true);
  w.set_venue_state(VenueState::Running);
  Announcer a(&w);
  Heard heard(a);
  // As the venue's status tick writes its outputs' troubles: the flag, then the notice.
  const auto tick = [&w](bool reconnecting, Notice notice) {
    w.set_venue_reconnecting(reconnecting);
    w.show_venue_record_text(std::move(notice));
    return w.get_venue_record_text();
  };
  const Notice both(NoticeKind::venue_outputs_all_impaired, {"1, 2"});
  const QString impaired = tick(true, both);
  ASSERT_TRUE(heard.wait_for(1));
  const QString second = tick(true, Notice(NoticeKind::venue_outputs_impaired, {"2"}));
  ASSERT_TRUE(heard.wait_for(2));
  tick(false, Notice());
  ASSERT_TRUE(heard.wait_for(3));
  tick(false, Notice());
  EXPECT_TRUE(heard.quiet());
  tick(true, both);
  ASSERT_TRUE(heard.wait_for(4));
  // A stop: the tick writes the state first.
  w.set_venue_running(false);
  w.set_venue_state(VenueState::Stopped);
  tick(false, Notice());
  ASSERT_TRUE(heard.wait_for(5));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(),
            (QStringList{impaired,
                         second,
                         rendered(NoticeKind::venue_interpreting, true),
                         impaired,
                         rendered(NoticeKind::stopped_status, true)}));
}

TEST(Announcer, TheVenueIsHeardAsTheMeetingIs) {
  namespace VenueState = velsor::ui::VenueState;
  AppWindow w;
  w.set_english_ui(true);
  w.set_current_page(velsor::ui::WindowPage::Venue);
  auto row = [](const char* translation) {
    return QVariantMap{{"original", "o"}, {"translation", translation}, {"mine", false}};
  };
  auto* rows = w.venue_caption_rows_model();
  Announcer a(&w);
  Heard heard(a);
  w.set_venue_state(VenueState::Connecting);
  ASSERT_TRUE(heard.wait_for(1));
  w.set_venue_state(VenueState::Running);
  ASSERT_TRUE(heard.wait_for(2));
  w.set_venue_state(VenueState::Running);
  rows->replace({row("Good morning.")});
  ASSERT_TRUE(heard.wait_for(3));
  rows->replace({row("Good morning. Let us begin.")});
  ASSERT_TRUE(heard.wait_for(4));
  w.show_venue_record_text(Notice(NoticeKind::venue_outputs_impaired, {"2"}));
  const QString impaired = w.get_venue_record_text();
  ASSERT_TRUE(heard.wait_for(5));
  w.show_venue_record_text(Notice());
  w.set_venue_state(VenueState::Stopped);
  ASSERT_TRUE(heard.wait_for(6));
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(),
            (QStringList{rendered(NoticeKind::connecting, true),
                         rendered(NoticeKind::venue_interpreting, true),
                         "Good morning.",
                         "Let us begin.",
                         impaired,
                         rendered(NoticeKind::stopped_status, true)}));
}

// A venue start that failed opens the failure dialog with its notice, and the venue's notice
// line takes the same notice in the same tick, as every later tick writes it again: the reader
// hears the sentence once.
TEST(Announcer, AFailedVenueIsHeardOnce) {
  namespace VenueState = velsor::ui::VenueState;
  AppWindow w;
  w.set_english_ui(true);
  w.set_current_page(velsor::ui::WindowPage::Venue);
  Announcer a(&w);
  Heard heard(a);
  const Notice failure(NoticeKind::generic_network);
  w.show_session_failure_title(failure);
  w.set_session_failure_visible(true);
  w.set_venue_state(VenueState::Failed);
  w.show_venue_record_text(failure);
  ASSERT_TRUE(heard.wait_for(1));
  w.set_venue_state(VenueState::Failed);
  w.show_venue_record_text(failure);
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(), QStringList{rendered(NoticeKind::generic_network, true)});
}

// A meeting start that failed writes its state and status text, opens the failure dialog with
// its notice and puts the same notice on the status line, as the meeting's controller does: the
// reader hears the failure once, and again neither when the line shows the notice once the
// dialog is closed nor when a later change writes the same notice again.
TEST(Announcer, AFailedMeetingIsHeardOnce) {
  AppWindow w;
  w.set_english_ui(true);
  Announcer a(&w);
  Heard heard(a);
  const Notice failure(NoticeKind::generic_network);
  w.set_session_state(SessionState::Failed);
  w.show_session_status_text(Notice(NoticeKind::connection_failed));
  w.show_session_failure_title(failure);
  w.set_session_failure_visible(true);
  w.show_status_notice(failure);
  ASSERT_TRUE(heard.wait_for(1));
  w.show_status_notice(failure);
  w.dismiss_session_failure();
  EXPECT_TRUE(heard.quiet());
  EXPECT_EQ(heard.texts(),
            QStringList{rendered(NoticeKind::connection_failed, true) + "\n" +
                        rendered(NoticeKind::generic_network, true)});
}

// A venue with several outputs lists each output's rows after the last output's: a row of an
// earlier output that grows or follows in the middle of the list is heard once, as a row at the
// end is, and a later output's row is not heard again because an earlier one moved it down.
TEST(Announcer, EachOutputOfTheVenueIsHeardOnItsOwn) {
  AppWindow w;
  auto row = [](int output, const char* translation) {
    return QVariantMap{
        {"original", "o"}, {"translation", translation}, {"mine", false}, {"output", output}};
  };
  auto* rows = w.venue_caption_rows_model();
  rows->replace({row(0, "[en] Good morning."), row(1, "[fr] Bonjour.")});
  Announcer a(&w);
  Heard heard(a);
  struct Step {
    QVariantList rows;
    QStringList heard;
  };
  const std::vector<Step> steps = {
      // Output 1's row grows in the middle.
      {{row(0, "[en] Good morning. Let us begin."), row(1, "[fr] Bonjour.")}, {"Let us begin."}},
      // Output 1 gains a row, which moves output 2's down.
      {{row(0, "[en] Good morning. Let us begin."),
        row(0, "[en] Thank you."),
        row(1, "[fr] Bonjour.")},
       {"[en] Thank you."}},
      // Output 2 grows at the end.
      {{row(0, "[en] Good morning. Let us begin."),
        row(0, "[en] Thank you."),
        row(1, "[fr] Bonjour. Commençons.")},
       {"Commençons."}},
      // Both at once: each output's news once, in the list's order.
      {{row(0, "[en] Good morning. Let us begin."),
        row(0, "[en] Thank you. Welcome."),
        row(1, "[fr] Bonjour. Commençons."),
        row(1, "[fr] Merci.")},
       {"Welcome.\n[fr] Merci."}},
      // A new run clears the list and starts over.
      {{}, {}},
      {{row(1, "[fr] Encore.")}, {"[fr] Encore."}},
  };
  qsizetype expected = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.rows.size());
    rows->replace(step.rows);
    expected += step.heard.size();
    ASSERT_TRUE(heard.wait_for(expected));
    EXPECT_TRUE(heard.quiet());
    EXPECT_EQ(heard.texts().mid(expected - step.heard.size()), step.heard);
  }
}

// Each announcement takes the next notification in turn and leaves the earlier ones shown
// with their names; after the last comes the first again, hidden, renamed and shown.
TEST(Announcer, EachAnnouncementTakesTheNextNotificationWhichKeepsItsName) {
  AppWindow w;
  Announcer a(&w);
  Heard heard(a);
  auto* slots = a.slots();
  ASSERT_EQ(slots->count(), velsor::ui::kAnnouncementSlots);
  std::vector<std::pair<QString, bool>> changes;  // the first slot's rows as they change
  QObject::connect(slots, &velsor::ui::ListModel::dataChanged, [&](const QModelIndex& from) {
    if (from.row() != 0) return;
    const auto row = slots->get(0).toMap();
    changes.emplace_back(row.value("text").toString(), row.value("shown").toBool());
  });
  for (int i = 0; i <= velsor::ui::kAnnouncementSlots; ++i) {
    w.show_toast_text(velsor::texts::verbatim_notice(std::to_string(i)));
    ASSERT_TRUE(heard.wait_for(i + 1));
  }
  for (int i = 1; i < velsor::ui::kAnnouncementSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots->get(i).toMap().value("text").toString(), QString::number(i));
    EXPECT_TRUE(slots->get(i).toMap().value("shown").toBool());
  }
  const QString last = QString::number(velsor::ui::kAnnouncementSlots);
  EXPECT_EQ(changes,
            (std::vector<std::pair<QString, bool>>{
                {"0", false}, {"0", true}, {"0", false}, {last, false}, {last, true}}));
}

TEST(Announcer, CaptionNewsFollowsTheRowList) {
  struct Case {
    const char* name;
    CaptionProgress before;
    QStringList rows;
    std::optional<qsizetype> dropped;
    QStringList news;
  };
  const std::vector<Case> cases{
      {"first rows", {}, {"a", "b"}, 0, {"a", "b"}},
      {"the last row grows", {1, {"a"}}, {"a b"}, 0, {"b"}},
      {"a row grows and a new one follows", {1, {"a"}}, {"a b", "c"}, 0, {"b", "c"}},
      {"nothing new", {2, {"a", "b"}}, {"a", "b"}, 0, {}},
      {"an empty translation", {1, {"a"}}, {"a", ""}, 0, {}},
      {"cleared", {2, {"a", "b"}}, {}, 0, {}},
      {"a new meeting's shorter list", {3, {"a", "b", "c"}}, {"x"}, 0, {}},
      {"a limited list moves on by one", {2, {"a", "b"}}, {"b", "c"}, 1, {"c"}},
      {"a list moves on by one and grows by one", {2, {"a", "b"}}, {"b", "c", "d"}, 1, {"c", "d"}},
      {"a row behind the last finishes", {2, {"", ""}}, {"a", ""}, 0, {"a"}},
      {"a row behind the last grows", {3, {"a", "b", "c"}}, {"a", "b d", "c"}, 0, {"d"}},
      {"a row behind finishes as the list moves on", {3, {"a", "b", ""}}, {"b", "c", ""}, 1, {"c"}},
      {"a limited list moves on by one, its move unknown",
       {2, {"a", "b"}},
       {"b", "c"},
       std::nullopt,
       {"c"}},
      {"a row further back than those followed is not read",
       {6, {"", "", "", ""}},
       {"x", "y", "a", "b", "c", "d"},
       0,
       {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto news = velsor::ui::caption_news(c.before, c.rows, c.dropped);
    EXPECT_EQ(news.texts, c.news);
    EXPECT_EQ(news.progress.rows, c.rows.size());
    EXPECT_EQ(news.progress.recent,
              c.rows.mid(std::max<qsizetype>(c.rows.size() - velsor::ui::kCaptionRowsFollowed, 0)));
  }
}

// A caption reads the rows that can hold news, not the whole list: a full list that moved on
// and a list that grew by a row each read the rows followed and the new one.
TEST(Announcer, CaptionNewsReadsOnlyTheRowsThatCanHoldNews) {
  constexpr qsizetype kRows = 200;
  constexpr qsizetype kFollowed = velsor::ui::kCaptionRowsFollowed;
  auto followed = [](qsizetype rows) {
    QStringList recent;
    for (qsizetype i = rows - kFollowed; i < rows; ++i)
      recent.push_back(QStringLiteral("row %1").arg(i));
    return recent;
  };
  auto span = [](qsizetype from, qsizetype to) {
    std::set<qsizetype> rows;
    for (qsizetype i = from; i < to; ++i) rows.insert(i);
    return rows;
  };
  struct Case {
    const char* name;
    CaptionProgress before;
    qsizetype count;
    std::optional<qsizetype> dropped;
    std::set<qsizetype> read;
    QStringList news;
  };
  const std::vector<Case> cases{
      {"a full list moves on by one",
       {kRows, followed(kRows)},
       kRows,
       1,
       span(kRows - kFollowed - 1, kRows),
       {"row 200"}},
      {"a full list moves on, its move unknown",
       {kRows, followed(kRows)},
       kRows,
       {},
       span(kRows - kFollowed - 1, kRows),
       {"row 200"}},
      {"a list grows by one",
       {kRows - 1, followed(kRows - 1)},
       kRows,
       0,
       span(kRows - kFollowed - 1, kRows),
       {"row 199"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<qsizetype> read;
    // Row i of a list that moved on holds the row that was i + 1 before it.
    const qsizetype shift = c.count == c.before.rows ? 1 : 0;
    const auto news = velsor::ui::caption_news(c.before, c.count, c.dropped, [&](qsizetype i) {
      read.insert(i);
      return QStringLiteral("row %1").arg(i + shift);
    });
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(news.texts, c.news);
  }
}

// The swap button keeps the keyboard and its name: the reader hears the two languages the bar
// then shows, as its buttons name them, once the turn is over: the venue's input and output on
// the venue page; the meeting's fixed pair, before its language lists are built, as the new
// direction the application says it is.
TEST(Announcer, ASwapIsHeardAsTheLanguagesItLeaves) {
  struct Case {
    const char* name;
    bool venue;
    bool english;
    int direction_en_to_zh;
    const char* heard;
  };
  const std::vector<Case> cases = {
      {"the fixed pair, in Chinese", false, false, 1, "方向已更改"},
      {"the fixed pair, in English", false, true, 0, "Translation direction changed"},
      {"the venue, in English", true, true, 0, "Input English\nOutput 中文"},
      {"the venue, in Chinese", true, false, 1, "输入 English\n输出 中文"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow w;
    w.set_english_ui(c.english);
    w.set_direction_en_to_zh(c.direction_en_to_zh);
    w.venue_voices_model()->replace({QStringLiteral("中文"), QStringLiteral("English")});
    w.set_venue_voice_index(1);
    w.venue_languages_model()->replace({QStringLiteral("English"), QStringLiteral("中文")});
    w.set_venue_language_index(1);
    if (c.venue) w.set_current_page(velsor::ui::WindowPage::Venue);
    Announcer a(&w);
    Heard heard(a);
    a.languages_swapped();
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_TRUE(heard.quiet());
    EXPECT_EQ(heard.texts(), QStringList{QString::fromUtf8(c.heard)});
  }
}
