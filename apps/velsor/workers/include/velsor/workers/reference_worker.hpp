#pragma once
// The voice reference page's worker. Every step of the page that touches a file or an audio
// device (choosing a WAV file, starting or finishing a recording, starting a preview) runs as one
// job on a short-lived thread "velsor-reference-io", so that the UI thread never blocks; the
// page's 100 ms window timer collects the job's result, follows an ongoing recording, ends it at
// its limit and follows the preview.
//
// Everything here except the job bodies runs on the UI thread, which owns ReferenceState: the
// page's actions and its timer each have the state to themselves while they run and never nest.
// The window is reached through ReferenceWindow, which the window side implements.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/audio/recording.hpp"
#include "velsor/audio/reference.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/reference_io.hpp"

namespace velsor::workers {

inline constexpr std::string_view kReferenceIoThread = "velsor-reference-io";
// The period of the page's window timer (reference_timer_tick).
inline constexpr std::chrono::milliseconds kReferenceTimerPeriod{100};

// The page's status codes (window property `reference_status_code`); each but kNone shows the
// page's text for it.
namespace reference_status {
inline constexpr int kNone = 0;
inline constexpr int kUnreadable = 1;
inline constexpr int kTooLarge = 2;
inline constexpr int kInvalidWav = 3;
inline constexpr int kNotMonoPcm16 = 4;
inline constexpr int kSilent = 5;
inline constexpr int kQwenRateTooLow = 6;
inline constexpr int kQwenTooShort = 7;
inline constexpr int kQwenTooLong = 8;
inline constexpr int kMicrophoneUnavailable = 9;
inline constexpr int kAudioLost = 10;
inline constexpr int kPreviewUnavailable = 11;
inline constexpr int kPreviewInterrupted = 12;
inline constexpr int kJobFailed = 13;
inline constexpr int kQwenDataUriTooLarge = 14;
}  // namespace reference_status

// The code an audio error of kind `kind` shows: kind + 1, except that every kind of lost audio
// or changed device (9 to 12) shows 10.
int status_for_audio_error(std::uint8_t kind);

// The Qwen voice service's limits on a reference.
inline constexpr std::uint32_t kQwenMinRate = 24000;
inline constexpr std::uint64_t kQwenMinSeconds = 3;
inline constexpr std::uint64_t kQwenMaxSeconds = 60;
inline constexpr std::string_view kQwenDataUriPrefix = "data:audio/wav;base64,";
// The Data URI of the encoded reference must be shorter than this many characters.
inline constexpr std::uint64_t kQwenDataUriLimit = 10'000'000;

// The first Qwen limit `reference` breaks, in the order rate, too short, too long, Data URI, as
// its status code; kNone when it keeps them all.
int qwen_limit_status(const audio::ReferenceAudio& reference);

// A chosen file's name as the page shows it: the file-name part of the path (invalid UTF-8
// replaced), without control characters (U+0000–U+001F, U+007F–U+009F), cut to its first 160
// characters.
inline constexpr std::size_t kReferenceNameChars = 160;
std::string reference_display_name(const std::filesystem::path& path);

// "{:02}:{:02}" of whole minutes and seconds: "00:00" at the start of a recording.
std::string reference_duration_text(std::uint64_t elapsed_ms);

// A running preview of the reference as the page follows it. Dropping it stops the preview.
class ReferencePlayer {
 public:
  virtual ~ReferencePlayer() = default;
  // Any thread: whether it still plays, and how it ended (kPreviewDone when it ended normally).
  virtual devices::reference_io::ReferencePreviewStatus status() const = 0;
};

// ---- Jobs ----

// Blocking: the file the user picked, or none when the dialog was cancelled. Made on the UI
// thread, run on the job's thread.
using FilePicker = std::move_only_function<std::optional<std::filesystem::path>()>;
// Starts a 24 kHz recording on the named microphone; an audio error kind when it cannot.
using RecordingOpener =
    std::function<Result<audio::Recording, std::uint8_t>(const std::string& microphone)>;
// Starts playing `reference` on the output ("default" or "uid:" and an id); a failure code.
using PreviewOpener = std::function<Result<std::unique_ptr<ReferencePlayer>, std::uint8_t>(
    std::shared_ptr<const audio::ReferenceAudio> reference, const std::string& output)>;

// The real device operations, on the process's audio devices (the job's thread).
Result<audio::Recording, std::uint8_t> open_reference_recording(const std::string& microphone);
Result<std::unique_ptr<ReferencePlayer>, std::uint8_t> open_reference_preview(
    std::shared_ptr<const audio::ReferenceAudio> reference, const std::string& output);

namespace reference_job {
struct ChooseFile {
  FilePicker picker;
  bool relaxed_limits = false;  // the Qwen limits are not applied
};
struct StartRecording {
  std::string microphone;
  RecordingOpener open = &open_reference_recording;
};
struct FinishRecording {
  audio::Recording recording;
  bool relaxed_limits = false;
};
struct StartPreview {
  std::shared_ptr<const audio::ReferenceAudio> reference;
  std::string output;  // the listen output
  PreviewOpener open = &open_reference_preview;
};
}  // namespace reference_job

using ReferenceJob = std::variant<reference_job::ChooseFile, reference_job::StartRecording,
                                  reference_job::FinishRecording, reference_job::StartPreview>;

// What one job sends back.
namespace reference_result {
struct Failed {
  int code = reference_status::kJobFailed;
};
struct RecordingStarted {
  audio::Recording recording;
};
struct Chosen {
  std::string name;
  std::shared_ptr<const audio::ReferenceAudio> reference;
};
struct Recorded {
  std::shared_ptr<const audio::ReferenceAudio> reference;
};
struct PreviewStarted {
  std::unique_ptr<ReferencePlayer> preview;
};
struct Cancelled {};
}  // namespace reference_result

using ReferenceIoResult =
    std::variant<reference_result::Failed, reference_result::RecordingStarted,
                 reference_result::Chosen, reference_result::Recorded,
                 reference_result::PreviewStarted, reference_result::Cancelled>;

// The job's thread (tests call it directly): runs one job to its result.
ReferenceIoResult run_reference_job(ReferenceJob job);

// ---- The page's state and window ----

// A job under way: the receiver of its one result and the page generation it started in.
struct PendingReferenceJob {
  oneshot::Receiver<ReferenceIoResult> result;
  std::uint64_t token = 0;
  // The job waits on the file dialog, which is open until the job ends.
  bool choosing_file = false;
};

// Owned by the UI thread.
struct ReferenceState {
  std::optional<PendingReferenceJob> job;  // at most one job at a time
  std::string reading_script;
  std::optional<audio::Recording> recording;
  // Moves on at every reset; a result of a job started before it is discarded.
  std::uint64_t generation = 0;
  std::shared_ptr<const audio::ReferenceAudio> reference;  // what the creation form uses
  std::unique_ptr<ReferencePlayer> preview;
  std::uint64_t revision = 0;  // moves on whenever a new reference is adopted
  bool page_active = false;    // between opening the page and its reset
  bool relaxed_limits = false;
  bool english_script = false;
};

// The flags the window keeps in step with the state.
struct ReferenceFlags {
  bool job_active = false;       // reference_job_active
  bool playback_active = false;  // reference_playback_active: a recording is in progress
  bool busy = false;             // reference_busy: the preview reports that it plays
  bool playable = false;         // reference_playable: a current reference exists
  bool choosing_file = false;    // reference_choosing_file: the WAV file dialog is open
  friend bool operator==(const ReferenceFlags&, const ReferenceFlags&) = default;
};

// The window as the page's worker reaches it. Implemented by the window side; UI thread only.
class ReferenceWindow {
 public:
  virtual ~ReferenceWindow() = default;
  virtual bool reference_page_open() const = 0;
  virtual bool translating() const = 0;
  virtual void set_reference_status_code(int code) = 0;
  virtual void set_reference_flags(const ReferenceFlags& flags) = 0;
  virtual void set_reference_level(float level) = 0;
  virtual void set_reference_duration_text(std::string text) = 0;
  // Shows a newly adopted reference: its display name (empty for a recorded take) and its
  // duration, rate and format details.
  virtual void show_reference(const audio::ReferenceAudio& reference, const std::string& name) = 0;
};

// UI thread, all of them.
ReferenceFlags reference_flags(const ReferenceState& state);
void refresh_reference_flags(const ReferenceState& state, ReferenceWindow& window);

// Ends the page's run: clears page_active, moves the generation on, drops the reference, stops
// and drops the recording and the preview. A job under way is left to finish; its result will be
// discarded. Does not refresh the flags.
void reset_reference_page(ReferenceState& state);

// Makes `reference` the current one (the revision moves on) and shows it with code 0.
void adopt_reference(ReferenceState& state, ReferenceWindow& window,
                     std::shared_ptr<const audio::ReferenceAudio> reference, std::string name);

// Starts `job` on its own thread unless a job is under way, in which case what the job was given
// is released (a recording handed to a finish job is stopped). Code 13 when the thread cannot be
// started. The page's conditions for each action (page active, no translation, no recording …)
// are the caller's.
void start_reference_job(ReferenceState& state, ReferenceWindow& window, ReferenceJob job);

// The body of the page's 100 ms timer: the page guard, the intake of a job's result, the
// recording's progress and its end at the limit, and the preview's end.
void reference_timer_tick(ReferenceState& state, ReferenceWindow& window);

}  // namespace velsor::workers
