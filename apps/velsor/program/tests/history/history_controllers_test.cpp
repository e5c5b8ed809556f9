// The history page's handlers driven through the real window: an archive on disk with a
// hand-driven clock, a fake clipboard and hand-fired notice timers.
#include "history/history_controllers.hpp"

#include "app/application_end.hpp"
#include "app/window_bridge.hpp"
#include "heard_on_the_window.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller_fixture.hpp"
#include "interface/interface_controllers.hpp"
#include "quick_items.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/test/time_zone.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/ui/qml_types.hpp"

namespace velsor::program {
namespace {

// Holds the action of its last start; the test fires it when the delay would have passed.
struct HandTimer final : NoticeTimer {
  void start(std::function<void()> next) override {
    action = std::move(next);
    ++starts;
  }
  void fire() {
    auto run = std::exchange(action, nullptr);
    if (run) run();
  }
  std::function<void()> action;
  int starts = 0;
};

struct Said {
  bool mine;
  std::string original;
  std::string translation;
};

std::string text(const QVariant& v) {
  return v.toString().toStdString();
}

class HistoryControllers : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    app::SessionArchive::Deps deps;
    deps.clock = &clock;
    auto opened = app::SessionArchive::open(dir.path() / "sessions", deps);
    ASSERT_TRUE(opened.has_value());
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*opened));
    install();
  }

  void install() {
    HistoryPorts ports;
    ports.copy_to_clipboard = [this](const QString& t) {
      copied.push_back(t.toStdString());
      return clipboard_works;
    };
    ports.toast_timer = toast;
    ports.notice_timer = notices;
    ports.date_timer = dates;
    ports.captions_timer = captions;
    ports.folder_timer = folders;
    ports.export_dir = export_dir;
    install_history_controllers(history_context(p), window, std::move(ports));
  }

  // Archives one finished session and returns its id; captions are a second apart.
  std::string archive_session(std::string direction, std::vector<Said> said,
                              std::pair<std::string, std::string> codes = {"zh", "en"},
                              app::SessionMode mode = app::SessionMode::meeting) {
    auto archive = app::lock_shared_history(p.history);
    EXPECT_TRUE(archive
                    ->begin_session(app::read_service_text("豆包同声传译"),
                                    std::move(direction),
                                    mode,
                                    codes.first,
                                    codes.second,
                                    std::nullopt)
                    .has_value());
    const std::string id = archive->current().value_or("");
    std::vector<app::CaptionRow> rows;
    for (auto& s : said) {
      clock.advance(std::chrono::seconds(1));
      rows.push_back({s.original, s.translation, s.mine});
      EXPECT_TRUE(archive->update_captions(rows).has_value());
    }
    clock.advance(std::chrono::minutes(3));
    EXPECT_TRUE(archive->finish_current().has_value());
    return id;
  }

  // Begins a meeting that runs with one caption and returns its id (empty when it could not).
  std::string begin_running_meeting() {
    auto archive = app::lock_shared_history(p.history);
    if (!archive->begin_meeting(app::read_service_text("豆包同声传译"), "zh-en", "zh", "en"))
      return {};
    if (!archive->update_captions(std::vector<app::CaptionRow>{{"你好", "Hello", true}})) return {};
    return archive->current().value_or("");
  }

  // The archive as the program runs it, its files written through `folder` on a writer's
  // thread, whose failure reports gather in `writer_reports`; null when the writer or the
  // archive could not start.
  std::shared_ptr<app::ArchiveWriter> archive_on_a_writer() {
    auto writer = app::ArchiveWriter::start(
        folder, [this](const app::ArchiveWrite& w, const platform::IoError&) {
          writer_reports.push_back(w.path.string());
        });
    if (!writer) return nullptr;
    app::SessionArchive::Deps deps;
    deps.clock = &clock;
    deps.fs = &folder;
    deps.writer = *writer;
    auto opened = app::SessionArchive::open(dir.path() / "sessions", deps);
    if (!opened) return nullptr;
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*opened));
    return *writer;
  }
  // Once the writer has written what came before, the page lists every record and shows `id`'s.
  // False when the writes did not end within `bound`.
  bool shown_once_written(app::ArchiveWriter& writer, const std::string& id,
                          std::chrono::seconds bound) {
    if (!writer.finish(bound)) return false;
    window.invoke_history_search_changed(QString());
    window.invoke_select_record(QString::fromStdString(id));
    return true;
  }
  platform::FaultInjectingFileSystem folder;
  std::vector<std::string> writer_reports;

  std::vector<std::string> ids(ui::ListModel* model) {
    std::vector<std::string> out;
    for (const auto& row : model->rows()) out.push_back(text(row.toMap()["id"]));
    return out;
  }

  std::string notice_text() const { return window.get_history_notice().toStdString(); }

  ManualClock clock;
  velsor::test::TempDir dir;
  velsor::test::TempDir downloads;
  Result<std::filesystem::path> export_dir = downloads.path() / "Downloads";
  std::shared_ptr<HandTimer> toast = std::make_shared<HandTimer>();
  std::shared_ptr<HandTimer> notices = std::make_shared<HandTimer>();
  std::shared_ptr<HandTimer> dates = std::make_shared<HandTimer>();
  std::shared_ptr<HandTimer> captions = std::make_shared<HandTimer>();
  std::shared_ptr<HandTimer> folders = std::make_shared<HandTimer>();
  bool clipboard_works = true;
  std::vector<std::string> copied;
};

// The captions of a meeting that went quiet reach the disk while it runs, as a start after a
// killed run reads them: the archive held them back for its save interval, and a look at each
// firing of the captions timer writes them once the interval has passed.
TEST_F(HistoryControllers, CaptionsHeldBackByTheSaveIntervalReachTheDiskWhileTheMeetingRuns) {
  std::string id;
  {
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(
        archive->begin_meeting(app::read_service_text("豆包同声传译"), "zh-en", "zh", "en"));
    id = archive->current().value_or("");
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(archive->update_captions(std::vector<app::CaptionRow>{{"你好", "Hello", true}}));
  }
  // What a start after a kill finds: the session folder read as it stands now.
  const auto captions_on_disk = [&] {
    const auto copy = dir.path() / "read-after-kill";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(dir.path() / "sessions", copy);
    auto read = app::SessionArchive::open(copy);
    const app::Session* s = read ? read->find(id) : nullptr;
    return s ? s->captions.size() : std::size_t{0};
  };
  const int starts = captions->starts;
  clock.advance(std::chrono::milliseconds(1'000));
  captions->fire();
  EXPECT_EQ(captions_on_disk(), 0u);  // within the interval: held
  EXPECT_EQ(captions->starts, starts + 1);
  clock.advance(std::chrono::milliseconds(1'000));
  captions->fire();
  EXPECT_EQ(captions_on_disk(), 1u);
  EXPECT_EQ(captions->starts, starts + 2);  // it goes on looking
}

// The record of the meeting that runs, opened while it runs, goes on with its captions at each
// look of the captions timer; a finished record shown meanwhile is left as it is.
TEST_F(HistoryControllers, TheRunningMeetingsOpenRecordFollowsItsCaptions) {
  const std::string earlier = archive_session("zh-en", {{true, "早上好", "Good morning"}});
  std::string id;
  std::vector<app::CaptionRow> said{{"你好", "Hello", true}};
  {
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(
        archive->begin_meeting(app::read_service_text("豆包同声传译"), "zh-en", "zh", "en"));
    id = archive->current().value_or("");
    ASSERT_TRUE(archive->update_captions(said));
  }
  const auto say = [&](std::string original) {
    said.push_back({std::move(original), "", false});
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(archive->update_captions(said));
  };
  const auto originals = [&] {
    std::vector<std::string> out;
    for (const auto& row : window.history_record_rows_model()->rows())
      out.push_back(text(row.toMap().value("original")));
    return out;
  };
  window.invoke_select_record(QString::fromStdString(id));
  ASSERT_EQ(originals(), (std::vector<std::string>{"你好"}));
  say("谢谢");
  captions->fire();
  EXPECT_EQ(originals(), (std::vector<std::string>{"你好", "谢谢"}));
  EXPECT_EQ(window.get_history_selected_id().toStdString(), id);

  window.invoke_select_record(QString::fromStdString(earlier));
  say("再见");
  captions->fire();
  EXPECT_EQ(originals(), (std::vector<std::string>{"早上好"}));
  EXPECT_EQ(window.get_history_selected_id().toStdString(), earlier);
}

// The running meeting's rows, in the newest sessions and in a search that finds it, give the
// length its open record gives, at each look of the captions timer, also with no record open;
// each row is edited in place, the lists neither rebuilt nor reset.
TEST_F(HistoryControllers, TheRunningMeetingsRowsGiveTheLengthItsRecordGives) {
  window.set_english_ui(true);
  const std::string earlier = archive_session("zh-en", {{true, "早上好", "Good morning"}});
  std::string id;
  {
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(
        archive->begin_meeting(app::read_service_text("豆包同声传译"), "zh-en", "zh", "en"));
    id = archive->current().value_or("");
    ASSERT_TRUE(archive->update_captions(std::vector<app::CaptionRow>{{"你好", "Hello", true}}));
  }
  clock.advance(std::chrono::seconds(1));
  window.set_history_search_text("hello");
  window.invoke_history_search_changed("hello");
  window.invoke_select_record(QString::fromStdString(id));
  ui::ListModel* lists[] = {window.history_all_rows_model(), window.history_rows_model()};
  const auto meta_of = [&](ui::ListModel* model, const std::string& session) {
    for (const auto& row : model->rows())
      if (text(row.toMap().value("id")) == session) return text(row.toMap().value("meta"));
    return std::string("(no row)");
  };
  // The length is the line's middle part: "{start} · {length} · {service}".
  const auto length_in = [](const std::string& line) {
    const std::string between = " · ";
    const auto from = line.find(between);
    if (from == std::string::npos) return line;
    const auto start = from + between.size();
    return line.substr(start, line.find(between, start) - start);
  };
  ASSERT_EQ(length_in(meta_of(lists[0], id)), "1 s");
  ASSERT_EQ(length_in(meta_of(lists[1], id)), "1 s");
  const std::string earlier_row = meta_of(lists[0], earlier);
  std::vector<std::unique_ptr<QSignalSpy>> rebuilt;
  for (auto* model : lists) {
    rebuilt.push_back(std::make_unique<QSignalSpy>(model, &QAbstractItemModel::modelReset));
    rebuilt.push_back(std::make_unique<QSignalSpy>(model, &QAbstractItemModel::rowsInserted));
    rebuilt.push_back(std::make_unique<QSignalSpy>(model, &QAbstractItemModel::rowsRemoved));
  }

  struct Look {
    std::chrono::seconds later;
    bool record_open;
    std::string length;
  };
  for (const Look& look : {Look{std::chrono::seconds(7), true, "8 s"},
                           Look{std::chrono::seconds(60), false, "1 min"}}) {
    SCOPED_TRACE(look.length);
    if (!look.record_open) window.set_history_selected_id(QString());
    clock.advance(look.later);
    captions->fire();
    for (auto* model : lists) EXPECT_EQ(length_in(meta_of(model, id)), look.length);
    if (look.record_open) {
      const std::string record = window.get_history_record_meta().toStdString();
      EXPECT_NE(record.find(meta_of(lists[0], id)), std::string::npos) << record;
    }
  }
  EXPECT_EQ(meta_of(lists[0], earlier), earlier_row);
  for (const auto& spy : rebuilt) EXPECT_EQ(spy->count(), 0);
}

TEST_F(HistoryControllers, SelectingFillsTheRecordPaneInTheInterfaceLanguage) {
  const std::string id = archive_session(
      "zh-en", {{true, "你好，各位", "Hello, everyone"}, {false, "Thanks", "谢谢"}}, {"zh", "en"});
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    window.invoke_select_record(QString::fromStdString(id));
    EXPECT_EQ(window.get_history_selected_id().toStdString(), id);
    EXPECT_EQ(window.get_history_record_title().toStdString(), "你好，各位");
    const std::string meta = window.get_history_record_meta().toStdString();
    EXPECT_NE(meta.find(english ? "Doubao Interpreter" : "豆包同声传译"), std::string::npos)
        << meta;
    EXPECT_NE(meta.find(english ? "3 min" : "3 分钟"), std::string::npos) << meta;
    const auto rows = window.history_record_rows_model()->rows();
    ASSERT_EQ(rows.size(), 2);
    const auto own = rows[0].toMap();
    const auto other = rows[1].toMap();
    EXPECT_EQ(text(own["original"]), "你好，各位");
    EXPECT_EQ(text(own["translation"]), "Hello, everyone");
    EXPECT_TRUE(own["mine"].toBool());
    EXPECT_FALSE(own["venue"].toBool());
    // The other side speaks the session's pair the other way round; the codes tag the lines
    // as the live transcript does.
    EXPECT_EQ(text(own["source_code"]) + ">" + text(own["target_code"]), "ZH>EN");
    EXPECT_EQ(text(other["source_code"]) + ">" + text(other["target_code"]), "EN>ZH");
    // Captions a second apart have clock times a second apart.
    EXPECT_EQ(text(own["time"]).size(), 8U);
    EXPECT_NE(text(own["time"]), text(other["time"]));
  }
}

TEST_F(HistoryControllers, TheEnglishToChineseFlagFollowsTheSessionsLanguages) {
  struct Case {
    std::string direction;
    std::pair<std::string, std::string> codes;
    bool en_zh;
  };
  for (const auto& c : {Case{"中文 ⇄ English", {"en", "zh"}, true},
                        Case{"English ⇄ 中文", {"zh", "en"}, false},
                        Case{"English → 日本語", {"ja", "en"}, false},
                        // Files of earlier builds name no codes: their direction text decides.
                        Case{"en-zh", {"", ""}, true},
                        Case{"English → 中文", {"", ""}, true},
                        Case{"English", {"", ""}, true},
                        Case{"Englis", {"", ""}, false},
                        Case{"zh-en", {"", ""}, false},
                        Case{"en-zh ", {"", ""}, false}}) {
    SCOPED_TRACE(c.direction + " " + c.codes.first);
    const std::string id = archive_session(c.direction, {{true, "a", "b"}}, c.codes);
    window.set_history_record_venue(!c.en_zh);
    window.invoke_select_record(QString::fromStdString(id));
    EXPECT_EQ(window.get_history_record_venue(), c.en_zh);
  }
}

TEST_F(HistoryControllers, VenueRecordsMarkTheirRowsAndUnknownIdsChangeNothing) {
  const std::string venue = archive_session(
      "zh → en", {{false, "开场", "Opening"}}, {"zh", "en"}, app::SessionMode::venue);
  window.invoke_select_record(QString::fromStdString(venue));
  ASSERT_EQ(window.history_record_rows_model()->count(), 1);
  EXPECT_TRUE(window.history_record_rows_model()->rows()[0].toMap()["venue"].toBool());
  const auto title = window.get_history_record_title();

  for (const char* unknown : {"", "no-such-session", "../sessions"}) {
    window.invoke_select_record(QString::fromUtf8(unknown));
    EXPECT_EQ(window.get_history_selected_id().toStdString(), venue);
    EXPECT_EQ(window.get_history_record_title(), title);
    EXPECT_EQ(window.history_record_rows_model()->count(), 1);
  }
}

TEST_F(HistoryControllers, SearchesRebuildTheListsAndTheSidebarKeepsTheNewestFive) {
  std::vector<std::string> all;
  for (int i = 0; i < 8; ++i) {
    all.insert(all.begin(),
               archive_session(
                   "zh-en", {{true, i == 3 ? "budget review" : "会议 " + std::to_string(i), "x"}}));
  }
  window.invoke_history_search_changed(QString());
  EXPECT_EQ(ids(window.history_rows_model()), all);
  EXPECT_EQ(ids(window.history_all_rows_model()),
            std::vector<std::string>(all.begin(), all.begin() + 5));

  window.set_history_search_text("BUDGET");
  window.invoke_history_search_changed("BUDGET");
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{all[4]});
  EXPECT_EQ(ids(window.history_all_rows_model()).size(), 5U);

  window.invoke_history_search_changed("nothing like this");
  EXPECT_TRUE(ids(window.history_rows_model()).empty());
  EXPECT_EQ(ids(window.history_all_rows_model()).size(), 5U);
}

// A window left open past midnight: the lists and the shown record call the sessions of the day
// before "Yesterday" from the next look at the date on, in the window's language, without a
// search or a meeting to build them again.
TEST_F(HistoryControllers, TheDayLabelsMoveOnWithTheDateWhileTheWindowStaysOpen) {
  for (const bool english : {true, false}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    const std::string id = archive_session("zh-en", {{true, "晚上好", "Good evening"}});
    window.invoke_history_search_changed(QString());
    window.invoke_select_record(QString::fromStdString(id));
    const std::string today = english ? "Today" : "今天";
    const std::string yesterday = english ? "Yesterday" : "昨天";
    auto first_label = [&] {
      return text(window.history_all_rows_model()->rows().at(0).toMap()["date_label"]);
    };
    ASSERT_EQ(first_label(), today);

    dates->fire();  // the same date: nothing changes
    EXPECT_EQ(first_label(), today);
    clock.advance(std::chrono::hours(24));
    dates->fire();
    EXPECT_EQ(first_label(), yesterday);
    EXPECT_EQ(text(window.history_rows_model()->rows().at(0).toMap()["date_label"]), yesterday);
    EXPECT_TRUE(window.get_history_record_meta().toStdString().starts_with(yesterday))
        << window.get_history_record_meta().toStdString();
    clock.advance(std::chrono::hours(24));
  }
}

// A traveller whose computer takes the new zone while the window stays open: at the next look
// the lists, the shown record and its caption times give the sessions' times in the new zone,
// on the same date, without a search or a meeting to build them again.
TEST_F(HistoryControllers, TheTimesFollowAZoneChangedWhileTheWindowStaysOpen) {
  velsor::test::TimeZoneForTest zone("UTC0");
  window.set_english_ui(true);
  // Starts at 22:13:20 UTC, its caption a second later.
  const std::string id = archive_session("zh-en", {{true, "晚上好", "Good evening"}});
  window.invoke_history_search_changed(QString());
  window.invoke_select_record(QString::fromStdString(id));
  auto shown = [&] {
    return std::vector<std::string>{
        text(window.history_all_rows_model()->rows().at(0).toMap()["meta"]),
        text(window.history_rows_model()->rows().at(0).toMap()["meta"]),
        window.get_history_record_meta().toStdString(),
        text(window.history_record_rows_model()->rows().at(0).toMap()["time"])};
  };
  ASSERT_EQ(shown()[0], "22:13 · 3 min · Doubao Interpreter");
  ASSERT_EQ(shown()[3], "22:13:21");

  zone.travel_to("UTC+5");  // five hours west: 17:13 the same day
  dates->fire();
  const auto after = shown();
  EXPECT_EQ(after[0], "17:13 · 3 min · Doubao Interpreter");
  EXPECT_EQ(after[1], "17:13 · 3 min · Doubao Interpreter");
  EXPECT_TRUE(after[2].starts_with("Today 17:13 · 3 min")) << after[2];
  EXPECT_EQ(after[3], "17:13:21");
}

// A search that finds nothing draws "No records match “…”" where the list was, the keyboard
// staying in the search box: a screen reader hears it once as the list empties, not again at
// each key typed on while nothing matches, and again once a search in between found something.
TEST_F(HistoryControllers, ASearchThatFindsNothingIsHeardOnceAsTheListEmpties) {
  archive_session("zh-en", {{true, "budget review", "预算评审"}});
  struct Typed {
    const char* search;
    std::string heard;
  };
  const std::vector<Typed> typed = {
      {"b", ""},
      {"bx", "没有与“bx”匹配的记录"},
      {"bxy", ""},
      {"b", ""},
      {"预算", ""},
      {"预算 x", "没有与“预算 x”匹配的记录"},
      {"", ""},
  };
  const testing::ListeningApplication app;
  testing::HeardOnTheWindow heard(window);
  window.set_current_page(ui::WindowPage::History);
  window.invoke_history_search_changed(QString());
  for (const auto& t : typed) {
    SCOPED_TRACE(t.search);
    // As the search box does: a search is stored before its list comes, an emptied one after.
    const QString search = QString::fromUtf8(t.search);
    if (!search.isEmpty()) window.set_history_search_text(search);
    window.invoke_history_search_changed(search);
    if (search.isEmpty()) window.set_history_search_text(search);
    heard.listen();
    EXPECT_EQ(heard.texts.join(u'|').toStdString(), t.heard);
    heard.texts.clear();
  }
  window.set_english_ui(true);
  window.set_history_search_text(QStringLiteral("zzz"));
  window.invoke_history_search_changed(QStringLiteral("zzz"));
  heard.listen();
  EXPECT_EQ(heard.texts.join(u'|').toStdString(), "No records match “zzz”");
}

TEST_F(HistoryControllers, PersonalUsageRowsStopAtOneHundred) {
  archive_session("zh-en", {{true, "a", "b"}});
  {
    auto archive = app::lock_shared_history(p.history);
    const std::string id = archive->sessions().front().id;
    for (int i = 0; i < 120; ++i) {
      provider_wire::UsageBill bill;
      bill.id = "bill-" + std::to_string(i);
      bill.model = "model-" + std::to_string(i);
      bill.finalized = true;
      ASSERT_TRUE(archive->record_bill(id, bill, true).has_value());
    }
  }
  window.invoke_history_search_changed(QString());
  EXPECT_EQ(window.recent_sessions_model()->count(), 100);
}

// A meeting that failed, with or without a code, tells its failure in its usage row as the
// window told it, in the window's language, and so after a restart in the other language; a
// bill an earlier build wrote, which holds only the failure's code and words, keeps telling
// those.
TEST_F(HistoryControllers, AFailedMeetingsUsageTellsItsFailureInTheWindowsLanguage) {
  const std::string id = archive_session("zh-en", {{true, "你好", "Hello"}});
  {
    auto archive = app::lock_shared_history(p.history);
    provider_wire::UsageBill bill;
    bill.id = "told";
    bill.model = "qwen3.8-livetranslate-flash-realtime";
    bill.connected_ms = 1000;
    bill.failure = provider_wire::BillFailure::failed(
        {}, "network: connect refused", texts::Notice(texts::NoticeKind::generic_network));
    ASSERT_TRUE(archive->record_bill(id, bill, true).has_value());
    bill.id = "words";
    bill.direction = Direction::Listen;
    bill.failure = provider_wire::BillFailure::failed({}, "socket: closed");
    ASSERT_TRUE(archive->record_bill(id, bill, true).has_value());
    bill.id = "coded";
    bill.model = "doubao-ast";
    bill.failure = provider_wire::BillFailure::failed(
        "INSUFFICIENT_BALANCE",
        "余额不足",
        texts::Notice(texts::NoticeKind::insufficient_balance_retry));
    ASSERT_TRUE(archive->record_bill(id, bill, true).has_value());
    bill.id = "coded words";
    bill.direction = Direction::Speak;
    bill.failure = provider_wire::BillFailure::failed("RTC_SESSION_LIMIT", "时长已满");
    ASSERT_TRUE(archive->record_bill(id, bill, true).has_value());
  }
  // The line of each row that says why its usage is incomplete.
  const auto reasons = [&] {
    std::vector<std::string> out;
    for (const auto& row : window.recent_sessions_model()->rows()) {
      const std::string detail = text(row.toMap()["detail"]);
      const auto first_end = detail.find('\n');
      out.push_back(first_end == std::string::npos ? "" : detail.substr(first_end + 1));
    }
    return out;
  };
  const std::vector<std::string> chinese = {"网络不佳或连接暂时异常，请重试",
                                            "socket: closed",
                                            "余额不足，请充值后重试",
                                            "RTC_SESSION_LIMIT: 时长已满"};
  const std::vector<std::string> english = {
      "Network conditions are poor or the connection was interrupted. Please try again.",
      "socket: closed",
      "Insufficient balance. Recharge and try again.",
      "RTC_SESSION_LIMIT: 时长已满"};
  window.invoke_history_search_changed(QString());
  EXPECT_EQ(reasons(), chinese);
  window.set_english_ui(true);
  window.invoke_history_search_changed(QString());
  EXPECT_EQ(reasons(), english);

  // The program starts again over the same folder, its window in the other language.
  for (const bool in_english : {false, true}) {
    SCOPED_TRACE(in_english);
    app::SessionArchive::Deps deps;
    deps.clock = &clock;
    auto reopened = app::SessionArchive::open(dir.path() / "sessions", deps);
    ASSERT_TRUE(reopened.has_value());
    *app::lock_shared_history(p.history) = std::move(*reopened);
    window.set_english_ui(in_english);
    window.invoke_history_search_changed(QString());
    EXPECT_EQ(reasons(), in_english ? english : chinese);
  }
}

TEST_F(HistoryControllers, DeletingTheShownRecordClearsThePaneAndKeepsTheSearch) {
  const std::string kept = archive_session("zh-en", {{true, "weekly sync", "x"}});
  const std::string gone = archive_session("zh-en", {{true, "weekly plan", "x"}});
  window.set_history_search_text("weekly");
  window.invoke_history_search_changed("weekly");
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    const std::string id = english ? kept : gone;
    window.invoke_select_record(QString::fromStdString(id));
    window.invoke_delete_record(QString::fromStdString(id));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sessions" / (id + ".json")));
    EXPECT_TRUE(window.get_history_selected_id().isEmpty());
    EXPECT_EQ(window.history_record_rows_model()->count(), 0);
    EXPECT_FALSE(window.get_history_record_title().isEmpty());
    EXPECT_EQ(window.get_history_search_text().toStdString(), "weekly");
    EXPECT_EQ(notice_text(), english ? "Record deleted" : "已删除这条记录");
    notices->fire();
    EXPECT_EQ(notice_text(), "");
  }
  EXPECT_TRUE(ids(window.history_rows_model()).empty());
  EXPECT_TRUE(ids(window.history_all_rows_model()).empty());
}

// The record of the meeting that runs is shown as one that cannot be deleted, from its
// selection until the meeting ends, while the lists are rebuilt under it; an ended one's can be.
TEST_F(HistoryControllers, TheRunningMeetingsRecordIsShownAsOneThatCannotBeDeleted) {
  const std::string ended = archive_session("zh-en", {{true, "周会", "weekly sync"}});
  const std::string running = begin_running_meeting();
  ASSERT_FALSE(running.empty());
  window.invoke_history_search_changed(QString());
  window.invoke_select_record(QString::fromStdString(ended));
  EXPECT_FALSE(window.get_history_record_running());
  window.invoke_select_record(QString::fromStdString(running));
  EXPECT_TRUE(window.get_history_record_running());
  window.invoke_history_search_changed(QString());
  EXPECT_TRUE(window.get_history_record_running());

  ASSERT_TRUE(app::lock_shared_history(p.history)->finish_current().has_value());
  window.invoke_history_search_changed(QString());
  EXPECT_EQ(window.get_history_selected_id().toStdString(), running);
  EXPECT_FALSE(window.get_history_record_running());
}

// An id that is not one of the archive's own sessions never reaches the file system: a
// session-like file outside the archive folder survives every attempt.
TEST_F(HistoryControllers, DeleteAndExportRefuseIdsThatNameNoSessionOfTheArchive) {
  const std::string id = archive_session("zh-en", {{true, "a", "b"}});
  const auto outside = dir.path() / "victim.json";
  std::ofstream(outside) << "{}";
  const auto exported_outside = dir.path() / "Velsor-x.srt";
  {
    // A session whose id is not the archive's own cannot be the current one either.
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(
        archive->begin_meeting(app::read_service_text("p"), "zh-en", "zh", "en").has_value());
  }
  const std::string open_id = [&] {
    auto archive = app::lock_shared_history(p.history);
    return *archive->current();
  }();

  struct Case {
    std::string id;
    std::string reason;
  };
  for (const auto& c : {Case{"../victim", "会话不存在"},
                        Case{"../sessions/../victim", "会话不存在"},
                        Case{"/tmp/victim", "会话不存在"},
                        Case{id + "/..", "会话不存在"},
                        Case{"", "会话不存在"},
                        Case{"no-such-session", "会话不存在"},
                        Case{open_id, "不能删除进行中的会话"}}) {
    SCOPED_TRACE(c.id);
    const int starts = notices->starts;
    window.invoke_delete_record(QString::fromStdString(c.id));
    EXPECT_EQ(notice_text(), "删除失败：" + c.reason);
    EXPECT_EQ(notices->starts, starts);
    if (c.id != open_id) {
      window.invoke_export_record(QString::fromStdString(c.id));
      EXPECT_EQ(notice_text(), "导出失败：会话不存在");
      EXPECT_EQ(notices->starts, starts);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(exported_outside));
  EXPECT_FALSE(std::filesystem::exists(*export_dir));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sessions" / (id + ".json")));
}

TEST_F(HistoryControllers, ExportWritesSubtitlesIntoTheDownloadsFolder) {
  const std::string id = archive_session("zh-en", {{true, "你好", "Hello"}});
  const auto file = *export_dir / ("Velsor-" + id + ".srt");
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    window.invoke_export_record(QString::fromStdString(id));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(notice_text(), (english ? "Exported to " : "已导出到 ") + file.string());
    // The speaker is named in the window's language.
    std::ifstream in(file);
    const std::string srt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(srt.find(english ? "[Me] 你好\nHello" : "[我] 你好\nHello"), std::string::npos)
        << srt;
  }

  // A file that stands where the Downloads folder should be: the export says which folder it
  // could not make and why, in the window's language.
  const auto blocked = downloads.path() / "Blocked";
  std::ofstream(blocked) << "x";
  export_dir = blocked;
  install();
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    window.invoke_export_record(QString::fromStdString(id));
    EXPECT_EQ(notice_text(),
              english
                  ? "Export failed: Could not create the folder " + blocked.string() +
                        ": Something else already has that name"
                  : "导出失败：无法创建文件夹 " + blocked.string() + "：已有同名的文件或文件夹");
  }

  // Without a Downloads folder the export says so.
  export_dir = fail("HOME is not set");
  install();
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    window.invoke_export_record(QString::fromStdString(id));
    EXPECT_EQ(notice_text(),
              english ? "Export failed: The Downloads folder cannot be found"
                      : "导出失败：找不到下载文件夹");
  }
}

// Passes every call to the real file system; `probe` runs before each call that makes a file
// or folder under `watched`.
class ProbingFileSystem final : public platform::FileSystem {
 public:
  ProbingFileSystem(std::filesystem::path watched, std::function<void()> probe)
      : watched_(std::move(watched)), probe_(std::move(probe)) {}
  platform::IoResult<void> create_directories(const std::filesystem::path& dir,
                                              std::uint32_t mode) override {
    seen(dir);
    return real_.create_directories(dir, mode);
  }
  platform::IoResult<std::unique_ptr<platform::WritableFile>> create_new_file(
      const std::filesystem::path& path, std::uint32_t mode) override {
    seen(path);
    return real_.create_new_file(path, mode);
  }
  platform::IoResult<std::unique_ptr<platform::WritableFile>> open_append(
      const std::filesystem::path& path, std::uint32_t mode) override {
    seen(path);
    return real_.open_append(path, mode);
  }
  platform::IoResult<void> rename(const std::filesystem::path& from,
                                  const std::filesystem::path& to) override {
    seen(to);
    return real_.rename(from, to);
  }
  platform::IoResult<void> rename_new(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override {
    seen(to);
    return real_.rename_new(from, to);
  }
  platform::IoResult<void> sync_directory(const std::filesystem::path& dir) override {
    return real_.sync_directory(dir);
  }
  platform::IoResult<std::string> read_file(const std::filesystem::path& path,
                                            std::uint64_t max_bytes) override {
    return real_.read_file(path, max_bytes);
  }
  platform::IoResult<void> remove_file(const std::filesystem::path& path) override {
    return real_.remove_file(path);
  }
  platform::IoResult<std::vector<platform::DirEntry>> list_directory(
      const std::filesystem::path& dir) override {
    return real_.list_directory(dir);
  }
  platform::IoResult<platform::FileStatus> status(const std::filesystem::path& path) override {
    return real_.status(path);
  }

 private:
  void seen(const std::filesystem::path& path) {
    if (path.string().starts_with(watched_.string())) probe_();
  }
  platform::FileSystem& real_ = platform::real_file_system();
  std::filesystem::path watched_;
  std::function<void()> probe_;
};

// Other threads (the engine's, the venue's) wait on the archive: the lists, the record pane and
// an exported file are made only after its lock is released.
TEST_F(HistoryControllers, TheWindowAndTheExportAreWrittenWithTheArchiveUnlocked) {
  std::vector<bool> free_when_written;
  // Asked from another thread: the UI thread's own try of a mutex it holds would be undefined.
  const auto probe = [&] {
    free_when_written.push_back(
        std::async(std::launch::async, [&] { return p.history->try_lock().has_value(); }).get());
  };
  ProbingFileSystem probing(*export_dir, probe);
  app::SessionArchive::Deps deps;
  deps.clock = &clock;
  deps.fs = &probing;
  auto opened = app::SessionArchive::open(dir.path() / "sessions", deps);
  ASSERT_TRUE(opened.has_value());
  p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*opened));
  const std::string id = archive_session("zh-en", {{true, "你好", "Hello"}});
  for (ui::ListModel* model : {window.history_rows_model(),
                               window.history_all_rows_model(),
                               window.recent_sessions_model(),
                               window.history_record_rows_model()}) {
    QObject::connect(model, &QAbstractItemModel::modelReset, probe);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, probe);
    QObject::connect(model, &QAbstractItemModel::dataChanged, probe);
  }

  refresh_history_list(window, p.history);
  window.invoke_select_record(QString::fromStdString(id));
  refresh_history_list(window, p.history, true);
  window.invoke_history_search_changed(QStringLiteral("你"));
  const std::size_t window_writes = free_when_written.size();
  window.invoke_export_record(QString::fromStdString(id));
  ASSERT_TRUE(std::filesystem::exists(*export_dir / ("Velsor-" + id + ".srt")));

  EXPECT_GT(window_writes, 0U);
  EXPECT_GT(free_when_written.size(), window_writes);
  EXPECT_EQ(std::count(free_when_written.begin(), free_when_written.end(), false), 0);
}

// Far beyond what a few writes take on a local disk: the bound of a hang.
constexpr std::chrono::seconds kWritesDrained{20};

// As the program runs, the archive's files go on its writer's thread: a deletion whose file the
// folder keeps (read-only) says so, and the record stays listed and shown, as it stays on the
// disk, until a press that the folder takes deletes it.
TEST_F(HistoryControllers, ADeletionTheFolderRefusesSaysSoAndTheRecordStays) {
  const auto sessions = dir.path() / "sessions";
  const auto writer = archive_on_a_writer();
  ASSERT_TRUE(writer);
  const std::string id = archive_session("zh-en", {{true, "周会", "weekly sync"}});
  ASSERT_TRUE(shown_once_written(*writer, id, kWritesDrained));

  // What a read-only folder answers.
  folder.fail_always(platform::FsStep::remove,
                     platform::IoError{platform::IoErrorKind::permission_denied,
                                       "Read-only file system",
                                       platform::IoOp::none,
                                       {},
                                       EROFS});
  window.invoke_delete_record(QString::fromStdString(id));
  EXPECT_TRUE(notice_text().starts_with("删除失败：无法删除 ")) << notice_text();
  EXPECT_NE(notice_text().find(id), std::string::npos) << notice_text();
  EXPECT_EQ(notices->starts, 0);
  EXPECT_EQ(window.get_history_selected_id().toStdString(), id);
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{id});
  EXPECT_TRUE(std::filesystem::exists(sessions / (id + ".json")));
  {
    auto archive = app::lock_shared_history(p.history);
    EXPECT_NE(archive->find(id), nullptr);
  }
  // The record is searched and deleted as before.
  window.invoke_history_search_changed(QStringLiteral("周会"));
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{id});

  folder.clear();
  window.invoke_delete_record(QString::fromStdString(id));
  EXPECT_EQ(notice_text(), "已删除这条记录");
  EXPECT_FALSE(std::filesystem::exists(sessions / (id + ".json")));
  EXPECT_TRUE(ids(window.history_rows_model()).empty());
  // The window said what became of the deletion; the writer has nothing more to say of it.
  ASSERT_TRUE(writer->finish(kWritesDrained));
  EXPECT_TRUE(writer_reports.empty());
  p.history.reset();
}

// A meeting ended on a full disk, with nothing written after it: the page's periodic look at the
// folder tries its file again, so that room made reaches the disk while the program runs on, not
// only at its end, and a kill meanwhile loses nothing of the meeting.
TEST_F(HistoryControllers, AMeetingEndedOnAFullDiskReachesItOnceThereIsRoom) {
  const auto writer = archive_on_a_writer();
  ASSERT_TRUE(writer);
  std::string id;
  {
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(
        archive->begin_meeting(app::read_service_text("豆包同声传译"), "zh-en", "zh", "en"));
    id = archive->current().value_or("");
  }
  ASSERT_TRUE(writer->finish(kWritesDrained));
  folder.fail_always(platform::FsStep::write,
                     platform::IoError{platform::IoErrorKind::storage_full, "disk full"});
  {
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(archive->update_captions(std::vector<app::CaptionRow>{{"你好", "Hello", true}}));
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(archive->finish_current());
  }
  ASSERT_TRUE(velsor::test::wait_until([&] { return writer->idle(); }));
  ASSERT_TRUE(writer->owes_file(id));
  folder.clear();
  folders->fire();
  ASSERT_TRUE(velsor::test::wait_until([&] { return !writer->owes_file(id); }));
  auto read = app::SessionArchive::open(dir.path() / "sessions");
  ASSERT_TRUE(read);
  const app::Session* s = read->find(id);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->ended_at);
  EXPECT_EQ(s->captions.size(), 1u);
}

// The History folder removed while the program runs (a clean-up tool, or by hand): the record
// still shown is deleted as the person asks, and the page says so, instead of a failure to
// remove a file that is not there and the record listed again.
TEST_F(HistoryControllers, ARecordWhoseFolderWasRemovedIsDeletedAsAsked) {
  const auto writer = archive_on_a_writer();
  ASSERT_TRUE(writer);
  const std::string kept = archive_session("zh-en", {{true, "周会", "weekly sync"}});
  const std::string id = archive_session("zh-en", {{true, "周报", "weekly report"}});
  ASSERT_TRUE(shown_once_written(*writer, id, kWritesDrained));
  std::filesystem::remove_all(dir.path() / "sessions");

  window.invoke_delete_record(QString::fromStdString(id));
  EXPECT_EQ(notice_text(), "已删除这条记录");
  EXPECT_TRUE(window.get_history_selected_id().isEmpty());
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{kept});
  ASSERT_TRUE(writer->finish(kWritesDrained));
  EXPECT_TRUE(writer_reports.empty());
  p.history.reset();
}

constexpr std::string_view kFileGone = "这条记录的文件已被移走或删除，记录已不在列表中";

// The sessions folder moved away while the program runs, and back: the page offers only the
// records whose files are there, the shown one leaves the pane and the page says why, and they
// all come back with the folder. A meeting that runs stays listed: it is still being made.
TEST_F(HistoryControllers, TheListsFollowTheFolderMovedAwayAndBack) {
  const std::string older = archive_session("zh-en", {{true, "周会", "weekly sync"}});
  const std::string shown = archive_session("zh-en", {{true, "周报", "weekly report"}});
  const std::string running = begin_running_meeting();
  ASSERT_FALSE(running.empty());
  window.invoke_history_search_changed(QString());
  window.invoke_select_record(QString::fromStdString(shown));
  ASSERT_EQ(ids(window.history_rows_model()), (std::vector<std::string>{running, shown, older}));

  const auto sessions = dir.path() / "sessions";
  const auto away = dir.path() / "away";
  std::filesystem::rename(sessions, away);
  const int looks = folders->starts;
  folders->fire();
  EXPECT_EQ(folders->starts, looks + 1);  // it goes on looking
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{running});
  EXPECT_EQ(ids(window.history_all_rows_model()), std::vector<std::string>{running});
  EXPECT_TRUE(window.get_history_selected_id().isEmpty());
  EXPECT_EQ(window.history_record_rows_model()->count(), 0);
  EXPECT_EQ(notice_text(), kFileGone);
  notices->fire();  // it passes, as the folder may come back
  EXPECT_TRUE(notice_text().empty());

  std::filesystem::rename(away, sessions);
  folders->fire();
  EXPECT_EQ(ids(window.history_rows_model()), (std::vector<std::string>{running, shown, older}));
  window.invoke_select_record(QString::fromStdString(shown));
  EXPECT_EQ(window.get_history_selected_id().toStdString(), shown);
  EXPECT_EQ(window.get_history_record_title().toStdString(), "周报");
}

// While the sessions folder cannot be reached the page says so, and where it was, in place of
// an empty History that reads as if the person had no records; the words go with the folder
// back.
TEST_F(HistoryControllers, AFolderOutOfReachIsSaidWhereItWas) {
  const std::string id = archive_session("zh-en", {{true, "周会", "weekly sync"}});
  window.invoke_history_search_changed(QString());
  const auto sessions = dir.path() / "sessions";
  const auto away = dir.path() / "away";
  const auto folder_notice = [&] { return window.get_history_folder_notice().toStdString(); };
  const std::string unreachable =
      "会话记录不可用：无法列出文件夹 " + sessions.string() + "：文件或文件夹不存在";

  std::filesystem::rename(sessions, away);
  folders->fire();
  EXPECT_EQ(folder_notice(), unreachable);
  EXPECT_EQ(window.history_rows_model()->count(), 0);
  folders->fire();
  EXPECT_EQ(folder_notice(), unreachable);  // it stands while the folder is away
  std::filesystem::rename(away, sessions);
  folders->fire();
  EXPECT_EQ(folder_notice(), "");
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{id});
}

// A record opened from a list older than the folder (its file removed since the last look) is
// not shown as if it were there: the page says its file went, the record it showed stays, and
// the list loses it.
TEST_F(HistoryControllers, OpeningARecordWhoseFileWentSaysSo) {
  const std::string kept = archive_session("zh-en", {{true, "周会", "weekly sync"}});
  const std::string gone = archive_session("zh-en", {{true, "周报", "weekly report"}});
  window.invoke_history_search_changed(QString());
  window.invoke_select_record(QString::fromStdString(kept));
  ASSERT_TRUE(std::filesystem::remove(dir.path() / "sessions" / (gone + ".json")));

  window.invoke_select_record(QString::fromStdString(gone));
  EXPECT_EQ(notice_text(), kFileGone);
  EXPECT_EQ(window.get_history_selected_id().toStdString(), kept);
  EXPECT_EQ(window.get_history_record_title().toStdString(), "周会");
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{kept});
}

// A meeting that ended on a full disk has no file yet, but the writer still owes it: it stays
// listed and opens, for it is the person's, on its way to the disk.
TEST_F(HistoryControllers, ARecordWhoseFileTheWriterStillOwesStaysListed) {
  const auto writer = archive_on_a_writer();
  ASSERT_TRUE(writer);
  folder.fail_always(platform::FsStep::write,
                     platform::IoError{platform::IoErrorKind::storage_full,
                                       "No space left on device",
                                       platform::IoOp::write,
                                       {},
                                       ENOSPC});
  const std::string id = archive_session("zh-en", {{true, "周会", "weekly sync"}});
  ASSERT_TRUE(writer->finish(kWritesDrained));
  ASSERT_FALSE(std::filesystem::exists(dir.path() / "sessions" / (id + ".json")));
  window.invoke_history_search_changed(QString());
  folders->fire();
  window.invoke_select_record(QString::fromStdString(id));
  EXPECT_EQ(window.get_history_selected_id().toStdString(), id);
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{id});
  folder.clear();
  p.history.reset();
}

// A session that ended before any caption came, kept for its connection's bill: nothing is
// written, and the notice says why.
TEST_F(HistoryControllers, ASessionWithoutCaptionsExportsNothingAndSaysSo) {
  std::string id;
  {
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(
        archive->begin_meeting(app::read_service_text("豆包同声传译"), "zh-en", "zh", "en"));
    id = archive->current().value_or("");
    // A connection that was used bills, so the session is kept without a caption.
    const provider_wire::UsageBill bill{
        "b1", Direction::Speak, "m", 1, 2, 900, std::nullopt, false, std::nullopt, std::nullopt};
    ASSERT_TRUE(archive->record_bill(id, bill, false));
    ASSERT_TRUE(archive->finish_current());
  }
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    window.invoke_export_record(QString::fromStdString(id));
    EXPECT_EQ(notice_text(),
              english ? "This session has no captions: nothing was exported"
                      : "该会话没有字幕，未导出文件");
  }
  EXPECT_FALSE(std::filesystem::exists(*export_dir / ("Velsor-" + id + ".srt")));
}

TEST_F(HistoryControllers, TheNoticeTimerClearsOnlyTheTextItWasStartedWith) {
  const std::string first = archive_session("zh-en", {{true, "a", "b"}});
  const std::string second = archive_session("zh-en", {{true, "c", "d"}});

  // Two exports: the timer restarts with the second notice and clears it.
  window.invoke_export_record(QString::fromStdString(first));
  window.invoke_export_record(QString::fromStdString(second));
  EXPECT_EQ(notices->starts, 2);
  const std::string second_notice = notice_text();
  EXPECT_NE(second_notice.find(second), std::string::npos);
  notices->fire();
  EXPECT_EQ(notice_text(), "");

  // An export, then a failed delete: the failure stays when the timer fires.
  window.invoke_export_record(QString::fromStdString(first));
  window.invoke_delete_record("no-such-session");
  notices->fire();
  EXPECT_EQ(notice_text(), "删除失败：会话不存在");
}

// The disk full during a meeting or a venue, then room again: the failure is shown on the
// History page and on the live pages' line, in the words of the record that was not kept, until
// the archive is whole again; a History notice of something else the person did meanwhile stays
// there, and the live pages' line stands on through it.
TEST_F(HistoryControllers, ASessionSaveFailureStaysUntilTheArchiveIsWholeAgain) {
  const platform::IoError full{platform::IoErrorKind::storage_full,
                               "No space left on device",
                               platform::IoOp::write,
                               "/home/u/.config/Velsor/sessions/a.json"};
  struct Case {
    bool venue;
    NoticeKind kind;
    std::string text;
  };
  for (const Case& c :
       {Case{false,
             NoticeKind::session_save_failed,
             "保存会话失败：无法写入 /home/u/.config/Velsor/sessions/a.json：磁盘已满"},
        Case{true,
             NoticeKind::venue_record_save_failed,
             "会场记录保存失败：无法写入 /home/u/.config/Velsor/sessions/a.json：磁盘已满"}}) {
    SCOPED_TRACE(c.text);
    show_archive_write_failed(window, full, c.venue);
    EXPECT_EQ(window.shown_history_notice().kind(), c.kind);
    EXPECT_EQ(window.get_history_notice().toStdString(), c.text);
    EXPECT_EQ(window.get_session_save_notice().toStdString(), c.text);
    show_archive_whole_again(window);
    EXPECT_TRUE(window.get_history_notice().isEmpty());
    EXPECT_TRUE(window.get_session_save_notice().isEmpty());

    show_archive_write_failed(window, full, c.venue);
    window.show_history_notice(Notice(NoticeKind::exported_to, {"/home/u/Downloads/V.srt"}));
    EXPECT_EQ(window.get_session_save_notice().toStdString(), c.text);
    show_archive_whole_again(window);
    EXPECT_EQ(window.shown_history_notice().kind(), NoticeKind::exported_to);
    EXPECT_TRUE(window.get_session_save_notice().isEmpty());
    window.show_history_notice({});
  }
}

TEST_F(HistoryControllers, CopyShowsAToastThatClearsItself) {
  struct Case {
    bool works;
    bool english;
    std::string toast;
  };
  for (const auto& c : {Case{true, false, "已复制"},
                        Case{true, true, "Copied"},
                        Case{false, false, "复制失败"},
                        Case{false, true, "Copy failed"}}) {
    SCOPED_TRACE(c.toast);
    clipboard_works = c.works;
    window.set_english_ui(c.english);
    window.invoke_copy_text("caption text");
    EXPECT_EQ(copied.back(), "caption text");
    EXPECT_EQ(window.get_toast_text().toStdString(), c.toast);
    // Whatever the toast shows by then is cleared.
    window.show_toast_text(velsor::texts::verbatim_notice("something else"));
    toast->fire();
    EXPECT_EQ(window.get_toast_text().toStdString(), "");
  }
}

TEST_F(HistoryControllers, ALanguageSwitchShowsTheListsAndTheSelectedRecordAgain) {
  const std::string venue = archive_session(
      "zh → en", {{false, "开场", "Opening"}}, {"zh", "en"}, app::SessionMode::venue);
  InterfacePorts ports;
  ports.save_settings = store.saver();
  ports.select_translation = [](ui::AppWindow&, bool) -> Result<void> { return {}; };
  install_interface_controllers(interface_context(p), window, ports);
  window.invoke_history_search_changed(QString());
  window.invoke_select_record(QString::fromStdString(venue));
  EXPECT_EQ(window.get_history_record_title().toStdString(), "会场口译 · 开场");

  EXPECT_NE(text(window.get_history_record_meta()).find("分钟"), std::string::npos);

  window.set_english_ui(true);
  window.invoke_interface_language_changed(true);
  EXPECT_EQ(window.get_history_record_title().toStdString(), "Venue interpretation · 开场");
  EXPECT_NE(text(window.get_history_record_meta()).find("min"), std::string::npos)
      << text(window.get_history_record_meta());
  EXPECT_EQ(text(window.history_rows_model()->rows()[0].toMap()["date_label"]), "Today");

  // And back: the pane follows every switch, not only the first.
  window.set_english_ui(false);
  window.invoke_interface_language_changed(false);
  EXPECT_EQ(window.get_history_record_title().toStdString(), "会场口译 · 开场");
  EXPECT_NE(text(window.get_history_record_meta()).find("分钟"), std::string::npos);
}

TEST_F(HistoryControllers, APoisonedArchiveLockIsRecoveredWithALogLine) {
  const std::string id = archive_session("zh-en", {{true, "still here", "x"}});
  try {
    auto archive = app::lock_shared_history(p.history);
    throw std::runtime_error("worker failed while holding the archive");
  } catch (const std::runtime_error&) {}
  ASSERT_TRUE(p.history->is_poisoned());
  log::LogCapture capture;
  window.invoke_select_record(QString::fromStdString(id));
  EXPECT_EQ(window.get_history_record_title().toStdString(), "still here");
  EXPECT_EQ(
      capture.texts_starting_with("VELSOR_ARCHIVE"),
      std::vector<std::string>{"VELSOR_ARCHIVE recovering shared history after a worker panic"});
  EXPECT_FALSE(p.history->is_poisoned());
}

TEST_F(HistoryControllers, WithoutAnArchiveTheHandlersDoNothing) {
  p.history.reset();
  window.show_history_notice(velsor::texts::verbatim_notice("unchanged"));
  window.invoke_select_record("x");
  window.invoke_delete_record("x");
  window.invoke_export_record("x");
  window.invoke_history_search_changed("x");
  EXPECT_EQ(notice_text(), "unchanged");
  EXPECT_TRUE(window.get_history_selected_id().isEmpty());
}

// Two session files that did not read at the start, as the page says; each mended while the
// program runs (one cut short and copied again whole, one that a crash left full of zeros at its
// size and a backup put back over) is listed at the next look, and the count said goes with it,
// the words with the last one.
class HistoryWithFilesThatDidNotRead : public HistoryControllers {
 protected:
  void SetUp() override {
    const auto sessions = dir.path() / "sessions";
    std::filesystem::create_directories(sessions);
    for (const auto& [id, start] : {std::pair{"20250101T000000.000Z-a", "2025-01-01T09:00:00Z"},
                                    std::pair{"20250102T000000.000Z-b", "2025-01-02T09:00:00Z"}}) {
      app::Session s;
      s.id = id;
      s.started_at = time::parse_rfc3339(start).value();
      s.ended_at = s.started_at + std::chrono::minutes(5);
      s.service = app::read_service_text("豆包同声传译");
      s.direction = "zh-en";
      s.captions = {{true, "周会", "weekly sync", 1'000}};
      whole[id] = app::encode_session(s);
    }
    const std::string& a = whole["20250101T000000.000Z-a"];
    const std::string& b = whole["20250102T000000.000Z-b"];
    std::ofstream(sessions / "20250101T000000.000Z-a.json", std::ios::binary)
        << a.substr(0, a.size() / 2);
    std::ofstream(sessions / "20250102T000000.000Z-b.json", std::ios::binary)
        << std::string(b.size(), '\0');
    // Damaged an hour before they are mended: a mend's own time tells it apart.
    for (const auto& [id, bytes] : whole) {
      std::filesystem::last_write_time(
          sessions / (id + ".json"),
          std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    HistoryControllers::SetUp();
  }
  void mend(const std::string& id) {
    std::ofstream(dir.path() / "sessions" / (id + ".json"), std::ios::binary) << whole[id];
  }
  std::map<std::string, std::string> whole;
};

TEST_F(HistoryWithFilesThatDidNotRead, EachMendedFileIsListedAndTheCountSaidGoesWithIt) {
  const auto folder = (dir.path() / "sessions").string();
  // Said at the start as the program says it.
  window.show_history_notice(unreadable_sessions_notice(*app::lock_shared_history(p.history)));
  EXPECT_EQ(notice_text(), "无法读取的会话记录：2 个，未列出；文件保留在 " + folder);
  window.invoke_history_search_changed(QString());
  EXPECT_EQ(window.history_rows_model()->count(), 0);

  mend("20250101T000000.000Z-a");
  folders->fire();
  EXPECT_EQ(ids(window.history_rows_model()), std::vector<std::string>{"20250101T000000.000Z-a"});
  EXPECT_EQ(notice_text(), "无法读取的会话记录：1 个，未列出；文件保留在 " + folder);

  mend("20250102T000000.000Z-b");
  folders->fire();
  EXPECT_EQ(ids(window.history_rows_model()),
            (std::vector<std::string>{"20250102T000000.000Z-b", "20250101T000000.000Z-a"}));
  EXPECT_TRUE(notice_text().empty());
}

// A notice of something else stays over a look at the folder that lists a mended file.
TEST_F(HistoryWithFilesThatDidNotRead, AnotherNoticeStaysWhenAMendedFileIsListed) {
  window.show_history_notice(velsor::texts::verbatim_notice("another"));
  mend("20250101T000000.000Z-a");
  folders->fire();
  EXPECT_EQ(ids(window.history_all_rows_model()),
            std::vector<std::string>{"20250101T000000.000Z-a"});
  EXPECT_EQ(notice_text(), "another");
}

}  // namespace
}  // namespace velsor::program

// ---- The history page on the real QML window, fed by these controllers ---------------------

namespace velsor::program {
namespace {

class HistoryPageOnTheWindow : public HistoryControllers {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    HistoryControllers::SetUp();
  }
  void TearDown() override {
    shown_.reset();
    engine_.reset();
  }

  // The window as start-up shows it, on the history page.
  void show() {
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window);
    QQmlComponent root(engine_.get(), ui::root_component_url());
    shown_.reset(qobject_cast<QQuickWindow*>(root.create()));
    ASSERT_NE(shown_, nullptr) << root.errorString().toStdString();
    shown_->show();
    window.set_current_page(1);
  }

  // Waits, bounded, for an item of the window to exist (or to be gone).
  QQuickItem* item(const QString& name, bool present = true) {
    return testing::wait_for_quick_item(shown_->contentItem(), name, present);
  }

  static QString text_of(QQuickItem* item) { return item->property("text").toString(); }

  int argc_ = 1;
  char name_[7] = "velsor";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
  // Goes after the windows and engines declared below, before the application.
  EndsAfterWhatWindowsPosted delivered_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> shown_;
};

TEST_F(HistoryPageOnTheWindow, SearchSelectExportAndDeleteThroughThePage) {
  const std::string weekly = archive_session("zh-en", {{true, "weekly sync", "每周同步"}});
  const std::string review = archive_session("en-zh", {{false, "design review", "设计评审"}});
  refresh_history_list(window, p.history);
  show();

  // The list shows both sessions; a search through the field narrows it.
  ASSERT_NE(item(qtext("history_row:" + weekly)), nullptr);
  ASSERT_NE(item(qtext("history_row:" + review)), nullptr);
  QQuickItem* field = item("history_search_field");
  QMetaObject::invokeMethod(
      field, "user_edit", Q_ARG(QVariant, QVariant(QStringLiteral("design"))));
  EXPECT_EQ(window.get_history_search_text().toStdString(), "design");
  EXPECT_EQ(item(qtext("history_row:" + weekly), false), nullptr);
  ASSERT_NE(item(qtext("history_row:" + review)), nullptr);

  // Nothing matches: the no-match block; its link brings the whole list back.
  QMetaObject::invokeMethod(field, "user_edit", Q_ARG(QVariant, QVariant(QStringLiteral("zzz"))));
  QQuickItem* block = item("history_no_match");
  ASSERT_NE(block, nullptr);
  QMetaObject::invokeMethod(block, "clear_search");
  EXPECT_EQ(item("history_no_match", false), nullptr);
  EXPECT_TRUE(window.get_history_search_text().isEmpty());
  ASSERT_NE(item(qtext("history_row:" + weekly)), nullptr);

  // Selecting a row fills the record pane from the archive.
  EXPECT_NE(item("record_empty_text"), nullptr);
  QMetaObject::invokeMethod(item(qtext("history_row:" + review)), "activate");
  QQuickItem* title = item("record_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(text_of(title).toStdString(), "design review");
  QQuickItem* card = item("record_caption_card");
  ASSERT_NE(card, nullptr);
  // An English-to-Chinese record: the other side spoke Chinese, the codes of the session, tagged
  // as the live transcript tags them.
  EXPECT_EQ(card->property("original_text").toString().toStdString(), "design review");
  EXPECT_EQ(card->property("original_code").toString().toStdString(), "EN");

  // Export writes the subtitles and says where.
  QMetaObject::invokeMethod(item("record_export_button"), "activate");
  EXPECT_TRUE(std::filesystem::exists(*export_dir / ("Velsor-" + review + ".srt")));
  EXPECT_NE(notice_text().find("已导出到"), std::string::npos);

  // The deletion prompt confirms with delete_record: the pane gives way to the hint.
  window.invoke_delete_record(QString::fromStdString(review));
  EXPECT_NE(item("record_empty_text"), nullptr);
  EXPECT_EQ(item(qtext("history_row:" + review), false), nullptr);
  EXPECT_EQ(notice_text(), "已删除这条记录");

  // The last session gone and no search: the empty state.
  window.invoke_delete_record(QString::fromStdString(weekly));
  EXPECT_NE(item("history_empty_state"), nullptr);
}

// Clear search pressed twice by keyboard, as by one unsure the first press took, clears once:
// the keyboard lands in the search field, and the second press, the same key right after, is
// not typed into it as a search for a space. The next key typed there searches.
TEST_F(HistoryPageOnTheWindow, ClearSearchPressedTwiceByKeyboardLeavesTheSearchEmpty) {
  archive_session("zh-en", {{true, "weekly sync", "每周同步"}});
  refresh_history_list(window, p.history);
  show();
  shown_->requestActivate();
  struct Case {
    const char* clear;   // the control that clears
    const char* inside;  // what holds it
  };
  for (const Case& c : {Case{"clear_search_link", "history_no_match"},
                        Case{"clear_button", "history_search_field"}}) {
    SCOPED_TRACE(c.clear);
    QQuickItem* field = item("history_search_field");
    ASSERT_NE(field, nullptr);
    QMetaObject::invokeMethod(field, "user_edit", Q_ARG(QVariant, QVariant(QStringLiteral("zzz"))));
    QQuickItem* clear = testing::find_quick_item(item(c.inside), c.clear);
    ASSERT_NE(clear, nullptr);
    QQuickItem* keys = testing::find_quick_item(clear, "keys");
    ASSERT_NE(keys, nullptr);
    keys->forceActiveFocus(Qt::TabFocusReason);

    QTest::keyClick(shown_.get(), Qt::Key_Space);
    QTest::keyClick(shown_.get(), Qt::Key_Space);
    // The block goes with the search, and the keyboard comes to the field once it has gone.
    EXPECT_EQ(item("history_no_match", false), nullptr);
    QCoreApplication::processEvents();

    EXPECT_EQ(window.get_history_search_text().toStdString(), "");
    field = item("history_search_field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(text_of(field).toStdString(), "");
    QQuickItem* focused = shown_->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(field->isAncestorOf(focused));
    // Another key ends the hold at once.
    QTest::keyClick(shown_.get(), Qt::Key_W);
    EXPECT_EQ(window.get_history_search_text().toStdString(), "w");
  }
}

// A search typed by keyboard that finds nothing from its first letter on keeps the page and the
// keyboard in the field: every letter typed is searched for, and erasing them by keyboard brings
// the list back with the keyboard still there.
TEST_F(HistoryPageOnTheWindow, ASearchThatFindsNothingKeepsTheKeyboardInTheField) {
  archive_session("zh-en", {{true, "weekly sync", "每周同步"}});
  refresh_history_list(window, p.history);
  show();
  shown_->requestActivate();
  QQuickItem* field = item("history_search_field");
  ASSERT_NE(field, nullptr);
  QMetaObject::invokeMethod(field, "focus_input");
  const auto keyboard_in_field = [&] {
    QQuickItem* focused = shown_->activeFocusItem();
    return focused != nullptr && field->isAncestorOf(focused);
  };
  ASSERT_TRUE(keyboard_in_field());
  for (const Qt::Key key : {Qt::Key_Z, Qt::Key_Z, Qt::Key_Z}) {
    QTest::keyClick(shown_.get(), key);
    QCoreApplication::processEvents();
    ASSERT_TRUE(keyboard_in_field()) << window.get_history_search_text().toStdString();
    EXPECT_EQ(item("history_empty_state", false), nullptr);
  }
  EXPECT_EQ(window.get_history_search_text().toStdString(), "zzz");
  EXPECT_EQ(window.get_history_rows().size(), 0);
  EXPECT_NE(item("history_no_match"), nullptr);
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(shown_.get(), Qt::Key_Backspace);
    QCoreApplication::processEvents();
    ASSERT_TRUE(keyboard_in_field()) << window.get_history_search_text().toStdString();
    EXPECT_EQ(item("history_empty_state", false), nullptr);
  }
  EXPECT_EQ(window.get_history_search_text().toStdString(), "");
  EXPECT_EQ(window.get_history_rows().size(), 1);
}

// A meeting that runs while History is open puts its row on top of the list and changes it as
// its first sentence grows: the row that holds the keyboard keeps it, and the list stays where
// it was scrolled.
TEST_F(HistoryPageOnTheWindow, WhileAMeetingRunsTheRowThatHoldsTheKeyboardKeepsIt) {
  std::vector<std::string> archived;
  for (int i = 0; i < 12; ++i)
    archived.push_back(archive_session("zh-en", {{true, "meeting " + std::to_string(i), "x"}}));
  refresh_history_list(window, p.history);
  show();
  const QString held = qtext("history_row:" + archived[1]);
  QQuickItem* list = item("history_list");
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->property("contentHeight").toReal(), list->height());
  list->setProperty("contentY", 200);
  QQuickItem* keys = testing::find_quick_item(item(held), "keys");
  ASSERT_NE(keys, nullptr);
  keys->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(keys->hasActiveFocus());
  const qreal scrolled = list->property("contentY").toReal();

  std::string running;
  {
    auto archive = app::lock_shared_history(p.history);
    ASSERT_TRUE(archive->begin_meeting(app::read_service_text("p"), "zh-en", "zh", "en"));
    running = *archive->current();
  }
  for (const std::string said : {"Good", "Good morning", "Good morning, everyone"}) {
    SCOPED_TRACE(said);
    clock.advance(std::chrono::minutes(1));
    {
      auto archive = app::lock_shared_history(p.history);
      ASSERT_TRUE(archive->update_captions(std::vector<app::CaptionRow>{{said, "", true}}));
    }
    refresh_history_list(window, p.history);
    QQuickItem* focused = shown_->activeFocusItem();

    ASSERT_NE(focused, nullptr);
    ASSERT_NE(focused->parentItem(), nullptr);
    EXPECT_EQ(focused->parentItem()->objectName().toStdString(), held.toStdString());
    EXPECT_EQ(ids(window.history_rows_model()).front(), running);
  }
  // The new row above pushed the list down by its own height, no further.
  EXPECT_GE(list->property("contentY").toReal(), scrolled);
}

}  // namespace
}  // namespace velsor::program
