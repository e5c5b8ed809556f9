#include "velsor/workers/reference_worker.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "velsor/core/text.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::workers {
namespace {

namespace status = reference_status;
using devices::reference_io::kPreviewDone;

// The first audio error kind, and the last, of lost audio or a changed device.
constexpr std::uint8_t kFirstLostAudioKind = 9;
constexpr std::uint8_t kLastLostAudioKind = 12;

// Decodes one scalar value of valid UTF-8 at `at` and moves past it.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t value = length == 1   ? lead
                   : length == 2 ? lead & 0x1F
                   : length == 3 ? lead & 0x0F
                                 : lead & 0x07;
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return value;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A reference that failed no check, or the code of the check it failed.
using Checked =
    std::variant<reference_result::Failed, std::shared_ptr<const audio::ReferenceAudio>>;

Checked checked(audio::ReferenceAudio reference, bool relaxed_limits) {
  if (!relaxed_limits) {
    if (const int code = qwen_limit_status(reference); code != status::kNone) {
      return reference_result::Failed{code};
    }
  }
  return std::make_shared<const audio::ReferenceAudio>(std::move(reference));
}

ReferenceIoResult run(reference_job::ChooseFile job) {
  auto path = job.picker();
  if (!path) return reference_result::Cancelled{};
  auto loaded = audio::reference::load_reference_audio(*path);
  if (!loaded) return reference_result::Failed{static_cast<int>(loaded.error()) + 1};
  auto reference = checked(std::move(*loaded), job.relaxed_limits);
  if (auto* failed = std::get_if<reference_result::Failed>(&reference)) return *failed;
  return reference_result::Chosen{
      reference_display_name(*path),
      std::get<std::shared_ptr<const audio::ReferenceAudio>>(std::move(reference))};
}

ReferenceIoResult run(reference_job::StartRecording job) {
  auto recording = job.open(job.microphone);
  if (!recording) return reference_result::Failed{status_for_audio_error(recording.error())};
  return reference_result::RecordingStarted{std::move(*recording)};
}

ReferenceIoResult run(reference_job::FinishRecording job) {
  auto take = std::move(job.recording).finish();
  if (!take) return reference_result::Failed{status_for_audio_error(take.error())};
  auto reference = checked(std::move(*take), job.relaxed_limits);
  if (auto* failed = std::get_if<reference_result::Failed>(&reference)) return *failed;
  return reference_result::Recorded{
      std::get<std::shared_ptr<const audio::ReferenceAudio>>(std::move(reference))};
}

ReferenceIoResult run(reference_job::StartPreview job) {
  auto preview = job.open(std::move(job.reference), job.output);
  if (!preview) return reference_result::Failed{status::kPreviewUnavailable};
  return reference_result::PreviewStarted{std::move(*preview)};
}

// The preview of the listen output, behind the page's interface.
class DevicePreview final : public ReferencePlayer {
 public:
  explicit DevicePreview(std::unique_ptr<devices::reference_io::ReferencePreview> preview)
      : preview_(std::move(preview)) {}
  devices::reference_io::ReferencePreviewStatus status() const override {
    return preview_->status();
  }

 private:
  std::unique_ptr<devices::reference_io::ReferencePreview> preview_;
};

// Applies a result whose job is still current.
void apply(ReferenceState& state, ReferenceWindow& window, ReferenceIoResult result) {
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, reference_result::Failed>) {
          window.set_reference_status_code(r.code);
        } else if constexpr (std::is_same_v<R, reference_result::Chosen>) {
          adopt_reference(state, window, std::move(r.reference), std::move(r.name));
        } else if constexpr (std::is_same_v<R, reference_result::Recorded>) {
          adopt_reference(state, window, std::move(r.reference), std::string());
        } else if constexpr (std::is_same_v<R, reference_result::RecordingStarted>) {
          state.recording.reset();  // a recording still held stops first
          state.recording.emplace(std::move(r.recording));
        } else if constexpr (std::is_same_v<R, reference_result::PreviewStarted>) {
          state.preview = std::move(r.preview);  // the previous preview, if any, stops
        }
      },
      result);
}

// Step 1 of the timer: a page that was closed, or a translation that started, ends the run.
void guard_page(ReferenceState& state, ReferenceWindow& window) {
  if (!state.page_active) return;
  if (window.reference_page_open() && !window.translating()) return;
  reset_reference_page(state);
  refresh_reference_flags(state, window);
}

// Step 2: the result of the job under way, if it has come.
void take_result(ReferenceState& state, ReferenceWindow& window) {
  if (!state.job) return;
  auto received = state.job->result.try_recv();
  if (!received && received.error() == chan::RecvError::empty) return;
  const std::uint64_t token = state.job->token;
  state.job.reset();
  // A job whose thread ended without sending counts as a job that could not run.
  ReferenceIoResult result =
      received ? std::move(*received) : ReferenceIoResult(reference_result::Failed{});
  if (token == state.generation && state.page_active) apply(state, window, std::move(result));
  // Otherwise the result is dropped here, which stops a recording or preview it carries.
  refresh_reference_flags(state, window);
}

// Step 3: the recording's progress, its failure, and its end at the limit.
void follow_recording(ReferenceState& state, ReferenceWindow& window) {
  if (!state.recording) return;
  const audio::RecordingProgress progress = state.recording->progress();
  window.set_reference_level(progress.level);
  window.set_reference_duration_text(reference_duration_text(progress.elapsed_ms));
  if (progress.state != audio::recording_code::kHealthy) {
    state.recording.reset();
    window.set_reference_status_code(status_for_audio_error(progress.state));
    refresh_reference_flags(state, window);
    return;
  }
  if (!progress.limit_reached) return;
  audio::Recording take = std::move(*state.recording);
  state.recording.reset();
  // With another job under way the take is dropped, which stops it.
  start_reference_job(
      state, window, reference_job::FinishRecording{std::move(take), state.relaxed_limits});
  refresh_reference_flags(state, window);
}

// Step 4: a preview that stopped playing goes; one that failed shows code 12.
void follow_preview(ReferenceState& state, ReferenceWindow& window) {
  if (!state.preview) return;
  const auto status = state.preview->status();
  if (!status.active) {
    state.preview.reset();
    if (status.code != kPreviewDone) {
      window.set_reference_status_code(status::kPreviewInterrupted);
    }
  }
  refresh_reference_flags(state, window);
}

}  // namespace

int status_for_audio_error(std::uint8_t kind) {
  if (kind >= kFirstLostAudioKind && kind <= kLastLostAudioKind) return status::kAudioLost;
  return static_cast<int>(kind) + 1;
}

int qwen_limit_status(const audio::ReferenceAudio& reference) {
  const std::uint64_t rate = reference.sample_rate;
  const std::uint64_t frames = reference.sample_count;  // mono: one sample a frame
  if (rate < kQwenMinRate) return status::kQwenRateTooLow;
  if (frames < kQwenMinSeconds * rate) return status::kQwenTooShort;
  if (frames > kQwenMaxSeconds * rate) return status::kQwenTooLong;
  const std::uint64_t encoded = reference.bytes.size();
  const std::uint64_t base64_chars = 4 * ((encoded + 2) / 3);
  if (kQwenDataUriPrefix.size() + base64_chars >= kQwenDataUriLimit) {
    return status::kQwenDataUriTooLarge;
  }
  return status::kNone;
}

std::string reference_display_name(const std::filesystem::path& path) {
  const std::string lossy = text::utf8_lossy(path.filename().native());
  std::string name;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < lossy.size() && kept < kReferenceNameChars;) {
    const char32_t c = next_scalar(lossy, at);
    if (is_control(c)) continue;
    text::push_utf8(name, c);
    ++kept;
  }
  return name;
}

std::string reference_duration_text(std::uint64_t elapsed_ms) {
  return fmt::format("{:02}:{:02}", elapsed_ms / 60'000, (elapsed_ms / 1'000) % 60);
}

Result<audio::Recording, std::uint8_t> open_reference_recording(const std::string& microphone) {
  return devices::reference_io::start_recording(microphone);
}

Result<std::unique_ptr<ReferencePlayer>, std::uint8_t> open_reference_preview(
    std::shared_ptr<const audio::ReferenceAudio> reference, const std::string& output) {
  auto preview = devices::reference_io::ReferencePreview::start(std::move(reference), output);
  if (!preview) return std::unexpected(preview.error());
  return std::make_unique<DevicePreview>(std::move(*preview));
}

ReferenceIoResult run_reference_job(ReferenceJob job) {
  return std::visit([](auto& j) { return run(std::move(j)); }, job);
}

ReferenceFlags reference_flags(const ReferenceState& state) {
  return {state.job.has_value(),
          state.recording.has_value(),
          state.preview != nullptr && state.preview->status().active,
          state.reference != nullptr,
          state.job.has_value() && state.job->choosing_file};
}

void refresh_reference_flags(const ReferenceState& state, ReferenceWindow& window) {
  window.set_reference_flags(reference_flags(state));
}

void reset_reference_page(ReferenceState& state) {
  state.page_active = false;
  ++state.generation;
  state.reference.reset();
  state.recording.reset();
  state.preview.reset();
}

void adopt_reference(ReferenceState& state, ReferenceWindow& window,
                     std::shared_ptr<const audio::ReferenceAudio> reference, std::string name) {
  ++state.revision;
  window.show_reference(*reference, name);
  window.set_reference_status_code(status::kNone);
  state.reference = std::move(reference);
}

void start_reference_job(ReferenceState& state, ReferenceWindow& window, ReferenceJob job) {
  if (state.job) return;  // `job` goes with this frame, and with it what it was handed
  const bool choosing_file = std::holds_alternative<reference_job::ChooseFile>(job);
  auto [sender, receiver] = oneshot::channel<ReferenceIoResult>();
  auto thread = spawn_named(std::string(kReferenceIoThread),
                            [job = std::move(job), sender = std::move(sender)]() mutable {
                              // A receiver that is gone drops the result, and with it a
                              // recording or preview it carries.
                              (void)sender.send(run_reference_job(std::move(job)));
                            });
  if (!thread) {
    window.set_reference_status_code(status::kJobFailed);
    return;
  }
  // Dropping the handle detaches the thread: the job ends on its own after its one result.
  state.job = PendingReferenceJob{std::move(receiver), state.generation, choosing_file};
  window.set_reference_status_code(status::kNone);
  refresh_reference_flags(state, window);
}

void reference_timer_tick(ReferenceState& state, ReferenceWindow& window) {
  guard_page(state, window);
  take_result(state, window);
  follow_recording(state, window);
  follow_preview(state, window);
}

}  // namespace velsor::workers
