#include "meeting/engine_completions.hpp"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <deque>
#include <functional>
#include <memory>

#include "app/window_bridge.hpp"
#include "heard_on_the_window.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/conversation/chat.hpp"
#include "velsor/core/log.hpp"
#include "velsor/start/direction_start.hpp"

namespace velsor::program {
namespace {

using namespace std::chrono_literals;
using engine_loop::DirectionStatusRecord;
using velsor::Direction;
using Clock = std::chrono::steady_clock;
namespace status = api::direction_status;

// Holds what is posted until the test runs it, as the window's event loop would later; runs
// until nothing is left, jobs posted by jobs included.
struct DrainingPoster final : engine_loop::UiPoster {
  std::deque<std::move_only_function<void()>> queued;
  bool refuse = false;
  bool post(std::move_only_function<void()> fn) override {
    if (refuse) return false;
    queued.push_back(std::move(fn));
    return true;
  }
  void run_all() {
    while (!queued.empty()) {
      auto fn = std::move(queued.front());
      queued.pop_front();
      fn();
    }
  }
};

// The real window with the two callbacks the completions invoke recorded.
struct WindowFixture {
  ui::AppWindow window;
  std::vector<bool> released;  // release_direction_input arguments
  int stops = 0;               // stop_translation calls
  WindowFixture() {
    window.on_input_monitoring_changed([this](bool speak) { released.push_back(speak); });
    window.on_stop_translation([this] { ++stops; });
  }
};

std::string text_of(const QString& text) {
  return text.toStdString();
}

DirectionStatusRecord record(std::uint64_t generation,
                             std::optional<engine_loop::DirectionHealth> state,
                             bool started = false, Clock::time_point since = Clock::time_point{}) {
  return DirectionStatusRecord{since, generation, started, state};
}

// The line as a window in that language shows it, and whether it reports a problem.
struct ShownHealth {
  std::string text;
  bool degraded = false;
  bool reconnecting = false;
  friend bool operator==(const ShownHealth&, const ShownHealth&) = default;
};

TEST(DirectionHealth, LinesFollowTheCurrentRecords) {
  const auto t0 = Clock::time_point{} + 100s;
  struct Case {
    const char* name;
    std::array<DirectionStatusRecord, 2> records;
    std::array<std::uint64_t, 2> generations;
    bool english;
    Clock::time_point now;
    ShownHealth expected;
  };
  const Case cases[] = {
      {"speak retrying, english",
       {record(3, status::Retrying{2, 3}), record(5, std::nullopt)},
       {3, 5},
       true,
       t0,
       {"Speak connection interrupted, recovering (2/3)", true, true}},
      {"listen retrying, chinese",
       {record(3, std::nullopt), record(5, status::Retrying{1, 4})},
       {3, 5},
       false,
       t0,
       {"我听连接异常，正在恢复（1/4）", true, true}},
      {"recovered 4.9 s ago still shows",
       {record(3, status::Recovered{}, true, t0), record(5, std::nullopt)},
       {3, 5},
       false,
       t0 + 4900ms,
       {"我说已恢复", false}},
      {"recovered 5 s ago is gone",
       {record(3, status::Recovered{}, true, t0), record(5, std::nullopt)},
       {3, 5},
       false,
       t0 + 5s,
       {"", false}},
      {"both unavailable wait for each other",
       {record(3, status::Unavailable{}), record(5, status::Unavailable{}, true)},
       {3, 5},
       true,
       t0,
       {"Speak unavailable; waiting for the other direction\n"
        "Listen unavailable; waiting for the other direction",
        true}},
      {"unavailable while the other runs",
       {record(3, status::Unavailable{}), record(5, std::nullopt, true)},
       {3, 5},
       false,
       t0,
       {"我说恢复失败，我听继续运行", true}},
      {"the other one runs, but for an older generation",
       {record(3, status::Unavailable{}), record(4, std::nullopt, true)},
       {3, 5},
       false,
       t0,
       {"我说准备失败，等待另一方向就绪", true}},
      {"the other one has not started",
       {record(3, std::nullopt), record(5, status::Unavailable{})},
       {3, 5},
       true,
       t0,
       {"Listen unavailable; waiting for the other direction", true}},
      {"a status of an earlier generation shows nothing",
       {record(2, status::Retrying{1, 3}), record(4, status::Unavailable{})},
       {3, 5},
       false,
       t0,
       {"", false}},
      {"speak first, then listen",
       {record(3, status::Retrying{1, 2}), record(5, status::Recovered{}, true, t0)},
       {3, 5},
       true,
       t0 + 1s,
       {"Speak connection interrupted, recovering (1/2)\nListen recovered", true, true}},
      // The engine's own reconnection: the direction, the word, the time since the loss (not
      // the service's count of attempts), growing as the outage goes on.
      {"speak reconnecting 12 s after the loss, english",
       {record(3, engine_loop::Reconnecting{t0}, true, t0 + 11s), record(5, std::nullopt, true)},
       {3, 5},
       true,
       t0 + 12900ms,
       {"Speak reconnecting (connection lost 12 s ago)", true, true}},
      {"listen reconnecting at the loss, chinese",
       {record(3, std::nullopt, true), record(5, engine_loop::Reconnecting{t0}, true, t0)},
       {3, 5},
       false,
       t0,
       {"我听正在重新连接（已中断 0 秒）", true, true}},
      {"a provider that does not answer, in both languages",
       {record(3, engine_loop::NoReply{}), record(5, engine_loop::NoReply{})},
       {3, 5},
       false,
       t0,
       {"我说暂未收到翻译服务的回应\n我听暂未收到翻译服务的回应", true}},
      {"a provider that answers again shows nothing",
       {record(3, engine_loop::Answering{}), record(5, std::nullopt)},
       {3, 5},
       true,
       t0,
       {"", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HealthLine line = direction_health(c.records, c.generations, c.now);
    EXPECT_EQ(
        (ShownHealth{texts::render(line.notice, c.english), line.degraded, line.reconnecting}),
        c.expected);
  }
}

TEST(ConnectionHealth, ShownOnlyWhileTranslatingAndWrittenOnlyWhenChanged) {
  WindowFixture f;
  int writes = 0;
  QObject::connect(
      &f.window, &ui::AppWindow::connection_health_text_changed, [&writes] { ++writes; });
  const std::array records{record(1, status::Retrying{1, 3}), record(1, std::nullopt)};
  const std::array<std::uint64_t, 2> generations{1, 1};
  InputsSeenGone gone;

  f.window.set_translating(true);
  apply_connection_health(f.window, records, generations, Clock::now(), gone);
  EXPECT_EQ(text_of(f.window.get_connection_health_text()), "我说连接异常，正在恢复（1/3）");
  EXPECT_TRUE(f.window.get_connection_degraded());
  EXPECT_TRUE(f.window.get_session_reconnecting()) << "the header says it reconnects";
  apply_connection_health(f.window, records, generations, Clock::now(), gone);
  EXPECT_EQ(writes, 1) << "the same line is not written again";

  f.window.set_translating(false);
  apply_connection_health(f.window, records, generations, Clock::now(), gone);
  EXPECT_EQ(f.window.get_connection_health_text(), QString());
  EXPECT_FALSE(f.window.get_connection_degraded());
  EXPECT_FALSE(f.window.get_session_reconnecting());
  apply_connection_health(f.window, records, generations, Clock::now(), gone);
  EXPECT_EQ(writes, 2);
}

// A connection back while the direction's input is away translates nothing: its recovered line
// is not shown beside the input's own notice, nor again once the input is back, while a loss of
// the input before the recovery leaves it standing.
TEST(DirectionHealth, ARecoveredLineStandsOnlyWhileItsInputStayed) {
  const auto t0 = Clock::time_point{} + 100s;
  const std::array<std::uint64_t, 2> generations{3, 5};
  const std::array both_recovered{record(3, status::Recovered{}, true, t0),
                                  record(5, status::Recovered{}, true, t0)};
  struct Case {
    const char* name;
    InputsSeenGone gone;
    const char* expected;
  };
  const Case cases[] = {
      {"both inputs there", {}, "Speak recovered\nListen recovered"},
      {"the microphone gone a second after", {t0 + 1s, std::nullopt}, "Listen recovered"},
      {"the meeting audio gone as the connection came back", {std::nullopt, t0}, "Speak recovered"},
      {"the microphone gone before the recovery, and there since",
       {t0 - 1s, std::nullopt},
       "Speak recovered\nListen recovered"},
      {"both gone since", {t0 + 2s, t0 + 3s}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HealthLine line = direction_health(both_recovered, generations, t0 + 3s, c.gone);
    EXPECT_EQ(texts::render(line.notice, true), c.expected);
    EXPECT_FALSE(line.degraded);
  }
}

// The window's marks of an unavailable input are what the recovered line follows: the microphone
// pulled out under it takes it down, and putting it back does not raise it again.
TEST(ConnectionHealth, AMicrophoneGoneTakesTheRecoveredLineDownForGood) {
  for (const Direction d : {Direction::Speak, Direction::Listen}) {
    SCOPED_TRACE(d == Direction::Speak ? "speak" : "listen");
    WindowFixture f;
    const auto t0 = Clock::now();
    std::array records{record(1, std::nullopt, true), record(1, std::nullopt, true)};
    records[velsor::index_of(d)] = record(1, status::Recovered{}, true, t0);
    auto set_input = [&](bool available) {
      if (d == Direction::Speak) {
        f.window.set_speak_available(available);
      } else {
        f.window.set_listen_available(available);
      }
    };
    const std::string recovered = d == Direction::Speak ? "我说已恢复" : "我听已恢复";
    InputsSeenGone gone;
    f.window.set_translating(true);
    f.window.set_speak_available(true);
    f.window.set_listen_available(true);
    apply_connection_health(f.window, records, {1, 1}, t0, gone);
    EXPECT_EQ(text_of(f.window.get_connection_health_text()), recovered);

    set_input(false);
    apply_connection_health(f.window, records, {1, 1}, t0 + 1s, gone);
    EXPECT_EQ(text_of(f.window.get_connection_health_text()), "");

    set_input(true);
    apply_connection_health(f.window, records, {1, 1}, t0 + 2s, gone);
    EXPECT_EQ(text_of(f.window.get_connection_health_text()), "")
        << "the input back raises no recovered line";

    // A later recovery, the input there, is said again.
    records[velsor::index_of(d)] = record(1, status::Recovered{}, true, t0 + 3s);
    apply_connection_health(f.window, records, {1, 1}, t0 + 3s, gone);
    EXPECT_EQ(text_of(f.window.get_connection_health_text()), recovered);
  }
}

TEST(SessionStartedAndLevel, OnlyWhileTranslating) {
  for (const bool translating : {false, true}) {
    SCOPED_TRACE(translating);
    WindowFixture f;
    f.window.set_translating(translating);
    f.window.show_session_status_text(velsor::texts::verbatim_notice("正在连接"));
    f.window.set_session_state(ui::SessionState::Connecting);
    apply_session_started(f.window);
    apply_microphone_level(
        f.window,
        engine_loop::MicReading{0.5F,
                                texts::Notice(texts::NoticeKind::microphone_input_level, {"-12"})});
    EXPECT_EQ(f.window.get_session_started(), translating);
    EXPECT_EQ(text_of(f.window.get_session_status_text()), translating ? "会话已开始" : "正在连接");
    EXPECT_EQ(f.window.get_session_state(),
              translating ? ui::SessionState::Started : ui::SessionState::Connecting);
    EXPECT_EQ(f.window.get_microphone_level(), translating ? 0.5 : 0.0);
    // Caption rows replace the window's either way.
    ShownCaptionRows shown;
    apply_caption_rows(f.window, shown, {app::CaptionRow{"hi", "你好", true, "14:05:32"}}, "14:05");
    EXPECT_EQ(f.window.caption_rows_model()->count(), 1);
  }
}

TEST(CaptionRows, RowsTimesAndTheStartTimeReplaceTheWindows) {
  WindowFixture f;
  ShownCaptionRows shown;
  apply_caption_rows(f.window,
                     shown,
                     {app::CaptionRow{"hello", "你好", true, "14:05:32"},
                      app::CaptionRow{"", "", false, ""},
                      app::CaptionRow{"bye", "再见", false, "14:06:01"}},
                     "14:05");
  ASSERT_EQ(f.window.caption_rows_model()->count(), 3);
  EXPECT_EQ(f.window.caption_rows_model()->rows()[2].toMap()["translation"].toString(),
            QStringLiteral("再见"));
  EXPECT_EQ(f.window.caption_live_rows_model()->rows(),
            (QVariantList{QStringLiteral("14:05:32"), QString(), QStringLiteral("14:06:01")}));
  EXPECT_EQ(text_of(f.window.get_caption_live_text()), "14:05");
  // No timed entry yet: the start time is emptied.
  apply_caption_rows(f.window, shown, {app::CaptionRow{"", "", true, ""}}, "");
  EXPECT_EQ(f.window.caption_live_rows_model()->rows(), (QVariantList{QString()}));
  EXPECT_EQ(f.window.get_caption_live_text(), QString());
}

// A sentence whose translation is lost keeps its text: the window still learns that the row no
// longer waits for a translation, and stops reading it as being translated.
TEST(CaptionRows, ARowThatStopsAwaitingItsTranslationReachesTheWindow) {
  WindowFixture f;
  ShownCaptionRows shown;
  app::CaptionRow said{"hello", "", true, "14:05:32", "", true};
  apply_caption_rows(f.window, shown, {said}, "14:05");
  said.awaiting_translation = false;
  apply_caption_rows(f.window, shown, {said}, "14:05");
  ASSERT_EQ(f.window.caption_rows_model()->count(), 1);
  EXPECT_FALSE(f.window.caption_rows_model()->rows()[0].toMap()["awaiting_translation"].toBool());
}

// A long meeting: the two sides take turns, each caption a row of its own, far past the rows
// the window is given. Once the window is full every caption moves it on by one row at each
// end, in both of its lists; nothing is rebuilt.
TEST(CaptionRows, AFullWindowMovesOnByARowWithoutAReset) {
  WindowFixture f;
  ShownCaptionRows shown;
  conversation::LiveConversation live;
  const auto languages = catalog::MeetingLanguages::zh_en();
  ui::ListModel* rows = f.window.caption_rows_model();
  ui::ListModel* times = f.window.caption_live_rows_model();
  int resets = 0;
  int removed = 0;
  int inserted = 0;
  for (ui::ListModel* model : {rows, times}) {
    QObject::connect(model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  }
  QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&removed] { ++removed; });
  QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&inserted] { ++inserted; });
  constexpr int kPast = 50;
  const int captions = static_cast<int>(conversation::kWindowRows) + kPast;
  for (int i = 0; i < captions; ++i) {
    const Direction d = i % 2 == 0 ? Direction::Speak : Direction::Listen;
    live.append(
        d,
        languages,
        engine::CaptionEntry{
            d, fmt::format("Caption {}.", i), false, provider_wire::CaptionKind::completed});
    apply_caption_rows(f.window, shown, live.rows(true), live.first_time());
  }
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(removed, kPast);
  EXPECT_EQ(inserted, captions);
  ASSERT_EQ(rows->count(), static_cast<int>(conversation::kWindowRows));
  EXPECT_EQ(rows->get(0).toMap()["original"].toString(), QString("Caption %1.").arg(kPast));
  EXPECT_EQ(rows->get(rows->count() - 1).toMap()["original"].toString(),
            QString("Caption %1.").arg(captions - 1));
  EXPECT_EQ(times->count(), static_cast<int>(conversation::kWindowRows));
}

// A long meeting in which the two sides talk at once, far past the rows the window is given:
// each side's translation finishes after the other side's next sentence has opened a row behind
// it, and one side's translation may lag a few sentences behind its speech. The screen reader
// hears every translation once, in the order they finished, also once the window moves on at
// each caption.
TEST(CaptionRows, EveryTranslationIsHeardOnceAsTheSidesTalkAtOnce) {
  const testing::ListeningApplication app;
  for (const int lag : {0, 1, 3}) {  // sentences the speak translation is behind
    SCOPED_TRACE(lag);
    WindowFixture f;
    testing::HeardOnTheWindow heard(f.window);
    ShownCaptionRows shown;
    conversation::LiveConversation live;
    const auto languages = catalog::MeetingLanguages::zh_en();
    constexpr int kPast = 30;
    const int turns = static_cast<int>(conversation::kWindowRows) / 2 + kPast;
    QStringList finished;
    const auto say = [&](Direction d, std::string text, bool translated) {
      if (translated) finished.push_back(QString::fromStdString(text));
      live.append(d,
                  languages,
                  engine::CaptionEntry{
                      d, std::move(text), translated, provider_wire::CaptionKind::completed});
      apply_caption_rows(f.window, shown, live.rows(true), live.first_time());
    };
    for (int i = 0; i < turns + lag; ++i) {
      if (i < turns) {
        say(Direction::Speak, fmt::format("第{}句。", i), false);
        say(Direction::Listen, fmt::format("Line {}.", i), false);
      }
      if (i >= lag) say(Direction::Speak, fmt::format("Sentence {}.", i - lag), true);
      if (i < turns) say(Direction::Listen, fmt::format("第{}行。", i), true);
    }
    heard.listen();
    ASSERT_EQ(f.window.caption_rows_model()->count(), static_cast<int>(conversation::kWindowRows));
    EXPECT_EQ(text_of(heard.texts.join('\n')), text_of(finished.join('\n')));
  }
}

// Rows given as the change they make leave both lists as a window given every row anew has
// them, whatever the change: a translation arriving in an earlier row, a window moving on while
// its newest row changes, rows taken away at the end, rows that share nothing with the last, and
// lists cleared by someone else in between (a start empties them).
TEST(CaptionRows, AChangeLeavesTheListsAsEveryRowGivenAnewWould) {
  const auto row = [](int n, std::string translation = "") {
    return app::CaptionRow{fmt::format("Caption {}.", n),
                           std::move(translation),
                           n % 2 == 0,
                           fmt::format("14:05:{:02}", n)};
  };
  using Rows = std::vector<app::CaptionRow>;
  struct Step {
    const char* name;
    Rows rows;
    bool cleared_before = false;
  };
  const Step steps[] = {
      {"first rows", {row(0), row(1), row(2)}},
      {"a translation arrives in the middle row", {row(0), row(1, "译文"), row(2)}},
      {"a row is added", {row(0), row(1, "译文"), row(2), row(3)}},
      {"the window moves on by two while its last row changes",
       {row(2), row(3, "译文"), row(4), row(5)}},
      {"the last rows go", {row(2), row(3, "译文")}},
      {"nothing in common", {row(7), row(8)}},
      {"the lists were cleared elsewhere", {row(8), row(9)}, true},
      {"no rows", {}},
  };
  WindowFixture f;
  ShownCaptionRows shown;
  std::vector<std::string> reset_by;
  const char* applying = nullptr;
  QObject::connect(
      f.window.caption_rows_model(), &QAbstractItemModel::modelReset, [&reset_by, &applying] {
        if (applying != nullptr) reset_by.emplace_back(applying);
      });
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.cleared_before) {
      f.window.caption_rows_model()->replace({});
      f.window.caption_live_rows_model()->replace({});
    }
    applying = step.name;
    apply_caption_rows(f.window, shown, step.rows, "14:05");
    applying = nullptr;
    WindowFixture anew;
    ShownCaptionRows nothing_shown;
    apply_caption_rows(anew.window, nothing_shown, step.rows, "14:05");
    EXPECT_EQ(f.window.caption_rows_model()->rows(), anew.window.caption_rows_model()->rows());
    EXPECT_EQ(f.window.caption_live_rows_model()->rows(),
              anew.window.caption_live_rows_model()->rows());
  }
  // Only the rows that share nothing with the last ones rebuild the view.
  EXPECT_EQ(reset_by, (std::vector<std::string>{"nothing in common"}));
}

// A translation arriving in an earlier row of a full window is an edit of that row alone.
TEST(CaptionRows, ATranslationInAnEarlierRowEditsThatRowAlone) {
  WindowFixture f;
  ShownCaptionRows shown;
  std::vector<app::CaptionRow> rows;
  for (std::size_t i = 0; i < conversation::kWindowRows; ++i) {
    rows.push_back(app::CaptionRow{fmt::format("Caption {}.", i), "", true, "14:05:00"});
  }
  apply_caption_rows(f.window, shown, rows, "14:05");
  std::vector<std::pair<int, int>> edited;
  int moved = 0;
  ui::ListModel* model = f.window.caption_rows_model();
  QObject::connect(model,
                   &QAbstractItemModel::dataChanged,
                   [&edited](const QModelIndex& top, const QModelIndex& bottom) {
                     edited.emplace_back(top.row(), bottom.row());
                   });
  for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    QObject::connect(model, signal, [&moved] { ++moved; });
  }
  rows[150].translation = "译文";
  apply_caption_rows(f.window, shown, rows, "14:05");
  EXPECT_EQ(edited, (std::vector<std::pair<int, int>>{{150, 150}}));
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(model->get(150).toMap()["translation"].toString(), QStringLiteral("译文"));
}

TEST(DirectionUnavailable, ReleasesTheInputAndSaysWhatGoesOn) {
  struct Case {
    const char* name;
    Direction direction;
    bool session_started;
    bool unavailable;
    const char* status;
    int state;
    const char* notice;
  };
  const Case cases[] = {
      {"speak given up after the start",
       Direction::Speak,
       true,
       true,
       "部分翻译不可用，另一方向继续运行",
       ui::SessionState::Partial,
       ""},
      {"listen lost before the start",
       Direction::Listen,
       false,
       false,
       "正在连接",
       ui::SessionState::Connecting,
       "我听：网络不佳或连接暂时异常，请重试"},
      {"speak lost after the start",
       Direction::Speak,
       true,
       false,
       "部分翻译不可用，另一方向继续运行",
       ui::SessionState::Partial,
       "我说：网络不佳或连接暂时异常，请重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    f.window.set_translating(true);
    f.window.set_session_started(c.session_started);
    f.window.show_status_notice(velsor::texts::verbatim_notice("old"));
    const std::string prefix = c.direction == Direction::Speak ? "我说：" : "我听：";
    const texts::Notice notice(c.direction == Direction::Speak
                                   ? texts::NoticeKind::speaking_failure
                                   : texts::NoticeKind::listening_failure,
                               {texts::Notice(texts::NoticeKind::generic_network)});
    apply_direction_unavailable(
        f.window,
        {providers::FailureReason::connection_lost, prefix + "socket read failed", notice},
        c.direction,
        c.unavailable);
    EXPECT_EQ(f.released, std::vector<bool>{c.direction == Direction::Speak});
    EXPECT_EQ(text_of(f.window.get_session_status_text()), c.status);
    EXPECT_EQ(f.window.get_session_state(), c.state);
    EXPECT_EQ(text_of(f.window.get_status_notice()), c.notice);
    EXPECT_TRUE(f.window.get_translating()) << "the other direction goes on";
  }
}

// Every window property whose value holds `text`, by name.
std::vector<std::string> properties_holding(ui::AppWindow& window, std::string_view text) {
  std::vector<std::string> holding;
  const QMetaObject* meta = window.metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const auto property = meta->property(i);
    if (property.read(&window).toString().contains(qtext(text))) {
      holding.emplace_back(property.name());
    }
  }
  return holding;
}

TEST(SessionFailure, RaisesTheNoticeOncePerRun) {
  log::LogCapture lines;
  WindowFixture f;
  std::string shown;
  f.window.set_translating(true);
  const texts::Notice limit(texts::NoticeKind::speaking_failure,
                            {texts::Notice(texts::NoticeKind::session_limit)});
  apply_session_failure(f.window,
                        {providers::FailureReason::unclassified, "我说：RTC_SESSION_LIMIT", limit},
                        {7, 9},
                        nullptr,
                        shown);
  EXPECT_FALSE(f.window.get_translating());
  EXPECT_EQ(text_of(f.window.get_session_status_text()), "连接失败");
  EXPECT_EQ(f.window.get_session_state(), ui::SessionState::Failed);
  // The run's key names it in the log and nowhere in the window.
  EXPECT_EQ(shown, "meeting:7:9");
  EXPECT_EQ(properties_holding(f.window, "meeting:7:9"), std::vector<std::string>{});
  EXPECT_EQ(lines.texts_starting_with("VELSOR_SESSION_FAILURE key=meeting:7:9 ").size(), 1u);
  EXPECT_EQ(text_of(f.window.get_session_failure_title()),
            "我说：本次翻译已达到时长上限，请重新开始");
  EXPECT_TRUE(f.window.get_session_failure_visible());
  EXPECT_EQ(text_of(f.window.get_status_notice()), "我说：本次翻译已达到时长上限，请重新开始");

  // Dismissed, then the same run's failure again: no second notice.
  f.window.set_session_failure_visible(false);
  show_session_failure(f.window, shown, "meeting:7:9", "我听：余额不足", texts::Notice());
  EXPECT_FALSE(f.window.get_session_failure_visible());
  EXPECT_EQ(text_of(f.window.get_session_failure_title()),
            "我说：本次翻译已达到时长上限，请重新开始");

  // A new run's failure shows again, with its own title.
  show_session_failure(
      f.window,
      shown,
      session_failure_key({8, 10}),
      "我听：INSUFFICIENT_BALANCE",
      texts::Notice(texts::NoticeKind::listening_failure,
                    {texts::Notice(texts::NoticeKind::insufficient_balance_retry)}));
  EXPECT_TRUE(f.window.get_session_failure_visible());
  EXPECT_EQ(shown, "meeting:8:10");
  EXPECT_EQ(text_of(f.window.get_session_failure_title()), "我听：余额不足，请充值后重试");
  // The title follows the interface language.
  ASSERT_TRUE(f.window.select_language(QStringLiteral("en")));
  EXPECT_EQ(text_of(f.window.get_session_failure_title()),
            "Listening: Insufficient balance. Recharge and try again.");
}

// A run the balance ended, whichever direction or output met it first (or as the start was
// refused), advises a top-up rather than the network and the devices, and one the service's end
// of the sign-in stopped advises signing in again; any other failure leaves the advice to what
// failed, also after a balance failure of an earlier run.
TEST(SessionFailure, AnEndThatIsNoFaultOfTheNetworkIsTheAdvice) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Case {
    const char* what;
    Notice notice;
    const char* body;
  };
  const Case cases[] = {
      {"speaking met the node's error",
       Notice(NoticeKind::speaking_failure, {Notice(NoticeKind::insufficient_balance_retry)}),
       "余额不足，翻译已停止，请充值后重试"},
      {"listening met the node's close",
       Notice(NoticeKind::listening_failure, {Notice(NoticeKind::balance_exhausted_stopped)}),
       "余额不足，翻译已停止，请充值后重试"},
      {"the start was refused",
       Notice(NoticeKind::insufficient_balance_retry),
       "余额不足，翻译已停止，请充值后重试"},
      {"the run met the sign-in's end",
       Notice(NoticeKind::sign_in_expired),
       "登录已失效，请重新登录"},
      {"speaking met the sign-in's end",
       Notice(NoticeKind::speaking_failure, {Notice(NoticeKind::sign_in_expired)}),
       "登录已失效，请重新登录"},
      {"the usage authorisation went",
       Notice(NoticeKind::access_expired_sign_in_again),
       "登录已失效，请重新登录"},
      {"the connection was lost",
       Notice(NoticeKind::speaking_failure, {Notice(NoticeKind::translation_connection_lost)}),
       ""},
  };
  WindowFixture f;
  std::string shown;
  std::uint64_t run = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show_session_failure(f.window, shown, session_failure_key({run, run}), "", c.notice);
    ++run;
    EXPECT_TRUE(f.window.get_session_failure_visible());
    EXPECT_EQ(text_of(f.window.get_session_failure_body()), c.body);
  }
  show_session_failure(
      f.window,
      shown,
      session_failure_key({run, run}),
      "",
      Notice(NoticeKind::listening_failure, {Notice(NoticeKind::balance_exhausted_stopped)}));
  ASSERT_TRUE(f.window.select_language(QStringLiteral("en")));
  EXPECT_EQ(text_of(f.window.get_session_failure_body()),
            "Insufficient balance; translation stopped. Top up and try again.");
}

// The failure tells a connection that was lost (and could not be restored), or that the service
// ended once it ran, from one that was never made, and both from a start the account service
// stopped before the translation service was asked, for the service error card's title; the
// reconnecting line goes.
TEST(SessionFailure, SaysWhatEndedTheSession) {
  using Kind = ui::SessionFailureKind::Value;
  struct Case {
    const char* name;
    providers::FailureReason reason;
    Kind kind;
    Kind before;
  };
  const Case cases[] = {
      {"lost", providers::FailureReason::connection_lost, Kind::ConnectionLost, Kind::NotConnected},
      {"a write timed out",
       providers::FailureReason::write_timed_out,
       Kind::ConnectionLost,
       Kind::AccountRefused},
      {"the service ended the direction it ran",
       providers::FailureReason::direction_ended,
       Kind::ConnectionLost,
       Kind::NotConnected},
      {"never connected",
       providers::FailureReason::connect_timed_out,
       Kind::NotConnected,
       Kind::ConnectionLost},
      {"refused", providers::FailureReason::unclassified, Kind::NotConnected, Kind::AccountRefused},
      {"the account service stopped the start",
       providers::FailureReason::account_refused,
       Kind::AccountRefused,
       Kind::ConnectionLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    f.window.set_translating(true);
    f.window.set_session_failure_kind(c.before);
    InputsSeenGone gone;
    apply_connection_health(f.window,
                            {record(3, engine_loop::Reconnecting{}), record(4, std::nullopt)},
                            {3, 4},
                            Clock::now(),
                            gone);
    ASSERT_TRUE(f.window.get_session_reconnecting());
    std::string shown;
    apply_session_failure(f.window, {c.reason, "我说：翻译服务连接已中断"}, {3, 4}, nullptr, shown);
    EXPECT_EQ(f.window.get_session_failure_kind(), c.kind);
    // The ended run reconnects no more: its health line goes with it.
    EXPECT_FALSE(f.window.get_session_reconnecting());
    EXPECT_EQ(f.window.get_connection_health_text(), QString());
  }
}

// Once a direction of the session had started, whatever ends the session ended a connection
// that was made: the service's own close reason and the meeting's control channel closing reach
// the window unclassified, and a reconnect that failed reports why the new connection was not
// made. Only the account service stopping a start keeps its own title. Before anything started,
// the reason alone decides.
TEST(SessionFailure, TitlesAnEndAfterTheRunStartedAsALostConnection) {
  using Kind = ui::SessionFailureKind::Value;
  using Reason = providers::FailureReason;
  struct Case {
    const char* name;
    Reason reason;
    const char* text;
    Kind never_started;
    Kind had_run;
  };
  const Case cases[] = {
      {"the service's close reason",
       Reason::unclassified,
       "我说：INSUFFICIENT_BALANCE",
       Kind::NotConnected,
       Kind::ConnectionLost},
      {"the meeting's control channel closed",
       Reason::unclassified,
       "我说：RTC_CONTROL_CLOSED",
       Kind::NotConnected,
       Kind::ConnectionLost},
      {"the link broke",
       Reason::connection_lost,
       "我说：socket read failed",
       Kind::ConnectionLost,
       Kind::ConnectionLost},
      {"the service ended the direction",
       Reason::direction_ended,
       "我说：x",
       Kind::ConnectionLost,
       Kind::ConnectionLost},
      {"a connection not up in time",
       Reason::connect_timed_out,
       "我说：x",
       Kind::NotConnected,
       Kind::ConnectionLost},
      {"the proxy refused",
       Reason::proxy_refused,
       "我说：x",
       Kind::NotConnected,
       Kind::ConnectionLost},
      {"the account service stopped it",
       Reason::account_refused,
       "我说：x",
       Kind::AccountRefused,
       Kind::AccountRefused},
      // A managed start whose node the Velsor service could not be asked for, or did not give
      // in time: the translation service was never reached.
      {"the service's node list could not be asked for",
       Reason::node_connect_failed,
       "我说：x",
       Kind::ServiceUnreachable,
       Kind::ConnectionLost},
      {"the service's node list did not come in time",
       Reason::node_request_timed_out,
       "我说：x",
       Kind::ServiceUnreachable,
       Kind::ConnectionLost},
  };
  for (const auto& c : cases) {
    for (const bool had_run : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (had_run ? ", had run" : ", never started"));
      WindowFixture f;
      f.window.set_translating(true);
      if (had_run) apply_session_started(f.window);
      ASSERT_EQ(f.window.get_session_started(), had_run);
      std::string shown;
      apply_session_failure(f.window, {c.reason, c.text}, {3, 4}, nullptr, shown);
      EXPECT_EQ(f.window.get_session_failure_kind(), had_run ? c.had_run : c.never_started);
      // The title changes nothing else: the session has ended either way.
      EXPECT_FALSE(f.window.get_translating());
      EXPECT_EQ(f.window.get_session_state(), ui::SessionState::Failed);
    }
  }
}

TEST(AccountCheckFailure, StopsTheSessionAndShowsWhy) {
  WindowFixture f;
  DrainingPoster poster;
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(4);
  f.window.set_translating(true);
  post_account_check_failure(
      poster, f.window.as_weak(), counter, 4, Notice(NoticeKind::account_check_failed));
  EXPECT_EQ(f.stops, 0) << "nothing happens before the UI thread runs it";
  poster.run_all();
  EXPECT_EQ(f.stops, 1);
  EXPECT_FALSE(f.window.get_translating());
  EXPECT_EQ(text_of(f.window.get_session_status_text()), "访问校验失败");
  EXPECT_EQ(f.window.get_session_state(), ui::SessionState::AccessFailed);
  EXPECT_EQ(text_of(f.window.get_status_notice()), "登录状态校验失败，本次翻译已停止");

  // A check of a run that was replaced meanwhile does nothing.
  f.window.set_translating(true);
  post_account_check_failure(poster, f.window.as_weak(), counter, 4, texts::reason_notice("late"));
  counter->fetch_add(1);
  poster.run_all();
  EXPECT_EQ(f.stops, 1);
  EXPECT_TRUE(f.window.get_translating());
}

TEST(Secrets, AKeyInAFailureTextReachesNoWindowProperty) {
  log::LogCapture lines;
  const std::string secret = "sk-live-0123456789";
  const std::string failure = "我说：provider refused key=" + secret + " 余额不足";
  WindowFixture f;
  f.window.set_translating(true);
  apply_direction_unavailable(
      f.window, {providers::FailureReason::unclassified, failure}, Direction::Speak, false);
  std::string shown;
  apply_session_failure(
      f.window, {providers::FailureReason::unclassified, failure}, {1, 1}, nullptr, shown);
  show_session_failure(f.window, shown, "meeting:2:2", failure, texts::Notice());
  // A refused start shows its words as the start path makes them: with the key masked.
  apply_account_check_failure(
      f.window, start::start_failure_notice(providers::EngineError::protocol(failure)));
  const QMetaObject* meta = f.window.metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const auto property = meta->property(i);
    const QString value = property.read(&f.window).toString();
    EXPECT_FALSE(value.contains(QString::fromStdString(secret))) << property.name();
  }
  EXPECT_TRUE(f.window.get_status_notice().contains(QStringLiteral("<redacted>")))
      << "the notice still says what happened";
  for (const auto& line : lines.texts()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The adapter's notices, each posted and then outrun by a stop of its run before the UI thread
// gets to it: none of them changes the window. Posted and run at once, each does.
TEST(EngineNotices, ALateNoticeChangesNothing) {
  using Post = std::function<void(EngineWindowAdapter&, std::array<std::uint64_t, 2>)>;
  struct Case {
    const char* name;
    Post post;
    std::function<bool(const WindowFixture&)> applied;
  };
  const Case cases[] = {
      {"health",
       [](EngineWindowAdapter& a, std::array<std::uint64_t, 2> g) {
         a.tick_status({record(g[0], status::Retrying{1, 3}), record(g[1], std::nullopt)}, g);
       },
       [](const WindowFixture& f) { return f.window.get_connection_degraded(); }},
      {"started",
       [](EngineWindowAdapter& a, std::array<std::uint64_t, 2> g) {
         a.session_started(Direction::Speak, g[0]);
       },
       [](const WindowFixture& f) { return f.window.get_session_started(); }},
      {"direction failed",
       [](EngineWindowAdapter& a, std::array<std::uint64_t, 2> g) {
         a.partial_stop(
             {providers::FailureReason::connection_lost, "我听：x"}, Direction::Listen, false, g);
       },
       [](const WindowFixture& f) { return !f.released.empty(); }},
      {"session failed",
       [](EngineWindowAdapter& a, std::array<std::uint64_t, 2> g) {
         a.full_stop({providers::FailureReason::unclassified, "我说：x"}, g);
       },
       [](const WindowFixture& f) { return !f.window.get_translating(); }},
      {"captions",
       [](EngineWindowAdapter& a, std::array<std::uint64_t, 2> g) {
         a.conversation({app::CaptionRow{"a", "b", true, ""}}, "", Direction::Listen, g[1]);
       },
       [](const WindowFixture& f) { return f.window.caption_rows_model()->count() == 1; }},
      {"level",
       [](EngineWindowAdapter& a, std::array<std::uint64_t, 2> g) {
         a.microphone_level(
             engine_loop::MicReading{0.25F, texts::verbatim_notice("x")}, g[0], false);
       },
       [](const WindowFixture& f) { return f.window.get_microphone_level() > 0.0; }},
  };
  for (const bool late : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (late ? ", late" : ", current"));
      WindowFixture f;
      f.window.set_translating(true);
      auto poster = std::make_shared<DrainingPoster>();
      std::array counters{std::make_shared<std::atomic<std::uint64_t>>(7),
                          std::make_shared<std::atomic<std::uint64_t>>(9)};
      EngineWindowAdapter adapter(f.window.as_weak(), poster, counters, nullptr);
      c.post(adapter, {7, 9});
      // The user stops and restarts both directions before the UI thread runs the notice.
      if (late) {
        for (auto& counter : counters) counter->fetch_add(1);
      }
      poster->run_all();
      EXPECT_EQ(c.applied(f), !late);
    }
  }
}

// A window thread that falls behind a fast meeting: every caption gives the whole window's rows,
// and the window, drawing only when it gets to them, is left one drawing of the newest rows to
// do, however many captions came meanwhile. None of them is lost: the window shows them once it
// catches up, the screen reader hears every translation once, and the captions after that reach
// the window as before.
TEST(EngineNotices, AWindowThatFallsBehindDrawsOnlyTheNewestRows) {
  const testing::ListeningApplication app;
  WindowFixture f;
  f.window.set_translating(true);
  testing::HeardOnTheWindow heard(f.window);
  auto poster = std::make_shared<DrainingPoster>();
  std::array counters{std::make_shared<std::atomic<std::uint64_t>>(3),
                      std::make_shared<std::atomic<std::uint64_t>>(4)};
  EngineWindowAdapter adapter(f.window.as_weak(), poster, counters, nullptr);
  conversation::LiveConversation live;
  const auto languages = catalog::MeetingLanguages::zh_en();
  QStringList finished;
  int said = 0;
  // Each sentence as its speech and then its translation, the sides taking turns; a window that
  // keeps up draws after each caption.
  const auto say = [&](int count, bool window_keeps_up) {
    for (int i = 0; i < count; ++i, ++said) {
      const Direction d = said % 2 == 0 ? Direction::Speak : Direction::Listen;
      const std::string heard_text = fmt::format("第{}句。", said);
      const std::string translation = fmt::format("Sentence {}.", said);
      finished.push_back(QString::fromStdString(translation));
      for (const auto& [text, translated] : {std::pair{heard_text, false}, {translation, true}}) {
        live.append(
            d,
            languages,
            engine::CaptionEntry{d, text, translated, provider_wire::CaptionKind::completed});
        adapter.conversation(live.rows(true), live.first_time(), d, *counters[index_of(d)]);
        if (window_keeps_up) poster->run_all();
      }
    }
  };
  const auto last_shown = [&f] {
    const ui::ListModel* rows = f.window.caption_rows_model();
    return rows->get(rows->count() - 1).toMap()["translation"].toString();
  };
  constexpr int kBehind = 120;  // sentences the window falls behind: fewer than it shows
  say(static_cast<int>(conversation::kWindowRows), true);
  say(kBehind, false);
  EXPECT_EQ(poster->queued.size(), 1u) << "one drawing waits, not one per caption";
  poster->run_all();
  ASSERT_EQ(f.window.caption_rows_model()->count(), static_cast<int>(conversation::kWindowRows));
  EXPECT_EQ(last_shown(), finished.back());
  say(3, false);  // caught up, the window is given the next captions again
  EXPECT_EQ(poster->queued.size(), 1u);
  poster->run_all();
  EXPECT_EQ(last_shown(), finished.back());
  heard.listen();
  EXPECT_EQ(text_of(heard.texts.join('\n')), text_of(finished.join('\n')));
}

TEST(EngineNotices, NothingHappensOnceTheWindowIsGone) {
  auto poster = std::make_shared<DrainingPoster>();
  std::array counters{std::make_shared<std::atomic<std::uint64_t>>(1),
                      std::make_shared<std::atomic<std::uint64_t>>(1)};
  auto window = std::make_unique<ui::AppWindow>();
  EngineWindowAdapter adapter(window->as_weak(), poster, counters, nullptr);
  adapter.full_stop({providers::FailureReason::unclassified, "x"}, {1, 1});
  adapter.history_refresh();
  window.reset();
  poster->run_all();  // would crash on a dangling window
  EXPECT_TRUE(poster->queued.empty());
}

// The audio set-up's port writes, reads and registers each property and callback under the name
// the window gives it (a flag under one of its other names reads the same property).
TEST(WindowPort, EachNameReachesTheWindowsPropertyOrCallbackOfThatName) {
  using devices::WindowCallback;
  using devices::WindowFlag;
  using devices::WindowNotice;
  ui::AppWindow window;
  WindowPortAdapter port(window.as_weak(), nullptr);
  const std::pair<WindowFlag, const char*> flags[] = {
      {WindowFlag::english_ui, "english_ui"},
      {WindowFlag::virtual_mic_not_installed, "virtual_mic_not_installed"},
      {WindowFlag::meeting_bus_ready, "meeting_bus_ready"},
      {WindowFlag::meeting_bus_missing, "meeting_bus_missing"},
      {WindowFlag::device_check_running, "device_check_running"},
      {WindowFlag::device_refresh_after_preflight, "device_refresh_after_preflight"},
      {WindowFlag::virtual_devices_verified, "virtual_devices_verified"},
      {WindowFlag::hifi_setup_confirmed, "hifi_setup_confirmed"},
      {WindowFlag::source_is_meeting_bus, "source_is_meeting_bus"},
  };
  for (const auto& [flag, name] : flags) {
    SCOPED_TRACE(name);
    for (const bool value : {true, false}) {
      port.set_flag(flag, value);
      EXPECT_EQ(window.get_named(QString::fromUtf8(name)).toBool(), value);
      ASSERT_TRUE(window.set_named(QString::fromUtf8(name), !value));
      EXPECT_EQ(port.flag(flag), !value);
    }
  }
  const std::pair<WindowNotice, const char*> notices[] = {
      {WindowNotice::virtual_mic_status_text, "virtual_mic_status_text"},
      {WindowNotice::virtual_mic_detail, "virtual_mic_detail"},
      {WindowNotice::virtual_devices_detail, "virtual_devices_detail"},
      {WindowNotice::meeting_bus_status_text, "meeting_bus_status_text"},
      {WindowNotice::audio_setup_error, "audio_setup_error"},
  };
  for (const auto& [notice, name] : notices) {
    port.show_notice(notice, texts::verbatim_notice(name));
    EXPECT_EQ(window.get_named(QString::fromUtf8(name)).toString().toStdString(), name);
  }
  // Each callback as the window's button invokes it.
  const std::pair<WindowCallback, void (ui::AppWindow::*)()> callbacks[] = {
      {WindowCallback::request_start, &ui::AppWindow::invoke_request_start},
      {WindowCallback::run_hifi_configuration, &ui::AppWindow::invoke_retry_audio_setup},
      {WindowCallback::open_vb_audio_download, &ui::AppWindow::invoke_open_hifi_cable_download},
      {WindowCallback::open_sound_settings, &ui::AppWindow::invoke_open_sound_settings},
      {WindowCallback::confirm_hifi_setup, &ui::AppWindow::invoke_confirm_hifi_setup},
      {WindowCallback::test_virtual_cables, &ui::AppWindow::invoke_recheck_virtual_devices},
  };
  std::vector<int> called;
  for (std::size_t i = 0; i < std::size(callbacks); ++i)
    port.register_callback(callbacks[i].first, [&called, i] { called.push_back(int(i)); });
  for (const auto& [callback, invoke] : callbacks) (window.*invoke)();
  EXPECT_EQ(called, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace velsor::program
