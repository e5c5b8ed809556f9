// The voice reference page on the real window: opening by language, the microphone guard, the
// file choice through the reference job and what the page shows of the chosen reference.
#include "voices/voice_reference_controllers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "controller_fixture.hpp"
#include "velsor/audio/reference.hpp"
#include "velsor/peers/pki.hpp"

namespace velsor::program {
namespace {

// Bounds the wait in until_job_done, so a job that never delivers fails the test instead of
// hanging it.
constexpr auto kJobBound = std::chrono::seconds(20);

class VoiceReference : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    // Each test starts with its own state object; the controllers and tick() both reach it through
    // p, which is how a job started by one is finished by the other.
    p.voice_reference = std::make_shared<workers::ReferenceState>();
    window.set_voice_provider_qwen(true);
    window.set_reference_page_open(true);
  }
  // Stands in for the page's timer. These tests run no event loop, so a job's result reaches the
  // window only when this is called.
  void tick() {
    ReferencePageWindow page(window);
    workers::reference_timer_tick(*p.voice_reference, page);
  }
  // Runs the timer until the page's job has delivered its result (bounded).
  void until_job_done() {
    const auto end = std::chrono::steady_clock::now() + kJobBound;
    while (p.voice_reference->job && std::chrono::steady_clock::now() < end) {
      tick();
      std::this_thread::yield();
    }
    // A fatal assertion here leaves only this helper; the calling test goes on to its own checks.
    ASSERT_FALSE(p.voice_reference->job);
  }
  std::filesystem::path write_wav() {
    // 24000 * 4 + 8400 = 104400 samples, which at 24000 Hz last 4.35 s, the length the detail line
    // must show. Changing the count changes that expected text.
    std::vector<std::int16_t> samples(24000 * 4 + 8400, 1000);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = -1000;
    auto wav = audio::reference::encode_reference_wav(24000, samples);
    EXPECT_TRUE(wav);
    const auto path = dir.path() / "mine.wav";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any job can read the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav->bytes.data()),
               static_cast<std::streamsize>(wav->bytes.size()));
    return path;
  }

  peers::TempDir dir;
  VoiceReferenceServices services;
};

TEST_F(VoiceReference, OpeningFollowsTheInterfaceLanguage) {
  // Both languages run on one window, so the second opening must also replace the script the first
  // one left.
  for (bool english : {false, true}) {
    window.set_english_ui(english);
    open_voice_reference(voices_context(p), window);
    EXPECT_EQ(window.get_reading_script_text().toStdString(),
              english ? kReadingScriptEn : kReadingScriptZh);
    EXPECT_EQ(p.voice_reference->english_script, english);
    EXPECT_EQ(window.get_reference_duration_text().toStdString(), "00:00");
  }
}

TEST_F(VoiceReference, RecordingNeedsAMicrophone) {
  open_voice_reference(voices_context(p), window);
  toggle_reference_recording(voices_context(p), services, window);
  EXPECT_EQ(window.get_reference_status_code(), workers::reference_status::kMicrophoneUnavailable);
  EXPECT_FALSE(p.voice_reference->job);
}

// The recorder resolves a microphone as the speak input does: a listed device by "uid:" and its
// id (its bare id would be taken for a name), a device known by name alone by that name.
TEST_F(VoiceReference, RecordingOpensTheChosenMicrophoneByItsSetting) {
  namespace sources = devices::audio_sources;
  const struct {
    sources::MicSource choice;
    std::string opened;
  } cases[] = {
      {sources::MicDevice{"desk_mic", "Desk microphone"}, "uid:desk_mic"},
      {sources::MicDeviceByName{"Desk microphone"}, "Desk microphone"},
  };
  for (const auto& c : cases) {
    // Entry 0 is the "off" choice, so the index 1 below picks the device under test.
    p.devices.microphone_choices = {sources::MicOff{}, c.choice};
    p.devices.selected_microphone = 1;
    // Shared with the callback, which may outlive this pass of the loop; it is read only after the
    // job has finished.
    auto asked = std::make_shared<std::string>();
    services.open_recording =
        [asked](const std::string& microphone) -> Result<audio::Recording, std::uint8_t> {
      *asked = microphone;
      // Failing here is enough: the test needs only the name that was asked for, and the job still
      // has to end.
      return std::unexpected(std::uint8_t{0});
    };
    open_voice_reference(voices_context(p), window);
    toggle_reference_recording(voices_context(p), services, window);
    until_job_done();
    EXPECT_EQ(*asked, c.opened) << c.opened;
  }
}

TEST_F(VoiceReference, ChosenFileBecomesTheReferenceAndReopeningDropsIt) {
  const auto path = write_wav();
  // Counts how often a picker is requested, which shows whether a call got past the guards.
  int picks = 0;
  services.file_picker = [&] {
    ++picks;
    return workers::FilePicker([path] { return std::optional<std::filesystem::path>(path); });
  };
  open_voice_reference(voices_context(p), window);
  choose_reference_file(voices_context(p), services, window);
  EXPECT_TRUE(window.get_reference_job_active());
  // No tick runs between the two calls, so the first job is still held here however quickly its
  // picker answered.
  choose_reference_file(voices_context(p), services, window);  // a job runs: nothing
  EXPECT_EQ(picks, 1);
  until_job_done();
  EXPECT_TRUE(window.get_reference_playable());
  EXPECT_EQ(window.get_reference_file_text().toStdString(), "mine.wav");
  EXPECT_EQ(window.get_reference_detail_text().toStdString(), "4.35 s · 24000 Hz · PCM16 mono");

  open_voice_reference(voices_context(p), window);
  EXPECT_FALSE(p.voice_reference->reference);
  EXPECT_FALSE(window.get_reference_playable());
}

TEST_F(VoiceReference, MissingFileChooserIsReportedNotIgnored) {
  // An empty picker can't be run, so the failure is reported at once, with no job and no tick
  // needed.
  services.file_picker = [] { return workers::FilePicker(); };
  open_voice_reference(voices_context(p), window);
  choose_reference_file(voices_context(p), services, window);
  EXPECT_EQ(window.get_reference_status_code(), workers::reference_status::kJobFailed);
  EXPECT_FALSE(p.voice_reference->job);
  EXPECT_FALSE(window.get_reference_job_active());
}

TEST_F(VoiceReference, ActionsAreIgnoredWhileTranslating) {
  int picks = 0;
  services.file_picker = [&] {
    ++picks;
    return workers::FilePicker([] { return std::optional<std::filesystem::path>(); });
  };
  open_voice_reference(voices_context(p), window);
  window.set_translating(true);
  choose_reference_file(voices_context(p), services, window);
  toggle_reference_recording(voices_context(p), services, window);
  EXPECT_EQ(picks, 0);
  // No microphone is chosen here either, yet the status stays 0: the translating check comes
  // before the microphone guard.
  EXPECT_EQ(window.get_reference_status_code(), 0);
}

TEST(VoiceReferenceText, DetailLine) {
  // The length is in milliseconds: 12345 is 12.345 s, rounded to 12.35 rather than cut to 12.34.
  EXPECT_EQ(reference_detail_text(12345, 24000), "12.35 s · 24000 Hz · PCM16 mono");
}

}  // namespace
}  // namespace velsor::program
