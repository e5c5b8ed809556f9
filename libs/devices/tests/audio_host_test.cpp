// The audio host client against a scripted stand-in host and against the real host.
#include "velsor/devices/audio_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fake_host_script.hpp"
#include "velsor/core/log.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices::audio_host {
namespace {

using namespace std::chrono_literals;
using testing::Script;
constexpr auto kBound = 20s;  // generous bound on every wait for the host

// Reader threads of the host deliver into this sink while the test thread looks on. Deliveries go
// into plain vectors under one mutex, and each recorded one signals changed_, so a test waits for
// a condition instead of sleeping a fixed time.
class RecordingSink final : public TapSink {
 public:
  SendOutcome try_send(CapturedFrame frame, const audio::SharedCounter& gate,
                       std::uint64_t expected) override {
    std::lock_guard lock(mutex_);
    // The gate is compared under the same lock as the push. A frame whose expected number no
    // longer matches the gate is refused and leaves no trace, so `frames` holds only what was
    // current on arrival.
    if (gate->load() != expected) return SendOutcome::stale;
    frames.push_back(std::move(frame));
    changed_.notify_all();
    // The frame is kept even when the answer is full, so a test can count the sends that were
    // tried.
    return full ? SendOutcome::full : SendOutcome::sent;
  }
  std::uint64_t listen_generation() override { return listen.load(); }
  // The generation is recorded without comparing it with `listen`, so a test also sees a stop
  // meant for a run that is already over.
  void stop_listen_if_current(std::uint64_t generation) override {
    std::lock_guard lock(mutex_);
    stops.push_back(generation);
    changed_.notify_all();
  }
  void notice_capture_interrupted(std::uint64_t selection) override {
    add_notice("interrupted " + std::to_string(selection));
  }
  void notice_missing_permission(std::uint64_t selection) override {
    add_notice("permission " + std::to_string(selection));
  }
  void notice_capture_failed(std::uint64_t selection, std::string detail) override {
    add_notice("failed " + std::to_string(selection) + " " + detail);
  }

  // What `look` reads of the sink, read under the lock: the readers of the host may still add
  // to it.
  template <class Fn>
  auto read(Fn look) {
    std::lock_guard lock(mutex_);
    // The `auto` return type drops references, so a lambda that returns a member hands out a copy
    // that stays valid once the lock is released.
    return look(*this);
  }

  // Waits until `done` holds under the lock.
  template <class Fn>
  bool wait(Fn done) {
    std::unique_lock lock(mutex_);
    // `done` runs with mutex_ held, so it must read the fields directly; calling read() or
    // all_samples() from it would lock the same mutex twice. The result is false if kBound passes
    // and the condition still does not hold.
    return changed_.wait_for(lock, kBound, [&] { return done(); });
  }
  std::vector<float> all_samples() {
    std::lock_guard lock(mutex_);
    std::vector<float> out;
    for (const auto& f : frames) out.insert(out.end(), f.samples.begin(), f.samples.end());
    return out;
  }

  // The value differs from the fixture's selection number 1, so a stop that carried the wrong
  // counter would show. It is atomic because a test changes it while the host's readers run.
  std::atomic<std::uint64_t> listen{7};
  bool full = false;
  std::vector<CapturedFrame> frames;
  std::vector<std::uint64_t> stops;
  std::vector<std::string> notices;

 private:
  // Kind, selection number and detail are joined into one string, such as "failed 1 x", so a
  // single comparison checks all three.
  void add_notice(std::string text) {
    std::lock_guard lock(mutex_);
    notices.push_back(std::move(text));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One tap under selection number 1 with a recording sink. The destructor stops the host even when
// an ASSERT leaves the test early, so stop_capture_helper must also accept a tap whose child never
// started or was already stopped.
struct TapFixture {
  TapFixture(std::string host = VELSOR_FAKE_AUDIO_HOST)
      : selection(std::make_shared<std::atomic<std::uint64_t>>(1)),
        sink(std::make_shared<RecordingSink>()),
        tap(new_tap_record(selection, std::move(host), sink)) {}
  ~TapFixture() { stop_capture_helper(tap); }
  // Members are initialised in the order of their declaration, so selection and sink must stay
  // above tap, which is built from both.
  audio::SharedCounter selection;
  std::shared_ptr<RecordingSink> sink;
  TapRecord tap;
};

const CaptureTarget kSystem{};

TEST(Pcm16ToF32, CarriesAnOddByteAcrossReads) {
  ByteCarry carry;
  // The length is given because a string made from the bare literal would end at its first zero
  // byte. Bytes 00 80 read low byte first are 0x8000, or -32768, and divide by 32768 to -1.0; ff
  // has no partner yet and waits in the carry.
  EXPECT_EQ(pcm16_to_f32(std::string("\x00\x80\xff", 3), carry), (std::vector<float>{-1.0f}));
  EXPECT_TRUE(carry.pending);
  // The carried ff becomes the low byte: ff 7f is 0x7fff, or 32767, which stays just under 1.0.
  EXPECT_EQ(pcm16_to_f32(std::string("\x7f", 1), carry), (std::vector<float>{32767.0f / 32768.0f}));
  EXPECT_FALSE(carry.pending);
  EXPECT_TRUE(pcm16_to_f32(std::string("\x01", 1), carry).empty());
  // The 01 carried from the read before pairs with the first 00 to give 1; the remaining 00 40 is
  // 0x4000, or 16384, which gives 0.5.
  EXPECT_EQ(pcm16_to_f32(std::string("\x00\x00\x40", 3), carry),
            (std::vector<float>{1.0f / 32768.0f, 0.5f}));
  EXPECT_FALSE(carry.pending);
  EXPECT_TRUE(pcm16_to_f32("", carry).empty());
}

struct ListCase {
  std::string script;
  std::string error;  // empty: success
};

TEST(ListProcesses, LimitsAndFailures) {
  // The size limit is inclusive: 1048576 bytes still parse, here as an empty list, and one byte
  // more is an error. The last script is valid JSON whose row lacks a required field, which fails
  // the whole list.
  const std::vector<ListCase> cases = {
      {"outsize:1048576", ""},
      {"outsize:1048577", "audio process list exceeds size limit"},
      {"exit:3", "audio process list exited exit status: 3"},
      {"sleep:60000", "audio process list timed out"},
      {R"(out:5b7b226964223a227069643a31222c226c6162656c223a2261227d5d)",
       "missing field `exe`"},  // [{"id":"pid:1","label":"a"}]
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Script script(c.script);
    auto rows = list_processes(VELSOR_FAKE_AUDIO_HOST);
    if (c.error.empty()) {
      ASSERT_TRUE(rows.has_value()) << rows.error();
      EXPECT_TRUE(rows->empty());
    } else {
      ASSERT_FALSE(rows.has_value());
      EXPECT_THAT(rows.error(), ::testing::HasSubstr(c.error));
    }
    // The arguments are compared in the failing cases too, so a failure cannot come from a host
    // that was called differently.
    EXPECT_EQ(script.args(), std::vector<std::string>{"--list"});
  }
  // A program that cannot be started comes back as an error value, like the other failures.
  EXPECT_FALSE(list_processes("/nonexistent/velsor-audio-host").has_value());
}

TEST(ListProcesses, ReadsRowsInTheirOrder) {
  // [{"id":"pid:9","label":"a","exe":"/a","start_time":5,"active":true,"extra":1},
  //  {"id":"pid:3","label":"b","exe":"/b","start_time":null,"active":false}]
  const std::string json =
      R"([{"id":"pid:9","label":"a","exe":"/a","start_time":5,"active":true,"extra":1},)"
      R"({"id":"pid:3","label":"b","exe":"/b","start_time":null,"active":false}])";
  std::string hex;
  // The script takes its output as hex, so `[` becomes 5b. The unsigned type matters: a negative
  // char would widen to eight hex digits, of which the three-byte buffer keeps only the first two.
  for (const unsigned char c : json) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  Script script("out:" + hex);
  auto rows = list_processes(VELSOR_FAKE_AUDIO_HOST);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // The rows stay as the host sent them, pid:9 before pid:3, with no sorting. The unknown field
  // `extra` is ignored, and a null start time becomes an empty optional instead of 0.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "pid:9");
  EXPECT_EQ((*rows)[0].start_time, 5u);
  EXPECT_EQ((*rows)[1].label, "b");
  EXPECT_EQ((*rows)[1].start_time, std::nullopt);
}

TEST(CaptureHelper, CommandLines) {
  {
    // The script is declared before the fixture, so it is destroyed after it, once the fixture has
    // stopped the host that runs the script.
    Script script("sleep:60000");
    TapFixture f;
    const CaptureTarget target{ProcessTarget{42, "/opt/Meet App/meet", 99}};
    ASSERT_TRUE(start_capture_helper(f.tap, target, 1, kOriginProcess).has_value());
    // The start can return before the host has recorded its arguments, so they are polled for up
    // to 200 times 10 ms. If they never come, the comparison below fails and shows what was there.
    for (int i = 0; i < 200 && script.args().size() < 8; ++i) std::this_thread::sleep_for(10ms);
    // The path with a space arrives as one argument, so the command line is not split by a shell.
    // The excluded pid is that of the process that starts the host.
    EXPECT_EQ(script.args(),
              (std::vector<std::string>{"--target",
                                        "pid:42",
                                        "--exclude-pids",
                                        std::to_string(::getpid()),
                                        "--expected-exe",
                                        "/opt/Meet App/meet",
                                        "--expected-start",
                                        "99"}));
  }
  {
    Script script("sleep:60000");
    TapFixture f;
    ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
    for (int i = 0; i < 200 && script.args().size() < 4; ++i) std::this_thread::sleep_for(10ms);
    // The whole-system target names no process, so no executable or start time is passed for the
    // host to compare.
    EXPECT_EQ(script.args(),
              (std::vector<std::string>{
                  "--target", "system", "--exclude-pids", std::to_string(::getpid())}));
  }
  {
    Script script("sleep:60000");
    TapFixture f;
    const CaptureTarget unknown{ProcessTarget{42, "/a", std::nullopt}};
    // The pid and the path are given, but without a start time the target is refused and no child
    // is recorded.
    auto started = start_capture_helper(f.tap, unknown, 1, kOriginProcess);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              (ListenStartFailure{ListenStartFailure::Kind::process_unconfirmed,
                                  "Windows process identity is missing; refresh the list"}));
    EXPECT_FALSE(f.tap.child.has_value());
  }
}

TEST(CaptureHelper, AReaderThreadTheSystemRefusesFailsTheStartAndEndsTheHost) {
  // Refusing the first reader leaves none running; refusing the second leaves the first already
  // running on the host's pipes. Both must end the same way.
  for (const int refused : {1, 2}) {
    SCOPED_TRACE(refused);
    Script script("sleep:60000");
    TapFixture f;
    int asked = 0;
    const ThreadRefusal refusal{EAGAIN, "Resource temporarily unavailable"};
    f.tap.start_reader =
        [&](std::move_only_function<void()> reader) -> Result<void, ThreadRefusal> {
      if (++asked == refused) return std::unexpected(refusal);
      return start_detached_reader(std::move(reader));
    };
    auto started = start_capture_helper(f.tap, kSystem, 1, kOriginSystem);
    ASSERT_FALSE(started.has_value());
    // The refusal travels twice: as text inside the words and as the structured value with its
    // error number.
    EXPECT_EQ(started.error(),
              (ListenStartFailure{
                  ListenStartFailure::Kind::helper_not_started,
                  "capture helper reader could not start: Resource temporarily unavailable",
                  refusal}));
    // The count shows that the start gives up at once: after a refused first reader the second is
    // not asked for.
    EXPECT_EQ(asked, refused);
    EXPECT_FALSE(f.tap.child.has_value());
    // The host was killed and reaped: this process has no child left.
    errno = 0;
    // With WNOHANG the call would return 0 for a child still running and a pid for one not yet
    // reaped. Only -1 with ECHILD shows that neither is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// A host that ends before its start has looked at it is told by its last event. The start is
// held until the host has ended (waited for, not reaped), so the start sees the end every time,
// and the host's standard error is read only once the start has reaped it: the event comes after
// the end was seen, as two pipes and a loaded machine can show them. The start's failure is the
// one word of that end: its readers, done, have told the window nothing, stopped nothing and
// marked no failure of a capture that never ran.
TEST(CaptureHelper, AHostThatEndsWhileItStartsIsToldByItsLastEvent) {
  using Kind = ListenStartFailure::Kind;
  // Only the code audio_server_lost gives a failure kind of its own. Another code, or no event at
  // all, gives helper_exited.
  const std::vector<std::pair<std::string, Kind>> cases = {
      {R"(out:00000000;err:{"code":"audio_server_lost","event":"error","message":"x"};exit:1)",
       Kind::audio_server_lost},
      {R"(out:00000000;err:{"code":"capture_failed","event":"error","message":"x"};exit:1)",
       Kind::helper_exited},
      {"out:00000000;exit:1", Kind::helper_exited},
  };
  for (const auto& [steps, kind] : cases) {
    SCOPED_TRACE(steps);
    Script script(steps);
    TapFixture f;
    int asked = 0;
    // The counter is shared by pointer because the detached readers may still raise it after
    // start_capture_helper has returned.
    auto readers_done = std::make_shared<std::atomic<int>>(0);
    f.tap.start_reader =
        [&](std::move_only_function<void()> reader) -> Result<void, ThreadRefusal> {
      // The first reader asked for is the one that reads the events, so only this one is held back
      // until the child is reaped.
      if (++asked == 1) {
        reader = [events = std::move(reader)]() mutable {
          const auto until = std::chrono::steady_clock::now() + kBound;
          siginfo_t ended{};
          // As long as a child exists, running or ended, this call returns 0 and WNOWAIT leaves it
          // unreaped. Once the start has reaped it the call fails and the loop ends; the time
          // bound keeps a start that never reaps from hanging the thread.
          while (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
          }
          events();
        };
      }
      // This outer wrapper counts a reader only after it has returned, so a count of 2 means that
      // neither can touch the sink any more.
      reader = [reader = std::move(reader), readers_done]() mutable {
        reader();
        ++*readers_done;
      };
      auto started = start_detached_reader(std::move(reader));
      // The start is blocked inside its request for the second reader until the host has ended.
      // WNOWAIT keeps the exit status for the start itself to collect.
      if (asked == 2) {
        siginfo_t ended{};
        EXPECT_EQ(::waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT), 0);
      }
      return started;
    };
    auto started = start_capture_helper(f.tap, kSystem, 1, kOriginSystem);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(static_cast<int>(started.error().kind), static_cast<int>(kind));
    // The words are the same for the three cases; only the kind tells them apart.
    EXPECT_EQ(started.error().words, "capture helper exited during startup: exit status: 1");
    EXPECT_FALSE(f.tap.child.has_value());
    const auto until = std::chrono::steady_clock::now() + kBound;
    // The checks below prove an absence, so they wait for both readers to finish; made earlier,
    // they could pass just because a notice had not arrived yet.
    while (readers_done->load() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(readers_done->load(), 2);
    EXPECT_TRUE(f.sink->read([](RecordingSink& s) { return s.notices; }).empty());
    EXPECT_TRUE(f.sink->read([](RecordingSink& s) { return s.stops; }).empty());
    EXPECT_FALSE(f.tap.helper_failed->load());
  }
}

TEST(CaptureHelper, PcmCrossesOddSizedReads) {
  // 0x0001, 0x8000 and 0x7fff split as 3 + 1 + 2 bytes.
  Script script("out:010000;sleep:50;out:80;sleep:50;out:ff7f;sleep:60000");
  TapFixture f;
  ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
  // Samples are counted, not frames, because how the bytes are cut into reads, and so into frames,
  // is not fixed.
  ASSERT_TRUE(f.sink->wait([&] {
    std::size_t n = 0;
    for (const auto& fr : f.sink->frames) n += fr.samples.size();
    return n >= 3;
  }));
  EXPECT_EQ(f.sink->all_samples(),
            (std::vector<float>{1.0f / 32768.0f, -1.0f, 32767.0f / 32768.0f}));
  // The host announced no format here, so the frames carry the rate of 48000.
  for (const auto& fr : f.sink->read([](RecordingSink& s) { return s.frames; })) {
    EXPECT_EQ(fr.channels, 1);
    EXPECT_EQ(fr.origin, kOriginSystem);
    EXPECT_EQ(fr.rate, 48000u);
  }
}

TEST(CaptureHelper, AnnouncedRateReachesTheFrames) {
  Script script(R"(err:{"event":"format","sampleRate":44100};outloop:00000000)");
  TapFixture f;
  ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
  // The format comes on standard error and the sound on standard output, with no order between
  // them. Frames sent before the announcement is read may carry another rate, so the output loops
  // and the latest frame is looked at.
  EXPECT_TRUE(
      f.sink->wait([&] { return !f.sink->frames.empty() && f.sink->frames.back().rate == 44100; }));
}

struct EventCase {
  std::string name;
  std::string script;
  std::vector<std::string> notices;
};

TEST(CaptureHelper, EventsStopListenOnceAndPostNotices) {
  // Each script leaves one stop, even where two notices follow. A rate of 1000 is not passed on to
  // the frames but ends as a failure notice that names it.
  const std::vector<EventCase> cases = {
      {"error_event",
       R"(err:{"code":"capture_failed","event":"error","message":"x"};sleep:60000)",
       {"failed 1 x"}},
      {"no_permission_twice",
       "err:silent_no_permission;err:silent_no_permission;sleep:60000",
       {"permission 1", "permission 1"}},
      // Only the event lines count: a line that merely holds an event's text is no event.
      {"texts_inside_other_lines_are_no_events",
       R"(err:x silent_no_permission "event":"error";err:note "event":"error" "sampleRate":1000;)"
       R"(err:{"event":"error","message":"y"};sleep:60000)",
       {"failed 1 y"}},
      {"rate_out_of_range",
       R"(err:{"event":"format","sampleRate":1000};sleep:60000)",
       {"failed 1 audio host announced an unsupported sample rate 1000"}},
      // A line that is not UTF-8 is skipped; the reader goes on to the next.
      {"non_utf8_line_skipped",
       R"(err:\xff\xfe{"event":"error","message":"w"};err:{"event":"error","message":"z"};)"
       "sleep:60000",
       {"failed 1 z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(c.script);
    TapFixture f;
    ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
    ASSERT_TRUE(f.sink->wait([&] { return f.sink->notices.size() >= c.notices.size(); }));
    EXPECT_EQ(f.sink->read([](RecordingSink& s) { return s.notices; }), c.notices);
    // The wait above is for the notices alone, so this holds only if the stop is asked for before
    // the notice is posted. The 7 is the sink's listen generation when the host was started.
    EXPECT_EQ(f.sink->read([](RecordingSink& s) { return s.stops; }),
              std::vector<std::uint64_t>{7});
    EXPECT_TRUE(f.tap.helper_failed->load());
  }
}

// A host that fails and then ends sends one Stop in all, for the Listen run it was started for,
// even if a newer Listen run began in the meantime.
TEST(CaptureHelper, OneHostDeathSendsOneStop) {
  log::LogCapture logs;
  Script script(R"(out:0000;err:{"event":"error"};sleep:200;exit:0)");
  TapFixture f;
  ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
  // The listen generation moves on from 7 to 8 while the host runs. Whether the error event is
  // read before or after this line, the stop must name 7.
  f.sink->listen = 8;
  // The error event may already have posted a notice of its own, so the one about the interruption
  // is searched for by its text, not by its place.
  ASSERT_TRUE(f.sink->wait([&] {
    return std::find(f.sink->notices.begin(), f.sink->notices.end(), "interrupted 1") !=
           f.sink->notices.end();
  }));
  EXPECT_EQ(f.sink->read([](RecordingSink& s) { return s.stops; }), std::vector<std::uint64_t>{7});
  EXPECT_TRUE(f.tap.helper_failed->load());
  // The host that ended on its own is reaped by the next stop.
  const pid_t pid = f.tap.child->pid;
  stop_capture_helper(f.tap);
  // A host that ended by itself is logged with its own exit status; one that the stop had to end
  // shows signal 9, as in the next test.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_TAP_CHILD"),
            std::vector<std::string>{"VELSOR_TAP_CHILD reaped pid=" + std::to_string(pid) +
                                     " status=Ok(exit status: 0)"});
  EXPECT_FALSE(f.tap.child.has_value());
}

TEST(CaptureHelper, SupersededHostEndsWithoutNotice) {
  log::LogCapture logs;
  Script script("outloop:0000");
  TapFixture f;
  ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
  // A first frame shows that the host and its reader are at work, so the quiet end checked below
  // is that of a live capture.
  ASSERT_TRUE(f.sink->wait([&] { return !f.sink->frames.empty(); }));
  // The selection must change before the stop. The readers then find that their number 1 is out of
  // date, and take the end of the output for a replaced host, not a failed one.
  f.selection->store(2);  // a new source was chosen
  const pid_t pid = f.tap.child->pid;
  stop_capture_helper(f.tap);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_TAP_CHILD"),
            std::vector<std::string>{"VELSOR_TAP_CHILD reaped pid=" + std::to_string(pid) +
                                     " status=Ok(signal: 9 (SIGKILL))"});
  EXPECT_TRUE(f.sink->read([](RecordingSink& s) { return s.stops.empty(); }));
  EXPECT_TRUE(f.sink->read([](RecordingSink& s) { return s.notices.empty(); }));
  EXPECT_FALSE(f.tap.helper_failed->load());
}

TEST(CaptureHelper, FullEngineChannelIsCountedAtPowersOfTwo) {
  log::LogCapture logs;
  Script script("outloop:0000");
  TapFixture f;
  // This is set before the start because `full` is a plain bool that the reader thread looks at.
  f.sink->full = true;
  ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
  // Five frames are needed for three lines: the fifth send can only begin after the fourth has
  // been counted and logged. Drops 1, 2 and 4 write a line, drop 3 does not.
  ASSERT_TRUE(f.sink->wait([&] { return f.sink->frames.size() >= 5; }));
  const auto lines = logs.texts_starting_with("VELSOR_TAP capture_queue_dropped_chunks=");
  // The host keeps sending, so a further line, such as the one for drop 8, may already be there.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "VELSOR_TAP capture_queue_dropped_chunks=1");
  EXPECT_EQ(lines[1], "VELSOR_TAP capture_queue_dropped_chunks=2");
  EXPECT_EQ(lines[2], "VELSOR_TAP capture_queue_dropped_chunks=4");
}

// The client and the real host together on a private audio server.
TEST(CaptureHelper, RealHostListsAndCaptures) {
  // The server is declared before the fixture, so it outlives the host that captures from it.
  auto server = velsor::testing::PulseServer::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE((*server)->add_null_sink("speakers", "Speakers").has_value());
  // Only the success of the listing is checked, since nothing here plays sound that would have to
  // appear as a row.
  auto rows = list_processes(VELSOR_AUDIO_HOST_PROGRAM);
  ASSERT_TRUE(rows.has_value()) << rows.error();

  log::LogCapture logs;
  TapFixture f(VELSOR_AUDIO_HOST_PROGRAM);
  ASSERT_TRUE(start_capture_helper(f.tap, kSystem, 1, kOriginSystem).has_value());
  ASSERT_TRUE(f.sink->wait([&] { return !f.sink->frames.empty(); }));
  const auto first = f.sink->read([](RecordingSink& s) { return s.frames.front(); });
  EXPECT_EQ(first.rate, 48000u);
  EXPECT_EQ(first.origin, kOriginSystem);
  f.selection->store(2);  // the source changes, as before every stop
  stop_capture_helper(f.tap);
  ASSERT_EQ(logs.texts_starting_with("VELSOR_TAP_CHILD").size(), 1u);
  EXPECT_THAT(logs.texts_starting_with("VELSOR_TAP_CHILD")[0],
              ::testing::EndsWith("status=Ok(signal: 9 (SIGKILL))"));
  EXPECT_TRUE(f.sink->read([](RecordingSink& s) { return s.stops.empty(); }));
}

}  // namespace
}  // namespace velsor::devices::audio_host
