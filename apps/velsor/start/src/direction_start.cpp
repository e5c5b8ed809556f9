#include "velsor/start/direction_start.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "velsor/account/account_state.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/managed_provider_context.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/account/rtc_voice.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/start_gate.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/app/rtc_installation.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/managed-run/input_queue.hpp"
#include "velsor/managed-run/managed_meeting.hpp"
#include "velsor/managed-run/node_choice.hpp"
#include "velsor/managed-run/run_start.hpp"
#include "velsor/managed-run/start_guard.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/failure_notice.hpp"
#include "velsor/providers/provider_factory.hpp"
#include "velsor/rtc-desktop/owner.hpp"
#include "velsor/run_voice/run_voice.hpp"
#include "velsor/start/personal_provider.hpp"
#include "velsor/start/venue_managed.hpp"
#include "velsor/voices/enrollment.hpp"

namespace velsor::start {
namespace {

// The admission was let go before this step: the start was stopped.
providers::EngineError admission_stopped() {
  return providers::EngineError::noticed(texts::Notice(texts::NoticeKind::translation_stopped));
}

}  // namespace

StartAdmission::StartAdmission(std::shared_ptr<account::MeetingStartContext> start)
    : state_(std::make_shared<AdmissionState>()) {
  state_->start = std::move(start);
}

std::shared_ptr<account::client_events::ClientEventContext> StartAdmission::client_events() const {
  return state_->start ? state_->start->client_events() : nullptr;
}

Result<EnteredAdmission, providers::EngineError> StartAdmission::enter() const {
  if (stopped_.load(std::memory_order_acquire)) {
    return std::unexpected(admission_stopped());
  }
  state_->entered_runs.fetch_add(1, std::memory_order_acq_rel);
  return EnteredAdmission{state_, false};
}

namespace {

namespace client_events = account::client_events;
using Provider = std::unique_ptr<providers::TranslationProvider>;
using Prepared = Result<Provider, providers::EngineError>;

// The scene of every meeting direction, as the service and the client events name it.
constexpr std::string_view kMeetingScene = "meeting";
// The only route a meeting direction takes here.
constexpr std::string_view kLiveRoute = "Live";

// The session's input before its provider confirms one: the provider's input rate and one
// packet of 16-bit mono audio at that rate.
struct InputFormat {
  std::uint32_t rate = 0;
  std::size_t packet_bytes = 0;
};

InputFormat input_format(provider_wire::ProviderKind p) {
  const auto format = providers::session_input_format(p);
  const auto packet_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(format.packet_duration);
  constexpr std::size_t kBytesPerSample = 2;
  const auto samples = static_cast<std::size_t>(format.input_sample_rate) *
                       static_cast<std::size_t>(packet_ms.count()) / 1000;
  return {format.input_sample_rate, samples * kBytesPerSample};
}

// The language codes of direction `d` for provider `p`: the route's pair for that direction,
// with Gemini's two-letter targets "zh" and "pt" widened to the codes it takes.
providers::SessionRequest direction_request(provider_wire::ProviderKind p, Direction d,
                                            const catalog::MeetingLanguages& languages) {
  const auto codes = d == Direction::Speak ? languages.speak() : languages.listen();
  std::string target(codes.target);
  if (p == provider_wire::ProviderKind::GeminiLiveTranslate) {
    if (target == "zh") target = "zh-Hans";
    if (target == "pt") target = "pt-BR";
  }
  return providers::SessionRequest{std::move(target), std::string(codes.source), false};
}

// One direction of a managed RTC meeting run.
struct DirectionRoute {
  Direction direction = Direction::Speak;
  providers::SessionRequest languages;
  engine_loop::GenerationCounter counter;
};

// The routes of the directions that belong to the meeting start, speak first.
std::vector<DirectionRoute> build_direction_routes(
    std::array<bool, 2> directions, const std::array<engine_loop::GenerationCounter, 2>& counters,
    provider_wire::ProviderKind p, const catalog::MeetingLanguages& languages) {
  std::vector<DirectionRoute> routes;
  for (auto d : kDirections) {
    if (!directions[index_of(d)]) continue;
    routes.push_back({d, direction_request(p, d, languages), counters[index_of(d)]});
  }
  return routes;
}

// What the provider factory takes of a resolved voice.
providers::ProviderOptions voice_options(const run_voice::ProviderVoice& voice) {
  providers::ProviderOptions options;
  options.doubao_voice = voice.doubao_speaker;
  if (voice.doubao_clone) options.doubao_clone = voices::provider_doubao_voice(*voice.doubao_clone);
  options.qwen_voice = voice.qwen_voice;
  options.qwen_realtime_clone = voice.qwen_realtime_clone;
  const auto region_of = [](bool beijing) {
    return beijing ? velsor::providers::QwenRegion::beijing : velsor::providers::QwenRegion::intl;
  };
  options.qwen_region = region_of(voice.qwen_beijing);
  if (voice.qwen_clone) {
    const auto& saved = *voice.qwen_clone;
    velsor::providers::QwenCloneRecord clone;
    clone.voice =
        velsor::providers::QwenClonedVoice{saved.voice_id, saved.target_model, saved.created_at};
    clone.scope.region = region_of(saved.scope.region == app::QwenRegion::beijing);
    clone.scope.workspace_id = saved.scope.workspace_id;
    options.qwen_clone = std::move(clone);
  }
  return options;
}

bool key_present(provider_wire::ProviderKind p, const providers::ProviderCredentials& credentials) {
  const auto present = [](const std::optional<std::string>& key) { return key && !key->empty(); };
  switch (p) {
    case provider_wire::ProviderKind::DoubaoAst:
      return present(credentials.doubao);
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return present(credentials.gemini);
    case provider_wire::ProviderKind::OpenAiTranslate:
      return present(credentials.openai);
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return present(credentials.dashscope);
  }
  return false;
}

// The managed start of a meeting direction whose route may run as an RTC run, with everything
// it is given.
struct ManagedMeetingStart {
  account::AccountService account;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  providers::ProviderCredentials credentials;
  providers::ProviderOptions options;
  app::NodePreference translation_node = app::NodePreference::Auto;
  Direction direction = Direction::Speak;
  std::vector<DirectionRoute> routes;
  std::shared_ptr<StartAdmission> admission;
  std::array<std::shared_ptr<audio::Playback>, 2> playbacks;
  std::shared_ptr<audio::Monitor> speak_monitor;
  async::Executor executor;
  const app::InstallationCell* installation = nullptr;
  std::shared_ptr<RtcRunOwner> rtc_owner;
  std::optional<ManagedNodeRedirect> node_redirect;
  std::optional<ProviderRedirect> session_redirect;
};

// A managed RTC run carries 10 ms blocks of 16 kHz mono audio both ways of the service.
constexpr std::uint32_t kRtcInputRate = 16000;
constexpr std::size_t kRtcInputPacketBytes = managed_run::kInputBlockBytes;

providers::SessionInputFormat rtc_session_format() {
  const managed_run::RunMedia media;
  return providers::SessionInputFormat{
      media.block_duration, media.service_rate, media.rtc_rate, false};
}

// A direction's transport when its meeting runs as a managed RTC run: its hold on the run.
class RtcMeetingTransport final : public providers::TranslationProvider {
 public:
  explicit RtcMeetingTransport(std::unique_ptr<managed_run::RtcDirectionHandle> handle)
      : handle_(std::move(handle)) {}

  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override {
    auto connecting = handle_->connect(start_request(request), std::move(events));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return rtc_session_format();
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override {
    auto connecting = handle_->reconnect(start_request(request), std::move(events));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return rtc_session_format();
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override {
    return handle_->push_audio(chunk);
  }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    return handle_->send_audio(std::move(chunk));
  }
  bool flush_input_on_connect() const override { return handle_->drops_connect_backlog(); }
  // The run heals its own channels while it lives, and a reconnection would stop the whole run;
  // once the run is over (its stop is asked for before its failure reaches the engine) the
  // direction is restored on a new run.
  bool restores_by_reconnecting() const override {
    return handle_->meeting()->run_stop->load(std::memory_order_acquire);
  }
  void request_stop() override { handle_->request_stop(); }

 private:
  static managed_run::DirectionStartRequest start_request(
      const providers::SessionRequest& request) {
    return {request.target_language, request.source_language, 0, 0};
  }
  std::unique_ptr<managed_run::RtcDirectionHandle> handle_;
};

account::NodePreference account_node_preference(app::NodePreference preference) {
  switch (preference) {
    case app::NodePreference::Shanghai:
      return account::NodePreference::shanghai;
    case app::NodePreference::Singapore:
      return account::NodePreference::singapore;
    case app::NodePreference::Auto:
      break;
  }
  return account::NodePreference::automatic;
}

// A hold on the meeting's start slot: given back once, whichever of its holder's stop, its
// direction's loss and the run's end comes first.
struct SlotHold {
  std::shared_ptr<account::NodeSession> slot;
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

  std::function<void()> give_back() const {
    return [slot = slot, released = released] { account::give_back_hold(*slot, *released); };
  }
};

// The direction's hold on the meeting's start slot: the slot the other direction of the start
// took, or a new one when this direction is the first or every hold of that slot went back.
// Only the start's directions ever held it, and a stop of the start is the admission's to tell
// (the caller has entered it), so a slot that is over was left by directions that ended on their
// own, a failure among them: this direction starts on a slot of its own and ends with its own
// outcome, not as a stopped start.
Result<SlotHold, providers::EngineError> meeting_slot_hold(const ManagedMeetingStart& start,
                                                           AdmissionState& admission) {
  auto run = admission.rtc_meeting.lock();
  if (run.was_poisoned())
    return std::unexpected(managed_run::run_code_error(managed_run::kRtcState));
  if (run->slot && account::take_hold(*run->slot)) return SlotHold{run->slot};
  auto slot = account::start_slot::acquire_rtc(start.account,
                                               start.provider,
                                               account::kMeetingScene,
                                               account_node_preference(start.translation_node));
  if (!slot) return std::unexpected(slot.error());
  run->slot = *slot;
  return SlotHold{*slot};
}

std::vector<managed_run::DirectionScope> direction_scopes(
    const std::vector<DirectionRoute>& routes) {
  std::vector<managed_run::DirectionScope> scopes;
  for (const auto& route : routes) {
    scopes.push_back({route.languages.target_language,
                      route.languages.source_language,
                      0,
                      0,
                      static_cast<std::uint8_t>(index_of(route.direction))});
  }
  return scopes;
}

async::Task<Result<url::Url, providers::EngineError>> redirected_node(std::string origin) {
  auto parsed = url::parse(origin);
  if (!parsed)
    co_return std::unexpected(managed_run::run_code_error(managed_run::kEndpointInvalid));
  co_return std::move(*parsed);
}

managed_run::NodeChooser node_chooser(const std::optional<ManagedNodeRedirect>& redirect) {
  if (!redirect) return {};
  return [origin = redirect->origin](std::shared_ptr<const std::atomic<bool>>) {
    return redirected_node(origin);
  };
}

// What a new managed RTC run is made from.
struct NewRtcRun {
  const account::AccountService& account;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  const account::RtcVoiceOptions& voice;
  std::optional<std::string> source_option;
  bool venue = false;
  // The slot the run holds for as long as it lives.
  std::shared_ptr<account::NodeSession> slot;
  // Where direction d's translated speech is rendered.
  std::function<rtc::RtcResult<std::shared_ptr<audio::Playback>>(std::uint8_t)> output_of;
  std::shared_ptr<audio::Monitor> speak_monitor;
  async::Executor executor;
  const app::InstallationCell& installation;
  RtcRunOwner& rtc_owner;
  const std::optional<ManagedNodeRedirect>& node_redirect;
  client_events::SharedContext client_events;
};

struct MadeRtcRun {
  std::shared_ptr<managed_run::RtcMeeting> meeting;
  std::shared_ptr<managed_run::ManagedRun> run;
};

// A new managed RTC run for `scopes`, with a hold of its own on the slot (given back when the
// run ends or is refused).
Result<MadeRtcRun, providers::EngineError> new_rtc_run(
    const NewRtcRun& in, std::vector<managed_run::DirectionScope> scopes) {
  if (!account::take_hold(*in.slot)) {
    return std::unexpected(admission_stopped());
  }
  const SlotHold run_hold{in.slot};
  auto refuse =
      [&run_hold](providers::EngineError error) -> Result<MadeRtcRun, providers::EngineError> {
    run_hold.give_back()();
    return std::unexpected(std::move(error));
  };
  auto scope = in.account.current_account_scope();
  if (!scope) return refuse(account::start_stopped_error(scope.error()));
  auto owner = in.rtc_owner.get(in.installation);
  if (!owner) return refuse(managed_run::rtc_run_error(owner.error()));

  auto setup = std::make_shared<managed_run::RunStartSetup>();
  setup->slot = in.slot;
  setup->voice = in.voice;
  setup->venue = in.venue;
  if (auto installation = in.installation.get()) {
    setup->installation_app_id = installation->app_id;
  }
  setup->rtc = managed_run::rtc_run_ports(*owner, in.output_of);
  setup->rtc.speak_monitor = managed_run::speak_monitor_port(in.speak_monitor);
  setup->executor = in.executor;
  if (in.node_redirect) {
    setup->choose_node = node_chooser(in.node_redirect);
    setup->connect.root_bundle = in.node_redirect->root_bundle;
    setup->query_client = [client = in.account.client()]()
        -> account::AccountResult<std::shared_ptr<account::HttpClient>> {
      return std::const_pointer_cast<account::HttpClient>(client);
    };
  }
  auto run = managed_run::make_managed_run(setup, in.account, *scope);

  managed_run::RtcMeetingSetup meeting(in.account);
  meeting.provider = in.provider;
  meeting.source_option = in.source_option;
  meeting.rtc_owner = [owner = *owner]() -> rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>> {
    return owner;
  };
  meeting.hooks = managed_run::managed_run_hooks(run, run_hold.give_back());
  // A refused meeting gives the run's hold back through its hooks.
  auto made = managed_run::create_rtc_meeting(std::move(meeting), std::move(scopes));
  if (!made) return std::unexpected(std::move(made.error()));
  // The run records its phases and its task on the start attempt's client events.
  *(*made)->client_events.lock() = in.client_events;
  return MadeRtcRun{std::move(*made), std::move(run)};
}

// The RTC transport of a meeting direction: a handle on the meeting's run, which the first
// direction to get here makes (with a hold of its own on the start slot) and the other joins
// when it asks for the same run; after a run is over, the first direction to reconnect makes the
// next one.
Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
meeting_rtc_transport(const ManagedMeetingStart& start, AdmissionState& admission,
                      const SlotHold& hold) {
  auto scopes = direction_scopes(start.routes);
  const auto direction = static_cast<std::uint8_t>(index_of(start.direction));
  if (auto ok = managed_run::check_direction_scopes(scopes, direction); !ok) {
    return std::unexpected(ok.error());
  }
  auto voice = account::rtc_voice_for_provider(start.provider, start.options, false);
  if (!voice) return std::unexpected(rtc_voice_refused(start.provider, voice.error()));
  const auto handle_on = [&](std::shared_ptr<managed_run::RtcMeeting> meeting)
      -> Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> {
    return std::make_unique<RtcMeetingTransport>(std::make_unique<managed_run::RtcDirectionHandle>(
        std::move(meeting), direction, hold.give_back()));
  };

  auto slot = admission.rtc_meeting.lock();
  if (slot.was_poisoned())
    return std::unexpected(managed_run::run_code_error(managed_run::kRtcState));
  // A run that is over takes no direction: the first direction back after it makes the new run.
  if (slot->meeting && !slot->meeting->run_stop->load(std::memory_order_acquire)) {
    const managed_run::RunJoin join{start.provider, *voice, nullptr, scopes};
    if (auto ok = managed_run::check_run_join(*slot->meeting, *slot->run, join); !ok) {
      return std::unexpected(ok.error());
    }
    return handle_on(slot->meeting);
  }

  // The run holds the start slot for as long as it lives, beside its directions.
  auto made = new_rtc_run(
      NewRtcRun{
          start.account,
          start.provider,
          *voice,
          std::nullopt,
          false,
          hold.slot,
          [playbacks = start.playbacks](
              std::uint8_t d) -> rtc::RtcResult<std::shared_ptr<audio::Playback>> {
            if (d >= playbacks.size() || !playbacks[d])
              return rtc::rtc_fail("RTC_OUTPUT_UNAVAILABLE");
            return playbacks[d];
          },
          start.speak_monitor,
          start.executor,
          *start.installation,
          *start.rtc_owner,
          start.node_redirect,
          start.admission ? start.admission->client_events() : nullptr,
      },
      std::move(scopes));
  if (!made) return std::unexpected(std::move(made.error()));
  slot->meeting = made->meeting;
  slot->run = made->run;
  return handle_on(made->meeting);
}

// Output 1 of a managed venue, holding the venue's start slot until it ends.
class VenueOutputStart final : public venue::VenueManagedStart {
 public:
  VenueOutputStart(VenueManagedInputs in, SlotHold hold)
      : in_(std::move(in)), hold_(std::move(hold)) {}
  ~VenueOutputStart() override { hold_.give_back()(); }
  VenueOutputStart(const VenueOutputStart&) = delete;
  VenueOutputStart& operator=(const VenueOutputStart&) = delete;

  async::Task<Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>>
  settle() override {
    const managed_run::RouteStep step{in_.account,
                                      hold_.slot,
                                      hold_.released,
                                      in_.provider,
                                      in_.client_events,
                                      node_chooser(in_.managed_node)};
    auto settling = managed_run::settle_route(step);
    const auto settled = co_await std::move(settling);
    if (!settled) co_return std::unexpected(settled.error());
    if (*settled) co_return std::unique_ptr<providers::TranslationProvider>();
    account::ManagedRunSettings settings{
        in_.options,
        account::ManagedRunPart{
            std::string(account::kVenueScene), in_.venue_session_id, Direction::Speak},
        std::nullopt};
    if (const auto& redirect = in_.session_redirect) {
      settings.redirect = managed_session_redirect(*redirect, in_.provider);
    }
    auto session = account::managed_run_context(in_.account,
                                                account::HeldStartSlot{hold_.slot, hold_.released},
                                                in_.credentials,
                                                settings,
                                                in_.client_events);
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return std::move(*session);
  }

  venue::VenueResult<std::optional<venue::VenueRtcDevices>> take_devices() override {
    const auto installation = in_.installation->get();
    // Without the library's own devices output 1 plays through the local audio engine.
    if (!installation || !installation->sdk_audio_devices) {
      return std::optional<venue::VenueRtcDevices>();
    }
    auto owner = in_.rtc_owner->get(*in_.installation);
    if (!owner)
      return std::unexpected(venue::session_failure(managed_run::rtc_run_error(owner.error())));
    // Devices a meeting still holds, or that the library would not let go, are told by the
    // refusal's notice; the log keeps its code.
    auto guard = (*owner)->begin_venue();
    if (!guard) {
      return std::unexpected(venue::VenueFailure(
          guard.error().text(), velsor::devices::rtc_refusal_notice(guard.error())));
    }
    venue::VenueRtcDevices devices;
    // The venue tells a device that did not open by its own notice and logs the refusal's text.
    devices.open_first = [owner = *owner](const venue::SpeakerOpening& output) {
      return owner->open_venue_output(audio::DeviceSelector::by_id(output.speaker),
                                      output.playback);
    };
    devices.open_capture = [owner = *owner](const audio::DeviceSelector& selector,
                                            audio::ChunkOutput sink) {
      return velsor::devices::open_rtc_capture(*owner, selector, std::move(sink), true);
    };
    devices.give_back = [guard = std::move(*guard)]() mutable {
      rtc::RtcOwner::end_venue(std::move(guard));
    };
    return std::optional(std::move(devices));
  }

  Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> rtc_session(
      const venue::VenueOutputRequest& output, std::shared_ptr<audio::Playback> playback,
      const async::Executor& executor) override {
    auto voice = account::rtc_voice_for_provider(in_.provider, in_.options, false);
    if (!voice) return std::unexpected(rtc_voice_refused(in_.provider, voice.error()));
    // Output 1's own hold on the slot, beside the venue's and the run's.
    if (!account::take_hold(*hold_.slot)) {
      return std::unexpected(admission_stopped());
    }
    const SlotHold output_hold{hold_.slot};
    std::vector<managed_run::DirectionScope> scopes{
        {output.target_language, output.source_language, 0, 0, managed_run::kSpeak}};
    auto made = new_rtc_run(
        NewRtcRun{
            in_.account,
            in_.provider,
            *voice,
            output.source_language,
            true,
            hold_.slot,
            [playback = std::move(playback)](
                std::uint8_t d) -> rtc::RtcResult<std::shared_ptr<audio::Playback>> {
              if (d != managed_run::kSpeak) return rtc::rtc_fail("RTC_OUTPUT_UNAVAILABLE");
              return playback;
            },
            nullptr,
            executor,
            *in_.installation,
            *in_.rtc_owner,
            in_.managed_node,
            in_.client_events,
        },
        std::move(scopes));
    if (!made) {
      output_hold.give_back()();
      return std::unexpected(std::move(made.error()));
    }
    return std::make_unique<RtcMeetingTransport>(std::make_unique<managed_run::RtcDirectionHandle>(
        std::move(made->meeting), managed_run::kSpeak, output_hold.give_back()));
  }

 private:
  VenueManagedInputs in_;
  SlotHold hold_;
};

// The provider of a managed meeting direction whose route may run as an RTC run: it holds the
// meeting's start slot from now on and chooses its transport once its node is known. The account
// state must be readable and the start must carry its admission.
Prepared prepare_managed_meeting(ManagedMeetingStart start) {
  {
    auto state = start.account.state()->lock();
    if (state.was_poisoned()) {
      return std::unexpected(account::start_stopped_error(
          account::AccountError(texts::NoticeKind::account_state_unavailable)));
    }
  }
  if (!start.admission) {
    return std::unexpected(managed_run::run_code_error(kRtcAdmissionMissing));
  }
  // The run shares the meeting's admission with the other direction's run.
  auto entered = start.admission->enter();
  if (!entered) return std::unexpected(std::move(entered.error()));
  auto hold = meeting_slot_hold(start, *entered->state);
  if (!hold) return std::unexpected(std::move(hold.error()));

  managed_run::ManagedMeetingSetup setup(start.account);
  setup.slot = hold->slot;
  setup.released = hold->released;
  setup.provider = start.provider;
  setup.direction = start.direction;
  setup.client_events = start.admission->client_events();
  setup.choose_node = node_chooser(start.node_redirect);
  auto shared = std::make_shared<ManagedMeetingStart>(std::move(start));
  setup.build_rtc = [shared, admission = entered->state](const managed_run::MeetingHold& on) {
    return meeting_rtc_transport(*shared, *admission, SlotHold{on.slot, on.released});
  };
  setup.take_hold =
      [shared,
       admission = entered->state]() -> Result<managed_run::MeetingHold, providers::EngineError> {
    auto taken = meeting_slot_hold(*shared, *admission);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return managed_run::MeetingHold{taken->slot, taken->released};
  };
  setup.build_websocket = [shared](const managed_run::MeetingHold& hold)
      -> Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> {
    account::ManagedRunSettings settings{
        shared->options,
        account::ManagedRunPart{std::string(kMeetingScene), std::nullopt, shared->direction},
        std::nullopt};
    if (const auto& redirect = shared->session_redirect) {
      settings.redirect = managed_session_redirect(*redirect, shared->provider);
    }
    return account::managed_run_context(shared->account,
                                        account::HeldStartSlot{hold.slot, hold.released},
                                        shared->credentials,
                                        settings,
                                        shared->admission->client_events());
  };
  return std::make_unique<managed_run::ManagedMeeting>(std::move(setup));
}

// The start context around `transport`: the account phase of the signed-in account's start runs
// before the transport connects. Fails when no account is signed in or the account state is
// unusable; the transport and the admission are then released.
Prepared managed_start_context(const account::AccountService& service, Provider transport,
                               bool personal_mode, provider_wire::ProviderKind p,
                               bool key_is_present, std::shared_ptr<StartAdmission> admission) {
  auto scope = service.current_account_scope();
  if (!scope) return std::unexpected(account::start_stopped_error(scope.error()));
  std::shared_ptr<account::MeetingStartContext> start_context;
  if (admission) start_context = admission->start_context();
  return std::make_unique<account::AccountGatedProvider>(
      service,
      std::move(*scope),
      std::shared_ptr<providers::TranslationProvider>(std::move(transport)),
      std::move(start_context),
      account::AdmissionInputs{personal_mode, p, key_is_present});
}

// Records on the start attempt's client-event trail the direction's translation_ready and how a
// running direction ended when it was not asked to stop.
class ClientEventReady final : public engine_loop::ReadyEventRecorder {
 public:
  explicit ClientEventReady(std::shared_ptr<client_events::ClientEventContext> context)
      : context_(std::move(context)) {}
  void translation_ready(Direction d) override {
    client_events::push_event(*context_,
                              api::ClientEventName::translation_ready,
                              api::ClientEventPhase::runtime,
                              std::nullopt,
                              std::nullopt,
                              d);
  }
  void unexpected_disconnect(Direction d) override {
    client_events::push_event(*context_,
                              api::ClientEventName::unexpected_disconnect,
                              api::ClientEventPhase::runtime,
                              api::ClientEventKind::peer_closed,
                              std::nullopt,
                              d);
  }
  void direction_failed(const providers::EngineError& failure, Direction d) override {
    client_events::classify_error(*context_, failure, d);
  }

 private:
  std::shared_ptr<client_events::ClientEventContext> context_;
};

class MeetingDirectionStarter final : public engine_loop::DirectionStarter {
 public:
  explicit MeetingDirectionStarter(StartInputs inputs) : in_(std::move(inputs)) {}

  // Engine loop task: everything runs within the loop's handling of the command.
  async::Task<void> start(engine_loop::StartContext& loop,
                          const engine_loop::CommandEnvelope& envelope) override {
    prepare(loop, envelope);
    co_return;
  }

 private:
  // The failure of a start: classified for the attempt's client events, then shown.
  void refuse(const engine_loop::CommandEnvelope& envelope,
              const providers::EngineError& error) const {
    const auto d = engine_loop::command_direction(envelope.command);
    if (envelope.start_admission) {
      if (auto events = envelope.start_admission->client_events()) {
        client_events::classify_error(*events, error, d);
      }
    }
    in_.failures->post_access_failure(d, envelope.generation, start_failure_notice(error));
  }

  template <class T>
  T read(Guarded<T>& cell) const {
    // A half-finished writer cannot leave these plain values unusable: read them anyway.
    auto value = cell.lock();
    return *value;
  }

  void prepare(engine_loop::StartContext& loop, const engine_loop::CommandEnvelope& envelope) {
    const auto& run = std::get<engine_loop::StartCommand>(envelope.command).config;
    const auto d = run.direction;
    const auto p = run.provider;
    const auto g = envelope.generation;
    const auto& admission = envelope.start_admission;

    if (!in_.account) {
      in_.failures->post_access_failure(
          d, g, texts::Notice(texts::NoticeKind::server_not_configured));
      return;
    }
    const auto& service = *in_.account;
    if (!loop.is_current(d, g)) return;

    const bool personal = read(*in_.personal_mode);
    if (personal && admission) {
      if (auto events = admission->client_events()) {
        client_events::set_route(*events, api::ClientEventTransport::personal_api, std::nullopt, p);
      }
    }
    const auto credentials = read(*in_.credentials);

    std::expected<run_voice::ProviderVoice, providers::EngineError> voice =
        run_voice::ProviderVoice{};
    app::NodePreference node = app::NodePreference::Auto;
    {
      auto settings = in_.settings->lock();
      voice = run_voice::resolve_provider_voice(p, *settings, credentials.qwen_workspace_id);
      node = settings->translation_node;
    }
    if (!voice) return refuse(envelope, voice.error());

    // The managed service's WebSocket proxy for the direction; its sessions take their access
    // token as they connect.
    std::optional<std::string> proxy;
    if (!personal) {
      // The proxy serves the providers of the meeting screen only.
      account::AccountResult<std::string> url =
          account::fail(texts::NoticeKind::provider_unsupported);
      if (p == provider_wire::ProviderKind::DoubaoAst ||
          p == provider_wire::ProviderKind::QwenLiveTranslate) {
        url = account::provider_proxy_url(service.origin(), p);
      }
      if (!url) return refuse(envelope, account::start_stopped_error(std::move(url.error())));
      proxy = std::move(*url);
    }
    if (!loop.is_current(d, g)) return;

    log::out("VELSOR_CMD {} {} route={}",
             direction_name(d),
             provider_wire::provider_kind_name(p),
             kLiveRoute);

    const bool rtc_run = !personal && in_.rtc_meeting_transport;
    auto transport = [&]() -> Prepared {
      const auto options = voice_options(*voice);
      if (personal) {
        if (!key_present(p, credentials))
          return std::unexpected(providers::EngineError::missing_key(p));
        return build_personal_provider(p, credentials, options, in_.redirect);
      }
      if (!in_.rtc_meeting_transport) {
        account::ManagedPreferences route{*proxy, {}, std::nullopt, kMeetingScene, d};
        providers::SessionEnvironment environment;
        environment.context.creation_observer = task_created_observer(admission, d);
        return build_token_renewing_provider(
            service, p, credentials, options, route, in_.redirect, environment);
      }
      return prepare_managed_meeting(ManagedMeetingStart{
          service,
          p,
          credentials,
          options,
          node,
          d,
          build_direction_routes(envelope.directions, in_.generations, p, run.languages),
          admission,
          in_.playbacks,
          in_.speak_monitor,
          loop.executor(),
          in_.installation,
          in_.rtc_owner,
          in_.managed_node,
          in_.redirect,
      });
    }();
    if (!transport) return refuse(envelope, transport.error());

    auto gated = managed_start_context(
        service, std::move(*transport), personal, p, key_present(p, credentials), admission);
    if (!gated) return refuse(envelope, gated.error());

    engine_loop::SessionLaunch launch;
    launch.provider = std::move(*gated);
    if (admission) {
      if (auto events = admission->client_events()) {
        launch.client_events = std::make_shared<ClientEventReady>(std::move(events));
      }
    }
    launch.personal_mode = personal;
    launch.provider_kind = p;
    launch.request = direction_request(p, d, run.languages);
    const auto format = input_format(p);
    launch.input_rate = format.rate;
    launch.packet_bytes = format.packet_bytes;
    if (rtc_run) {
      launch.input_rate = kRtcInputRate;
      launch.packet_bytes = kRtcInputPacketBytes;
      launch.status_of = managed_run::direction_status_of;
    }
    auto stop = loop.launch(envelope, std::move(launch));
    in_.account_checks->spawn_account_check(loop, service, personal, d, g, std::move(stop));
  }

  StartInputs in_;
};

}  // namespace

std::function<void()> task_created_observer(const std::shared_ptr<StartAdmission>& admission,
                                            Direction d) {
  if (!admission || !admission->client_events()) return {};
  // Holds the attempt for as long as the session may still connect; the context itself records
  // one event per attempt and direction, so reconnects add nothing.
  return [events = admission->client_events(), d] {
    client_events::push_event(*events,
                              api::ClientEventName::task_created,
                              api::ClientEventPhase::creation,
                              std::nullopt,
                              std::nullopt,
                              d);
  };
}

rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>> RtcRunOwner::get(const app::InstallationCell& cell) {
  std::lock_guard lock(mutex_);
  if (owner_ && !owner_->thread_ended()) return owner_;
  auto installation = cell.get();
  if (!installation) return rtc::rtc_fail("RTC_NOT_CONFIGURED");
  auto started = rtc::RtcOwner::start(
      installation->bridge_library, installation->sdk_library, installation->app_id);
  if (!started) return std::unexpected(std::move(started.error()));
  owner_ = std::move(*started);
  return owner_;
}

void RtcRunOwner::adopt(std::shared_ptr<rtc::RtcOwner> owner) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
}

std::shared_ptr<RtcRunOwner> process_rtc_run_owner() {
  // Never destroyed: a run's threads may still reach it while the process ends.
  static const auto* const owner =
      new std::shared_ptr<RtcRunOwner>(std::make_shared<RtcRunOwner>());
  return *owner;
}

Result<VenueManagedStart, providers::EngineError> make_venue_managed_start(VenueManagedInputs in) {
  // Without the RTC route output 1 needs no node: it rides the service's proxy as the other
  // outputs and a managed meeting do, so a start asks nothing of the account service's node list.
  if (!in.installation->meeting_transport()) return VenueManagedStart{};
  auto slot = account::start_slot::acquire_rtc(in.account,
                                               in.provider,
                                               account::kVenueScene,
                                               account_node_preference(in.translation_node),
                                               in.venue_session_id);
  if (!slot) return std::unexpected(std::move(slot.error()));
  const SlotHold hold{*slot};
  return VenueManagedStart{std::make_shared<VenueOutputStart>(std::move(in), hold),
                           hold.give_back()};
}

providers::EngineError rtc_voice_refused(provider_wire::ProviderKind provider,
                                         account::RtcVoiceRefusal refusal) {
  auto refused = managed_run::run_code_error(account::rtc_voice_refusal_code(refusal));
  // The code alone told the person nothing they could act on: they are told what to choose, in
  // the words the provider's own session uses for the same refusal.
  switch (refusal) {
    case account::RtcVoiceRefusal::personal_voice_requires_local_api:
      return std::move(refused).with_notice(
          texts::Notice(texts::NoticeKind::cloned_voice_not_managed));
    case account::RtcVoiceRefusal::voice_unsupported:
      if (provider == provider_wire::ProviderKind::DoubaoAst)
        return std::move(refused).with_notice(
            texts::Notice(texts::NoticeKind::doubao_voice_unsupported));
      if (provider == provider_wire::ProviderKind::QwenLiveTranslate)
        return std::move(refused).with_notice(
            texts::Notice(texts::NoticeKind::qwen_voice_unsupported));
      break;
    case account::RtcVoiceRefusal::provider_unsupported:
      break;
  }
  return refused;
}

texts::Notice start_failure_notice(const providers::EngineError& error) {
  if (!error.notice().empty()) return error.notice();
  if (error.kind() == providers::EngineError::Kind::MissingKey) {
    return texts::Notice(texts::NoticeKind::provider_key_missing,
                         {provider_wire::provider_kind_name(error.provider())});
  }
  // A code stays as it came, beside the words, which are read through the text table: neither is
  // read back out of the other.
  if (!error.code().empty()) {
    if (error.text().empty()) return texts::verbatim_notice(error.code());
    return texts::Notice(
        texts::NoticeKind::service_refused_with_code,
        {error.code(), texts::Reason{provider_wire::redact_credentials(error.text())}});
  }
  // A connection that could not be made is told as such; how it failed (a name that did not
  // resolve, a refused handshake) is the log's.
  if (error.kind() == providers::EngineError::Kind::Network) {
    return texts::Notice(texts::NoticeKind::translation_service_unreachable);
  }
  // The audio path's own failures are told by their kind; their words are the log's.
  if (error.kind() == providers::EngineError::Kind::SampleRateMismatch) {
    return texts::Notice(texts::NoticeKind::audio_sample_rate_mismatch,
                         {error.got(), error.expected()});
  }
  if (error.kind() == providers::EngineError::Kind::Resample) {
    return texts::Notice(texts::NoticeKind::audio_resample_failed);
  }
  // What is left is a provider's or the service's own words.
  return texts::reason_notice(provider_wire::redact_credentials(error.text()));
}

std::shared_ptr<engine_loop::DirectionStarter> make_direction_starter(StartInputs inputs) {
  return std::make_shared<MeetingDirectionStarter>(std::move(inputs));
}

providers::ProviderOptions provider_options_for_voice(const run_voice::ProviderVoice& voice) {
  return voice_options(voice);
}

}  // namespace velsor::start
