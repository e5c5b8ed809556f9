#pragma once
// The voice creation form: a creation request is never sent twice by accident. The receipt of
// an attempt is saved before anything is uploaded, a target with an unresolved receipt is not
// created again, and a result that cannot be recorded stays in memory and is recorded by the
// next press of the create button ("Retry saving") instead of a new upload. The job runs on its
// own thread; a 100 ms timer collects its one result. UI thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "velsor/voices/creation_form.hpp"
#include "voices/voices_context.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

inline constexpr std::chrono::milliseconds kCreationPollPeriod{100};
// How long the quit waits for a creation under way: the service makes the voice, may charge for
// it, and a Qwen voice cannot be looked up later, so an answer that comes meanwhile is saved.
inline constexpr std::chrono::milliseconds kCreationQuitWait{std::chrono::seconds(5)};

// UI thread only; each handler or tick has it to itself.
struct VoiceCreationController {
  bool form_open = false;
  // The opening the timer saw last (the window opens the form by itself).
  bool seen_open = false;
  voices::CreationForm snapshot = voices::initial_form();
  // (generation, revision) of the reference recording last taken into the snapshot.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> reference_fingerprint;
  std::optional<voices::RunningCreation> job;
  struct JobContext {
    std::string api_key;
    app::CreationTarget target;
    std::string attempt_id;
    // The job only looks for the voice of an earlier attempt of unknown result.
    bool looks_up = false;
  };
  std::optional<JobContext> context;
  // A result whose recording failed; the create button records it again.
  std::optional<voices::CompletedCreation> pending;
  // The failure of an attempt that ended while the form was closed, which its receipt (settled
  // as refused) no longer tells: the form shows it when it opens again on that target.
  struct UnseenFailure {
    app::CreationTarget target;
    voices::CreationFailure failure;
  };
  std::optional<UnseenFailure> unseen_failure;
};

struct VoiceCreationServices {
  SettingsSaver save;
  voices::EnrollmentConnection connection;
  // Starts the job's thread; tests may refuse it.
  std::function<Result<voices::RunningCreation, ThreadRefusal>(voices::CreationJobInput,
                                                               voices::EnrollmentConnection)>
      start = &voices::start_creation_thread;
};

// UI thread, once at start-up, after the reference page's installer.
std::shared_ptr<VoiceCreationController> install_voice_creation(const VoicesContext& v,
                                                                ui::AppWindow& window,
                                                                VoiceCreationServices services);
void install_voice_creation(const VoicesContext& v, ui::AppWindow& window);

// The form's fields as the window holds them now.
voices::CreationForm read_form(ui::AppWindow& window);

// The handlers and the timer's tick (tests call them directly).
void open_voice_creation(const VoicesContext& v, VoiceCreationController& c, ui::AppWindow& window);
void voice_creation_form_changed(const VoicesContext& v, VoiceCreationController& c,
                                 ui::AppWindow& window);
// A text field of the form edited (the display name, the reference text, the preview): a
// refusal of that field goes once the field passes its check.
void voice_creation_field_edited(const VoicesContext& v, VoiceCreationController& c,
                                 ui::AppWindow& window);
void create_voice(const VoicesContext& v, VoiceCreationController& c,
                  const VoiceCreationServices& services, ui::AppWindow& window);
void creation_progress_tick(const VoicesContext& v, VoiceCreationController& c,
                            const VoiceCreationServices& services, ui::AppWindow* window);
// UI thread, as the program quits: waits at most `limit` for a job under way and records its
// result as the timer would. Past the limit the job's thread is let go and its receipt stays
// pending, read at the next start as a result unknown.
void finish_creation_at_quit(const VoicesContext& v, VoiceCreationController& c,
                             const VoiceCreationServices& services,
                             std::chrono::milliseconds limit = kCreationQuitWait);

}  // namespace velsor::program
