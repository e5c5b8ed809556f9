// Setting the Hi-Fi Cable to stereo 48 kHz, on an in-memory endpoint table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "velsor/devices/hifi_format.hpp"
#include "velsor/platform/fake_endpoint_formats.hpp"

namespace velsor::devices {
namespace {

using platform::ComFailure;
using platform::FakeEndpointFormats;
using platform::WaveFormatBytes;
using texts::Notice;
using texts::NoticeKind;

constexpr const char* kOut = "hifi_out";  // render end, endpoint 0
constexpr const char* kIn = "hifi_in";    // capture end, endpoint 1

// Builds a plain record with no extension bytes and derives the dependent fields: for 2 channels
// of 32 bits at 48000 Hz the block is 2 * 32 / 8 = 8 bytes and the average is 8 * 48000 = 384000
// bytes per second.
WaveFormatBytes record(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                       std::uint16_t bits) {
  WaveFormatBytes bytes(platform::kWaveFormatHeaderBytes, 0);
  const auto block = static_cast<std::uint16_t>(channels * bits / 8);
  platform::write_wave_fields(bytes, {tag, channels, rate, block * rate, block, bits, 0});
  return bytes;
}
WaveFormatBytes float_format(std::uint32_t rate, std::uint16_t channels = 2) {
  return record(platform::kWaveFormatFloat, channels, rate, 32);
}
// 24-bit PCM in an extensible record.
WaveFormatBytes extensible_24(std::uint32_t rate) {
  WaveFormatBytes bytes(platform::kWaveFormatHeaderBytes + platform::kWaveFormatExtensibleBytes, 0);
  // Two channels of 24 bits make a block of 6 bytes, hence 6 * rate for the average; the last
  // field announces the 22 extension bytes that follow the header.
  platform::write_wave_fields(bytes,
                              {platform::kWaveFormatExtensible, 2, rate, 6 * rate, 6, 24, 22});
  // Valid bits, channel mask, then the PCM sub-format id.
  const std::uint8_t tail[] = {24, 0,    3,    0,    0,    0,    1,    0,    0,    0,    0,
                               0,  0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // Ties the literal table to the constant that sized the buffer, so the copy below fills the
  // extension exactly and cannot run past its end.
  static_assert(sizeof tail == platform::kWaveFormatExtensibleBytes);
  std::copy(std::begin(tail), std::end(tail), bytes.begin() + platform::kWaveFormatHeaderBytes);
  return bytes;
}
// value() throws when the record cannot be parsed, so pass complete records here; set_formats
// relies on this for both ends.
std::uint32_t rate_of(const WaveFormatBytes& bytes) {
  return platform::read_wave_fields(bytes).value().rate;
}

// Scripted COM entry and exit: a negative g_com_result makes entering fail, and the two counters
// let run() check that they balance. They are atomic because OneJobAtATime has two threads going
// through the same kScriptedCom.
std::atomic<std::int32_t> g_com_result{0};
std::atomic<int> g_com_entered{0};
std::atomic<int> g_com_left{0};
const platform::ComApi kScriptedCom{[] {
                                      ++g_com_entered;
                                      return g_com_result.load();
                                    },
                                    [] { ++g_com_left; }};

// Runs configure_hifi_cable against a table of two endpoints. Detection is computed from that same
// table on each call, so a format written by the job shows up in the next detection. Tests change
// the table, the fake's hooks or the members below, then call run().
class HifiSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    g_com_result = 0;
    g_com_entered = 0;
    g_com_left = 0;
    // Both ends start at 44.1 kHz, so a test that changes nothing exercises the writing path. The
    // failure table also calls SetUp by hand, after replacing the fake, to fill the new table.
    set_formats(float_format(44100), float_format(44100));
  }

  // Sets the device format as given and the engine's mix format to stereo float at the same rate.
  // A mono device format therefore still gets a stereo mix, and a test that wants the two rates to
  // disagree must change the mix afterwards.
  void set_formats(WaveFormatBytes out, WaveFormatBytes in) {
    fake().endpoints[kOut] = {out, float_format(rate_of(out)), {}};
    fake().endpoints[kIn] = {in, float_format(rate_of(in)), {}};
  }

  // The detection as the device lists would show the table now.
  DetectResult detection() {
    // Counted before the refusal below, so a failed detection counts too, and status_script sees a
    // number that includes the current call: 1 for the first in a new fixture.
    ++detections;
    if (detect_error) return std::unexpected(*detect_error);
    CableDetection d;
    d.listen_render_id = render_id;
    d.listen_capture_id = kIn;
    auto device = [&](const std::string& id, bool output) {
      auto fields = platform::read_wave_fields(fake().endpoints.at(id).device).value();
      return audio::AudioDevice{id, id, fields.rate, fields.channels, output, false};
    };
    // The capture end comes first, so devices[0] is hifi_in and devices[1] is hifi_out, the
    // reverse of the endpoint numbers 0 and 1 used in the notices.
    d.devices = {device(kIn, false), device(kOut, true)};
    // Ready means that the two rates agree, not that they are 48 kHz: with both ends at 44100 the
    // first detection is already ready, and the job still has to write.
    d.listen_status =
        d.devices[0].default_rate == d.devices[1].default_rate
            ? CableStatus::of(CableStatus::Kind::ready)
            : CableStatus::attention(texts::Notice(texts::NoticeKind::cable_rates_must_match));
    if (status_script) d.listen_status = status_script(detections);
    return d;
  }

  HifiSetupEnvironment environment() {
    // The environment holds plain pointers to the fixture's fake and captures this, so it must be
    // built after the fake is replaced and must not outlive the fixture. Zero waits keep the tests
    // from sleeping.
    HifiSetupEnvironment env;
    env.com = &kScriptedCom;
    env.formats = fakes.get();
    env.detect = [this] { return detection(); };
    env.settle = std::chrono::milliseconds(0);
    env.prime_run = std::chrono::milliseconds(0);
    return env;
  }

  HifiSetupResult run(const std::optional<CableDetection>& expected = std::nullopt) {
    auto result = configure_hifi_cable(expected, environment());
    // An entry that succeeded must be left once, while a failed one must not be left at all. With
    // g_com_result negative, one entry and no exit gives 1 == 0 + 1.
    EXPECT_EQ(g_com_entered.load(), g_com_left.load() + (g_com_result < 0 ? 1 : 0));
    return result;
  }

  FakeEndpointFormats& fake() { return *fakes; }
  // Held by pointer so that the failure table can swap in a new fake for each case, dropping
  // hooks, recorded calls and write counts together.
  std::unique_ptr<FakeEndpointFormats> fakes = std::make_unique<FakeEndpointFormats>();
  int detections = 0;
  std::string render_id = kOut;
  std::optional<Notice> detect_error;  // the detector's refusal, passed on as it is
  std::function<CableStatus(int)> status_script;
};

// With both ends at 48 kHz the job has nothing to write, so the call list holds no policy,
// supported or set entry. It also fixes the order of priming: both streams are started before
// either is stopped.
TEST_F(HifiSetup, AlreadyStereo48kOnlyPrimes) {
  set_formats(float_format(48000), float_format(48000));
  auto result = run();
  ASSERT_TRUE(result) << texts::log_text(result.error());
  EXPECT_EQ(detections, 1);  // the detection from the start of the call
  // A call is recorded as its name, a space and the endpoint id; calls without an endpoint keep
  // the space, which is why "enumerator " ends in one. Hooks that compare these strings must match
  // them exactly.
  EXPECT_EQ(fake().calls(),
            (std::vector<std::string>{"enumerator ",
                                      "activate hifi_out",
                                      "client_mix hifi_out",
                                      "init hifi_out",
                                      "start hifi_out",
                                      "activate hifi_in",
                                      "client_mix hifi_in",
                                      "init hifi_in",
                                      "start hifi_in",
                                      "stop hifi_out",
                                      "stop hifi_in"}));
}

TEST_F(HifiSetup, FormatsRightButCableNotReadyVerifiesWithoutWriting) {
  set_formats(float_format(48000), float_format(48000));
  // The first detection reports a busy cable although the formats are right, which makes the job
  // detect again. The ready status checked below can come only from that second detection.
  status_script = [](int n) {
    return n == 1 ? CableStatus::attention(texts::Notice(texts::NoticeKind::cable_busy))
                  : CableStatus::of(CableStatus::Kind::ready);
  };
  auto result = run();
  ASSERT_TRUE(result) << texts::log_text(result.error());
  EXPECT_EQ(detections, 2);
  EXPECT_TRUE(result->listen_status.is_ready());
  EXPECT_TRUE(fake().calls_of("set").empty());
  EXPECT_TRUE(fake().calls_of("supported").empty());
}

TEST_F(HifiSetup, An44kExtensibleCableBecomesTheSameFormatAt48k) {
  set_formats(extensible_24(44100), extensible_24(44100));
  auto result = run();
  ASSERT_TRUE(result) << texts::log_text(result.error());
  EXPECT_EQ(fake().calls_of("set"), (std::vector<std::string>{"set hifi_out", "set hifi_in"}));
  for (const char* id : {kOut, kIn}) {
    // Tag, bits, channel mask and sub-format must survive; the rate goes from 44100 to 48000 and
    // the average from 6 * 44100 = 264600 to 288000 bytes per second.
    EXPECT_EQ(fake().endpoints.at(id).device, extensible_24(48000)) << id;
    // The mix began as float at 44100, so this checks that the engine's format followed the device
    // format.
    EXPECT_EQ(fake().endpoints.at(id).mix, float_format(48000)) << id;
  }
  EXPECT_EQ(result->devices[0].default_rate, 48000u);
  // One detection at the start and one after the writes, whose new rate is what the result
  // carries.
  EXPECT_EQ(detections, 2);
}

TEST_F(HifiSetup, TheFirstCandidateBothEndsAcceptIsWritten) {
  // The capture end takes only 24-bit PCM.
  fake().endpoints[kIn].supports = [](const WaveFormatBytes& f) {
    const auto fields = platform::read_wave_fields(f).value();
    // S_FALSE is a success code in COM terms, so a test for failure alone would take this refusal
    // for a yes; the job has to tell it apart from S_OK.
    return fields.tag == platform::kWaveFormatPcm && fields.bits == 24 ? platform::kHrOk
                                                                       : platform::kHrFalse;
  };
  // The render end answers S_FALSE for 16-bit PCM: the capture end is not asked then.
  fake().endpoints[kOut].supports = [](const WaveFormatBytes& f) {
    const auto fields = platform::read_wave_fields(f).value();
    return fields.tag == platform::kWaveFormatPcm && fields.bits == 16 ? platform::kHrFalse
                                                                       : platform::kHrOk;
  };
  auto result = run();
  ASSERT_TRUE(result) << texts::log_text(result.error());
  EXPECT_EQ(fake().endpoints.at(kOut).device, WaveFormat::pcm(2, 48000, 24).bytes());
  // Three candidates can be read from this list. The first is neither 16-bit nor 24-bit PCM: the
  // render end takes it and the capture end refuses. The second is 16-bit PCM, refused by the
  // render end, so no capture query follows. The third is 24-bit PCM, accepted by both.
  EXPECT_EQ(fake().calls_of("supported"),
            (std::vector<std::string>{"supported hifi_out",
                                      "supported hifi_in",
                                      "supported hifi_out",
                                      "supported hifi_out",
                                      "supported hifi_in"}));
}

// Each row breaks one step and states the error and the writes expected. An empty list means that
// the job failed without writing; four entries mean both ends were written and then put back in
// reverse order, capture end first.
TEST_F(HifiSetup, FailuresAndWhatIsRestored) {
  const ComFailure invalidated{static_cast<platform::HResult>(0x88890004), "Device went away"};
  auto fail_on = [&](std::string call) {
    // Captures by value because the returned function outlives the parameter. It refuses every
    // matching call, not just the first, so failing "set hifi_in" also makes the restore of that
    // end fail.
    return [call, invalidated](const std::string& c) -> std::optional<ComFailure> {
      if (c == call) return invalidated;
      return std::nullopt;
    };
  };
  // The first failure with the note of the endpoint that could not be put back.
  const auto restored_badly = [](Notice first, int endpoint, Notice note) {
    // The arguments are the failure that started the restore, the endpoint number (0 render, 1
    // capture) and what went wrong while putting that end back.
    return Notice(NoticeKind::hifi_restore_failed, {std::move(first), endpoint, std::move(note)});
  };
  // A step the fake refused with `invalidated`.
  const auto step = [](NoticeKind kind) {
    return Notice(kind, {texts::Reason{"Device went away (0x88890004)"}});
  };
  struct Case {
    const char* name;
    std::function<void()> script;
    Notice error;
    std::vector<std::string> sets;
  };
  const std::vector<Case> cases = {
      {"apartment refused",
       [&] { g_com_result = static_cast<std::int32_t>(0x80010106); },
       Notice(NoticeKind::hifi_audio_interface_unavailable, {texts::Reason{"0x80010106"}}),
       {}},
      {"detection fails",
       [&] { detect_error = Notice(NoticeKind::driver_identities_unreadable); },
       Notice(NoticeKind::driver_identities_unreadable),
       {}},
      {"an end is missing",
       [&] { render_id.clear(); },
       Notice(NoticeKind::hifi_endpoints_not_ready),
       {}},
      {"no audio service",
       [&] {
         fake().fail_when = [](const std::string& c) -> std::optional<ComFailure> {
           // The description is left empty on purpose: the expected text then has to come from the
           // known description of the code.
           if (c == "enumerator ") return ComFailure{platform::kHrServiceNotRunning, ""};
           return std::nullopt;
         };
       },
       Notice(NoticeKind::hifi_endpoints_unlisted,
              {texts::Reason{"The audio service is not running (0x88890010)"}}),
       {}},
      {"policy client unavailable",
       [&] { fake().fail_when = fail_on("policy "); },
       step(NoticeKind::hifi_policy_unavailable),
       {}},
      {"reading a format fails",
       [&] { fake().fail_when = fail_on("get_mix hifi_in"); },
       Notice(NoticeKind::hifi_format_unreadable, {"HRESULT(0x88890004)"}),
       {}},
      {"an empty format",
       [&] { fake().endpoints[kIn].mix.clear(); },
       Notice(NoticeKind::hifi_format_empty),
       {}},
      {"a mono end",
       [&] { set_formats(float_format(44100), float_format(44100, 1)); },
       Notice(NoticeKind::hifi_not_stereo),
       {}},
      {"no common format",
       [&] { fake().endpoints[kIn].supports = [](const auto&) { return platform::kHrFalse; }; },
       Notice(NoticeKind::hifi_no_common_format),
       {}},
      {"activation fails",
       [&] { fake().fail_when = fail_on("activate hifi_in"); },
       step(NoticeKind::hifi_endpoint_unavailable),
       {}},
      {"the second write fails",
       [&] { fake().fail_when = fail_on("set hifi_in"); },
       restored_badly(
           step(NoticeKind::hifi_set_format_failed), 1, step(NoticeKind::hifi_set_format_failed)),
       {"set hifi_out", "set hifi_in", "set hifi_in", "set hifi_out"}},
      {"readback after writing",
       [&] {
         // The write number is counted per endpoint from 1. A returned format is stored in place
         // of the one written, and nullopt stores the written one. Here the capture end's first
         // write leaves 44100, so reading it back does not match; its second write, the restore,
         // is kept as given.
         fake().store = [](const std::string& id, int write, const WaveFormatBytes&) {
           return id == kIn && write == 1 ? std::optional(float_format(44100)) : std::nullopt;
         };
       },
       Notice(NoticeKind::hifi_readback_mismatch),
       {"set hifi_out", "set hifi_in", "set hifi_in", "set hifi_out"}},
      {"readback after writing, and the render end restores to another format",
       [&] {
         fake().store = [](const std::string& id, int write, const WaveFormatBytes&) {
           if (id == kIn && write == 1) return std::optional(float_format(44100));
           // The render end's second write is its restore. It succeeds as a call but leaves 32000
           // where 44100 was, so the notice names endpoint 0 and a differing original rather than
           // a failed write.
           if (id == kOut && write == 2) return std::optional(float_format(32000));
           return std::optional<WaveFormatBytes>();
         };
       },
       restored_badly(Notice(NoticeKind::hifi_readback_mismatch),
                      0,
                      Notice(NoticeKind::hifi_original_differs)),
       {"set hifi_out", "set hifi_in", "set hifi_in", "set hifi_out"}},
      {"the engine keeps its old format",
       [&] {
         set_formats(float_format(48000), float_format(48000));
         // Set after set_formats, which would overwrite it. Both device formats are already right,
         // so nothing is written, and the stale mix rate alone must be reported.
         fake().endpoints[kIn].mix = float_format(44100);
       },
       Notice(NoticeKind::hifi_engine_not_updated),
       {}},
      {"a priming stream cannot open",
       [&] {
         // Starting at 48 kHz means no write comes before the failure, so there is nothing to
         // restore. The next case leaves the ends at 44.1 kHz, and its priming failure does undo
         // the writes.
         set_formats(float_format(48000), float_format(48000));
         fake().fail_when = fail_on("init hifi_out");
       },
       step(NoticeKind::hifi_stream_open_failed),
       {}},
      {"a priming stream cannot start",
       [&] { fake().fail_when = fail_on("start hifi_in"); },
       step(NoticeKind::hifi_stream_start_failed),
       {"set hifi_out", "set hifi_in", "set hifi_in", "set hifi_out"}},
      {"a priming stream cannot stop",
       [&] {
         set_formats(float_format(48000), float_format(48000));
         fake().fail_when = fail_on("stop hifi_out");
       },
       step(NoticeKind::hifi_stream_stop_failed),
       {}},
      {"the cable changed meanwhile",
       [&] {
         status_script = [](int n) {
           return n == 1 ? CableStatus::attention(
                               texts::Notice(texts::NoticeKind::cable_rates_must_match))
                         : CableStatus::of(CableStatus::Kind::not_ready);
         };
       },
       Notice(NoticeKind::hifi_changed_during_setup),
       {"set hifi_out", "set hifi_in", "set hifi_in", "set hifi_out"}},
      {"a restore write fails after a failed verification",
       [&] {
         fake().store = [](const std::string& id, int write, const WaveFormatBytes&) {
           return id == kIn && write == 1 ? std::optional(float_format(44100)) : std::nullopt;
         };
         fake().fail_when =
             [n = 0, invalidated](const std::string& c) mutable -> std::optional<ComFailure> {
           // The counter moves only on "set hifi_out": the first is the job's own write and
           // passes, the second is the restore and is refused. The lambda is mutable because n
           // must last from one call to the next.
           if (c == "set hifi_out" && ++n == 2) return invalidated;
           return std::nullopt;
         };
       },
       restored_badly(
           Notice(NoticeKind::hifi_readback_mismatch), 0, step(NoticeKind::hifi_set_format_failed)),
       {"set hifi_out", "set hifi_in", "set hifi_in", "set hifi_out"}},
  };
  for (const Case& c : cases) {
    // The order matters: SetUp fills the table through the new fake, and the case's script runs
    // last so that its changes are not reset. Scripts reach the fake through fake() when they run,
    // so they act on the new one.
    fakes = std::make_unique<FakeEndpointFormats>();
    SetUp();
    detect_error.reset();
    render_id = kOut;
    status_script = nullptr;
    c.script();
    auto result = run();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error)
        << c.name << ": " << texts::log_text(result.error()) << " for " << texts::log_text(c.error);
    // Refused writes are recorded as well, which is why the case whose second write fails still
    // lists four.
    EXPECT_EQ(fake().calls_of("set"), c.sets) << c.name;
    if (c.sets.size() == 4 && c.error.kind() != NoticeKind::hifi_restore_failed) {
      // Restored whole: both ends are back at the format they had.
      EXPECT_EQ(fake().endpoints.at(kOut).device, float_format(44100)) << c.name;
      EXPECT_EQ(fake().endpoints.at(kIn).device, float_format(44100)) << c.name;
      // The mix is checked too, since putting back the device format must also bring the engine
      // back to 44100.
      EXPECT_EQ(fake().endpoints.at(kIn).mix, float_format(44100)) << c.name;
    }
  }
}

TEST_F(HifiSetup, AnotherSelectedCableIsRefusedBeforeAnythingIsTouched) {
  CableDetection shown;
  shown.listen_render_id = "other_out";
  shown.listen_capture_id = kIn;
  auto result = run(shown);
  EXPECT_EQ(result.error(), Notice(NoticeKind::hifi_expected_changed));
  // No recorded call, not even the enumerator, shows that the comparison comes before any access
  // to the endpoints.
  EXPECT_TRUE(fake().calls().empty());
  shown.listen_render_id = kOut;
  // The same request with the matching render id goes through, so the id was the sole reason for
  // the refusal.
  EXPECT_TRUE(run(shown));
}

TEST_F(HifiSetup, OneJobAtATime) {
  // Every call into the endpoints happens while the job holds the process-wide lock.
  std::atomic<int> unlocked_calls{0};
  fake().on_call = [&](const std::string&) {
    if (hifi_format_job_lock().try_lock()) {
      ++unlocked_calls;
      hifi_format_job_lock().unlock();
    }
  };
  std::vector<std::thread> jobs;
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i) {
    jobs.emplace_back([&] {
      if (configure_hifi_cable(std::nullopt, environment())) ++done;
    });
  }
  // Both threads must end before the checks, so that the counts and the recorded calls are
  // complete, and before the locals that their lambdas refer to go out of scope.
  for (auto& j : jobs) j.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(unlocked_calls.load(), 0);
  // The second job found the cable set up already: only the first one wrote.
  EXPECT_EQ(fake().calls_of("set").size(), 2u);
}

TEST(WaveFormatRecord, CopyEqualityAndTheRateChange) {
  EXPECT_EQ(WaveFormat::copy({}).error(), "Audio format was empty");
  WaveFormatBytes short_extension = extensible_24(44100);
  short_extension.resize(30);  // says 22 extension bytes, holds 12
  EXPECT_EQ(WaveFormat::copy(short_extension).error(), "Audio format was empty");

  auto ext = WaveFormat::copy(extensible_24(44100)).value();
  // 18 header bytes and 22 extension bytes.
  EXPECT_EQ(ext.bytes().size(), 40u);
  EXPECT_EQ(ext.at_48k().bytes(), extensible_24(48000));
  EXPECT_EQ(ext.at_48k().fields().avg_bytes_per_sec, 288000u);
  // Bytes past the record never count: a longer buffer copies to the same format.
  WaveFormatBytes padded = float_format(48000);
  padded.push_back(0x5A);
  EXPECT_EQ(WaveFormat::copy(padded).value(), WaveFormat::copy(float_format(48000)).value());
  // Both describe two 32-bit channels at 48000 Hz with 8-byte blocks; the format tag alone, float
  // against PCM, keeps them apart.
  EXPECT_NE(WaveFormat::copy(float_format(48000)).value(), WaveFormat::pcm(2, 48000, 32));
  const auto pcm16 = WaveFormat::pcm(2, 48000, 16).fields();
  // The block is 2 * 16 / 8 = 4 bytes, so the average is 4 * 48000 = 192000 bytes per second.
  EXPECT_EQ(pcm16.block_align, 4);
  EXPECT_EQ(pcm16.avg_bytes_per_sec, 192000u);
}

TEST(WindowsErrorText, WithAndWithoutDescription) {
  // With no description given and none known for the code, the text is the bare code, without
  // parentheses.
  EXPECT_EQ(windows_error_text({static_cast<platform::HResult>(0x80070057), ""}), "0x80070057");
  // Without a description of its own, the code's known description.
  EXPECT_EQ(windows_error_text({platform::kHrUnsupportedFormat, ""}),
            "The audio format is not supported (0x88890008)");
  // A description that came with the failure is used as it is, and the code is printed with
  // capital hexadecimal digits: 0x8007000e becomes 0x8007000E.
  EXPECT_EQ(windows_error_text({static_cast<platform::HResult>(0x8007000e), "Out of memory"}),
            "Out of memory (0x8007000E)");
  EXPECT_EQ(hresult_text(static_cast<platform::HResult>(0x80070490)), "HRESULT(0x80070490)");
}

}  // namespace
}  // namespace velsor::devices
