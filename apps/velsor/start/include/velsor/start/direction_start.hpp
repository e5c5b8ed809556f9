#pragma once
// The start path of a meeting direction: what the engine loop does with a current Start once it
// has ended the direction's old session. It decides how the direction is translated (the user's
// own provider key, the managed service through its WebSocket proxy, or a managed RTC meeting
// run), prepares everything the session needs and launches it under the command's generation, or
// tells the window why it cannot.
//
// The window is reached through the two small interfaces below, which the window side
// implements (posting to the UI thread) and tests fake. This header stays free of the async
// runtime's and the window toolkit's headers: start-up includes it beside the window code.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/app/rtc_installation.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/rtc-desktop/rtc_error.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::account {
class AccountService;
struct NodeSession;
class MeetingStartContext;
namespace client_events {
class ClientEventContext;
}
}  // namespace velsor::account

namespace velsor::managed_run {
struct RtcMeeting;
struct ManagedRun;
}  // namespace velsor::managed_run
namespace velsor::rtc {
class RtcOwner;
}
namespace velsor::providers {
struct ProviderOptions;
}  // namespace velsor::providers
namespace velsor::run_voice {
struct ProviderVoice;
}
namespace velsor::audio {
class Monitor;
class Playback;
}  // namespace velsor::audio

namespace velsor::async::watch {
template <class T>
class Receiver;
}

namespace velsor::engine_loop {
class DirectionStarter;
class StartContext;
}  // namespace velsor::engine_loop

namespace velsor::account {
enum class RtcVoiceRefusal;
}  // namespace velsor::account

namespace velsor::start {

using velsor::Direction;

// A managed RTC start without the admission of its Start click.
inline constexpr std::string_view kRtcAdmissionMissing = "RTC_START_ADMISSION_MISSING";
// What the managed runs of one meeting's directions share once they have entered its
// admission. Reference counted; any thread.
struct AdmissionState {
  std::shared_ptr<account::MeetingStartContext> start;
  // How many runs entered the admission; only ever raised.
  std::atomic<std::uint64_t> entered_runs{0};
  // The meeting's start slot, taken by the first direction that starts and held by the other
  // too, and the managed RTC run that the first direction to connect over RTC makes and the
  // other joins. Locked only to look at or set.
  struct RtcRun {
    std::shared_ptr<managed_run::RtcMeeting> meeting;
    std::shared_ptr<managed_run::ManagedRun> run;
    std::shared_ptr<account::NodeSession> slot;
  };
  Guarded<RtcRun> rtc_meeting;
};

// A run's entry into an admission: the shared state, and whether the run made the admission
// itself (false for an admission it entered).
struct EnteredAdmission {
  std::shared_ptr<AdmissionState> state;
  bool created = false;
};

// The admission of one start attempt, made by the window's start handler at the Start click and
// carried by every engine command of that start. It holds the start's shared context (account,
// scope, click instant and the attempt's client-event trail). Any thread; the context never
// changes, and once stopped the admission stays stopped.
class StartAdmission {
 public:
  // `start` must not be null.
  explicit StartAdmission(std::shared_ptr<account::MeetingStartContext> start);

  const std::shared_ptr<account::MeetingStartContext>& start_context() const {
    return state_->start;
  }
  // The attempt's client-event trail; null when none could be opened.
  std::shared_ptr<account::client_events::ClientEventContext> client_events() const;

  // Any thread. No run enters the admission afterwards.
  void mark_stopped() { stopped_.store(true, std::memory_order_release); }
  // Any thread, without locks. A direction's managed run enters the meeting's admission: the
  // shared state (one more entered run), or kAdmissionStopped once the admission is stopped.
  Result<EnteredAdmission, providers::EngineError> enter() const;

 private:
  std::atomic<bool> stopped_{false};
  std::shared_ptr<AdmissionState> state_;
};

// The window side of a start's failure. Called on the engine loop's task; the implementation
// only posts to the UI thread.
class StartFailureSink {
 public:
  virtual ~StartFailureSink() = default;
  // The start of `direction` under `generation` failed, of which a person reads `notice`
  // (credentials already masked): if the direction's counter still holds `generation` when the
  // post runs, the window stops the translation, shows "访问校验失败" with the notice and resets
  // the account panel.
  virtual void post_access_failure(Direction direction, std::uint64_t generation,
                                   texts::Notice notice) = 0;
};

// The in-session account check of a launched session. Called on the engine loop's task, right
// after the launch; the implementation starts the check as a task of its own on the loop's
// executor and returns at once.
class AccountCheckSpawner {
 public:
  virtual ~AccountCheckSpawner() = default;
  // Checks the signed-in account (GET /v1/me) while the session runs; on lost access it stops
  // the session through the window's access failure for `direction` and `generation`. `stop`
  // turns true when the engine ends the session; the check ends then too.
  virtual void spawn_account_check(const engine_loop::StartContext& loop,
                                   const account::AccountService& account, bool personal_mode,
                                   Direction direction, std::uint64_t generation,
                                   async::watch::Receiver<bool> stop) = 0;
};

// Where personal-key sessions connect in place of their provider's own endpoint, and managed
// WebSocket sessions in place of their node's proxy address, and the trust anchor that
// endpoint's certificate chains to. Only tests that run the whole program or the start path
// against local peers set one; the program itself never does.
struct ProviderRedirect {
  std::string endpoint;     // a ws:// or wss:// URL
  std::string root_bundle;  // PEM file; empty: the system bundle
  // Where Qwen's personal-key sessions connect instead, when not empty: a peer that speaks its
  // protocol beside the one at `endpoint` that speaks Doubao's.
  std::string qwen_endpoint{};
  // Stands in for the name lookup of the sessions' direct connects when set (the endpoints'
  // hosts are then numeric): none connects to the host itself, a text fails the lookup with it,
  // as a resolver that does not know the name answers. Called on the engine's threads.
  std::function<std::optional<std::string>(std::string_view host)> lookup_failure{};
};

// Where managed meeting runs find their node in place of the service's node list and its
// allow-list of node origins, and the trust anchor of that node's certificate. Only tests that
// run the start path against a local node set one; the program itself never does.
struct ManagedNodeRedirect {
  std::string origin;       // an https:// origin
  std::string root_bundle;  // PEM file
};

// The RTC owner that managed RTC runs share: started from the installation by the first start
// that needs it, and started again once its thread has ended. Any thread.
class RtcRunOwner {
 public:
  // The running owner, or the installation's or the owner's failure (RTC_NOT_CONFIGURED without
  // an installation). Any thread.
  rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>> get(const app::InstallationCell& installation);
  // Start-up: the owner that already runs the library's own devices serves the runs too, so the
  // process holds one instance of the library.
  void adopt(std::shared_ptr<rtc::RtcOwner> owner);

 private:
  std::mutex mutex_;
  std::shared_ptr<rtc::RtcOwner> owner_;  // under mutex_
};

// The program's one RTC run owner, kept for the process.
std::shared_ptr<RtcRunOwner> process_rtc_run_owner();

// What the start path reads at every start. The cells are shared with the UI thread; each is
// locked only for its own read.
struct StartInputs {
  std::shared_ptr<const account::AccountService> account;  // null: no account service
  // True: the user's own keys; false: the managed service.
  std::shared_ptr<Guarded<bool>> personal_mode;
  std::shared_ptr<Guarded<providers::ProviderCredentials>> credentials;  // the effective keys
  std::shared_ptr<Guarded<app::Settings>> settings;
  // Speak then listen: the same counters the engine loop and the window hold.
  std::array<std::shared_ptr<std::atomic<std::uint64_t>>, 2> generations;
  // The RTC installation's meeting-transport flag (process-wide, fixed at start-up). When set, a
  // managed meeting direction chooses its transport per route once its node is known.
  bool rtc_meeting_transport = false;
  // Where managed RTC runs load the media library from, and the owner that runs it: the
  // process's.
  const app::InstallationCell* installation = &app::process_installation_cell();
  std::shared_ptr<RtcRunOwner> rtc_owner = process_rtc_run_owner();
  std::shared_ptr<StartFailureSink> failures;
  std::shared_ptr<AccountCheckSpawner> account_checks;
  // None in the program: the providers' own endpoints and the system's trust anchors.
  std::optional<ProviderRedirect> redirect;
  // None in the program: the service's nodes.
  std::optional<ManagedNodeRedirect> managed_node;
  // Speak then listen: the direction outputs a managed RTC run renders its translated audio
  // into (the engine's own playbacks).
  std::array<std::shared_ptr<audio::Playback>, 2> playbacks;
  // The user's speak monitor, which a managed RTC run feeds too; none: no monitor.
  std::shared_ptr<audio::Monitor> speak_monitor;
};

// What a managed WebSocket session of direction `d` calls when its node reports the task it
// created: the "task_created" event of the start attempt, once per attempt and direction. Empty
// without an attempt to report to. Any thread.
std::function<void()> task_created_observer(const std::shared_ptr<StartAdmission>& admission,
                                            Direction d);

// What the provider factory takes of a resolved voice.
providers::ProviderOptions provider_options_for_voice(const run_voice::ProviderVoice& voice);

// What a person reads of a refused start: the notice the failing code made, else the failure's
// words with credentials masked. Any thread.
texts::Notice start_failure_notice(const providers::EngineError& error);

// The failure of a start whose managed RTC run cannot render the chosen voice: the run's code,
// which the log keeps, and for a personal cloned voice or a voice of `provider` that the managed
// service does not render what the person can do instead, as that provider's session says it.
// Any thread.
providers::EngineError rtc_voice_refused(provider_wire::ProviderKind provider,
                                         account::RtcVoiceRefusal refusal);

// The engine loop's start path (EngineInputs::starter) over `inputs`. Every member of `inputs`
// except `account` must be set.
std::shared_ptr<engine_loop::DirectionStarter> make_direction_starter(StartInputs inputs);

}  // namespace velsor::start
