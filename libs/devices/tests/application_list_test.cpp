// The followed application list against the scripted stand-in host and the real host: one
// helper while the list is needed, none otherwise, and each list it writes as it comes.
#include "velsor/devices/application_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "fake_host_script.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices::audio_host {
namespace {

using namespace std::chrono_literals;
using testing::Script;
using testing::script_hex;
constexpr auto kListBound = 20s;  // generous bound on every wait for a list

constexpr std::string_view kZoom =
    R"({"id":"pid:10","label":"zoom","exe":"/opt/zoom","start_time":5,"active":false})";
constexpr std::string_view kMeet =
    R"({"id":"pid:11","label":"meet","exe":"/opt/meet","start_time":6,"active":false})";

std::string list_of(std::initializer_list<std::string_view> rows) {
  std::string out = "[";
  for (const auto row : rows) out += std::string(out.size() > 1 ? "," : "") + std::string(row);
  return out + "]\n";
}

std::vector<std::string> labels(const ProcessListResult& rows) {
  std::vector<std::string> out;
  if (rows) {
    for (const auto& row : *rows) out.push_back(row.label);
  }
  return out;
}

// The processes this test started that have not been reaped.
int children() {
  int found = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces, so the fields follow its ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    char state = 0;
    long parent = 0;
    if (fields >> state >> parent && parent == ::getpid()) ++found;
  }
  return found;
}

// Counts the news the list gives, and waits for it.
struct News {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  std::function<void()> hook() {
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    };
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kListBound, [&] { return count >= n; });
  }
};

TEST(ApplicationList, OneHelperRunsOnlyWhileTheListIsNeeded) {
  Script script("out:" + script_hex(list_of({kZoom})) + ";sleep:600000");
  ApplicationList list(VELSOR_FAKE_AUDIO_HOST);
  ASSERT_TRUE(list.host_available());
  // Nothing needed it yet: nothing runs, and there is nothing to list.
  EXPECT_EQ(labels(list.rows(0ms)), std::vector<std::string>{});
  EXPECT_EQ(children(), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int asked = 0; asked < 3; ++asked) ASSERT_TRUE(list.need(true).has_value());
    EXPECT_EQ(labels(list.rows(kListBound)), std::vector<std::string>{"zoom"});
    EXPECT_EQ(children(), 1);
    EXPECT_TRUE(list.following());
    EXPECT_EQ(script.args(), std::vector<std::string>{"--watch"});
    ASSERT_TRUE(list.need(false).has_value());
    EXPECT_EQ(children(), 0);
    EXPECT_FALSE(list.following());
    EXPECT_EQ(labels(list.rows(0ms)), std::vector<std::string>{});
  }
}

TEST(ApplicationList, EachListTheHelperWritesReplacesTheLast) {
  Script script("out:" + script_hex(list_of({kZoom})) +
                ";sleep:50;out:" + script_hex(list_of({kMeet, kZoom})) +
                ";sleep:50;out:" + script_hex(list_of({kMeet})) + ";sleep:600000");
  News news;
  ApplicationList list(VELSOR_FAKE_AUDIO_HOST);
  list.set_on_change(news.hook());
  ASSERT_TRUE(list.need(true).has_value());
  ASSERT_TRUE(news.wait_for(3));
  EXPECT_EQ(labels(list.rows(0ms)), std::vector<std::string>{"meet"});
  // Stopped by its owner, the helper's end is no news.
  ASSERT_TRUE(list.need(false).has_value());
  EXPECT_EQ(news.count, 3);
}

TEST(ApplicationList, AHelperThatEndsSaysWhyAndIsStartedAgainWhenNeeded) {
  using Kind = ProcessListFailure::Kind;
  struct Case {
    const char* name;
    std::string script;
    Kind kind;
    std::string words;  // empty: any
    int news;           // what the helper's lines and its end give
    // What a person reads of it where the source choices are made; never the helper's words.
    std::string chinese;
    std::string english;
  };
  const std::string ended_zh = "列出应用的程序已停止，请稍后重试";
  const std::string ended_en = "The program that lists the applications stopped; try again shortly";
  const Case cases[] = {
      {"its error event",
       R"(err:{"code":"capture_failed","event":"error","message":"refused"};exit:1)",
       Kind::ended,
       R"(audio process list ended: {"code":"capture_failed","event":"error","message":"refused"})",
       1,
       ended_zh,
       ended_en},
      {"silence", "exit:1", Kind::ended, std::string(kListEnded), 1, ended_zh, ended_en},
      {"a list too long",
       "outsize:" + std::to_string(kListOutputLimit + 1) + ";exit:0",
       Kind::too_long,
       "audio process list exceeds size limit",
       2,
       "应用列表过长，无法读取，请关闭部分应用后重试",
       "The list of applications is too long to read; close some applications and try again"},
      {"a list that is no list",
       "out:" + script_hex("{}\n") + ";exit:0",
       Kind::unreadable,
       "",
       2,
       "无法读取应用列表，请稍后重试",
       "The list of applications could not be read; try again shortly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    News news;
    ApplicationList list(VELSOR_FAKE_AUDIO_HOST);
    list.set_on_change(news.hook());
    {
      Script failing(c.script);
      ASSERT_TRUE(list.need(true).has_value());
      ASSERT_TRUE(news.wait_for(c.news));
      auto rows = list.rows(kListBound);
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error().kind, c.kind);
      if (!c.words.empty()) {
        EXPECT_EQ(rows.error().words, c.words);
      }
      auto choices = audio_sources::listen_source_choices(list, 1, kListBound);
      ASSERT_FALSE(choices.has_value());
      const texts::Notice notice = audio_sources::process_list_notice(choices.error());
      EXPECT_EQ(texts::render(notice, false), c.chinese);
      EXPECT_EQ(texts::render(notice, true), c.english);
    }
    // The helper that ended is reaped and another one started.
    Script working("out:" + script_hex(list_of({kZoom})) + ";sleep:600000");
    ASSERT_TRUE(list.need(true).has_value());
    EXPECT_EQ(children(), 1);
    EXPECT_EQ(labels(list.rows(kListBound)), std::vector<std::string>{"zoom"});
  }
}

TEST(ApplicationList, WithoutTheHostNothingStarts) {
  ApplicationList list("/nowhere/velsor-audio-host");
  EXPECT_FALSE(list.host_available());
  ASSERT_TRUE(list.need(true).has_value());
  EXPECT_FALSE(list.following());
  EXPECT_EQ(children(), 0);
  EXPECT_EQ(labels(list.rows(0ms)), std::vector<std::string>{});
}

// The real host on a private audio server: a tone player that starts is listed, and the helper
// goes when the list is no longer needed.
TEST(ApplicationList, RealHostListsAPlayerAsItStarts) {
  auto server = velsor::testing::PulseServer::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE((*server)->add_null_sink("speakers", "Speakers").has_value());
  News news;
  ApplicationList list(VELSOR_AUDIO_HOST_PROGRAM);
  list.set_on_change(news.hook());
  ASSERT_TRUE(list.need(true).has_value());
  ASSERT_TRUE(news.wait_for(1));
  ASSERT_TRUE(list.rows(0ms).has_value()) << list.rows(0ms).error().words;
  const int before = news.count;
  velsor::testing::Child player({"/usr/bin/pacat", "--playback", "--device=speakers", "/dev/zero"});
  ASSERT_TRUE(news.wait_for(before + 1));
  EXPECT_THAT(labels(list.rows(0ms)), ::testing::Contains("pacat"));
  ASSERT_TRUE(list.need(false).has_value());
  EXPECT_FALSE(list.following());
}

}  // namespace
}  // namespace velsor::devices::audio_host
