#include "velsor/start/direction_start.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "velsor/account/account_state.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/start_gate.hpp"
#include "velsor/core/log.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/provider_factory.hpp"

namespace velsor::app {

StartAdmission::StartAdmission(std::shared_ptr<account::MeetingStartContext> start)
    : state_(std::make_shared<AdmissionState>()) {
  state_->start = std::move(start);
}

std::shared_ptr<account::client_events::ClientEventContext> StartAdmission::client_events() const {
  return state_->start ? state_->start->client_events() : nullptr;
}

Result<EnteredAdmission> StartAdmission::enter() const {
  if (stopped_.load(std::memory_order_acquire)) {
    return std::unexpected(std::string(kAdmissionStopped));
  }
  state_->entered_runs.fetch_add(1, std::memory_order_acq_rel);
  return EnteredAdmission{state_, false};
}

namespace {

namespace client_events = account::client_events;
using Provider = std::unique_ptr<TranslationProvider>;
using Prepared = Result<Provider, EngineError>;

// The scene of every meeting direction, as the service and the client events name it.
constexpr std::string_view kMeetingScene = "meeting";
// The only route a meeting direction takes here.
constexpr std::string_view kLiveRoute = "Live";

std::uint8_t provider_index(ProviderKind p) {
  return static_cast<std::uint8_t>(p);
}

// "doubao", "gemini", "openai" or "qwen".
std::string provider_key(ProviderKind p) {
  return std::string(account::provider_key(provider_index(p)).value_or("doubao"));
}

EngineError start_error(std::string text) {
  return EngineError::protocol(std::move(text));
}

// The session's input before its provider confirms one: the provider's input rate and one
// packet of 16-bit mono audio at that rate.
struct InputFormat {
  std::uint32_t rate = 0;
  std::size_t packet_bytes = 0;
};

InputFormat input_format(ProviderKind p) {
  const auto format = session_input_format(p);
  const auto packet_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(format.packet_duration);
  constexpr std::size_t kBytesPerSample = 2;
  const auto samples = static_cast<std::size_t>(format.input_sample_rate) *
                       static_cast<std::size_t>(packet_ms.count()) / 1000;
  return {format.input_sample_rate, samples * kBytesPerSample};
}

// The language codes of direction `d` for provider `p`: the route's pair for that direction,
// with Gemini's two-letter targets "zh" and "pt" widened to the codes it takes.
SessionRequest direction_request(ProviderKind p, Direction d,
                                 const catalog::MeetingLanguages& languages) {
  const auto codes = d == Direction::Speak ? languages.speak() : languages.listen();
  std::string target(codes.target);
  if (p == ProviderKind::GeminiLiveTranslate) {
    if (target == "zh") target = "zh-Hans";
    if (target == "pt") target = "pt-BR";
  }
  return SessionRequest{std::move(target), std::string(codes.source), false};
}

// One direction of a managed RTC meeting run.
struct DirectionRoute {
  Direction direction = Direction::Speak;
  SessionRequest languages;
  GenerationCounter counter;
};

// The routes of the directions that belong to the meeting start, speak first.
std::vector<DirectionRoute> build_direction_routes(std::array<bool, 2> directions,
                                                   const std::array<GenerationCounter, 2>& counters,
                                                   ProviderKind p,
                                                   const catalog::MeetingLanguages& languages) {
  std::vector<DirectionRoute> routes;
  for (auto d : kDirections) {
    if (!directions[index_of(d)]) continue;
    routes.push_back({d, direction_request(p, d, languages), counters[index_of(d)]});
  }
  return routes;
}

// What the provider factory takes of a resolved voice.
ProviderOptions voice_options(const pickers::ProviderVoice& voice) {
  ProviderOptions options;
  options.doubao_voice = voice.doubao_speaker;
  options.qwen_voice = voice.qwen_voice;
  options.qwen_realtime_clone = voice.qwen_realtime_clone;
  const auto region_of = [](bool beijing) {
    return beijing ? velsor::QwenRegion::beijing : velsor::QwenRegion::intl;
  };
  options.qwen_region = region_of(voice.qwen_beijing);
  if (voice.qwen_clone) {
    const auto& saved = *voice.qwen_clone;
    velsor::QwenCloneRecord clone;
    clone.voice = velsor::QwenClonedVoice{saved.voice_id, saved.target_model, saved.created_at};
    clone.scope.region = region_of(saved.scope.region == app::QwenRegion::beijing);
    clone.scope.workspace_id = saved.scope.workspace_id;
    options.qwen_clone = std::move(clone);
  }
  return options;
}

bool key_present(ProviderKind p, const ProviderCredentials& credentials) {
  const auto present = [](const std::optional<std::string>& key) { return key && !key->empty(); };
  switch (p) {
    case ProviderKind::DoubaoAst:
      return present(credentials.doubao);
    case ProviderKind::GeminiLiveTranslate:
      return present(credentials.gemini);
    case ProviderKind::OpenAiTranslate:
      return present(credentials.openai);
    case ProviderKind::QwenLiveTranslate:
      return present(credentials.dashscope);
  }
  return false;
}

// The managed start of an RTC meeting run, with everything it is given.
struct MeetingRtcStart {
  account::AccountService account;
  ProviderKind provider = ProviderKind::DoubaoAst;
  ProviderCredentials credentials;
  pickers::ProviderVoice voice;
  NodePreference translation_node = NodePreference::Auto;
  Direction direction = Direction::Speak;
  std::vector<DirectionRoute> routes;
  std::shared_ptr<StartAdmission> admission;
};

// The RTC meeting provider of a managed start. The account state must be readable and the start
// must carry its admission; the run itself is not part of this build, so a start that gets this
// far fails with kManagedRtcUnavailable.
Prepared prepare_meeting_rtc_start(MeetingRtcStart start) {
  {
    auto state = start.account.state()->lock();
    if (state.was_poisoned()) {
      return std::unexpected(start_error(std::string(account::kStateUnavailable)));
    }
  }
  if (!start.admission) return std::unexpected(start_error(std::string(kRtcAdmissionMissing)));
  // The run shares the meeting's admission with the other direction's run.
  auto entered = start.admission->enter();
  if (!entered) return std::unexpected(start_error(std::move(entered.error())));
  return std::unexpected(start_error(std::string(kManagedRtcUnavailable)));
}

// The start context around `transport`: the account phase of the signed-in account's start runs
// before the transport connects. Fails when no account is signed in or the account state is
// unusable; the transport and the admission are then released.
Prepared managed_start_context(const account::AccountService& service, Provider transport,
                               bool personal_mode, ProviderKind p, bool key_is_present,
                               std::shared_ptr<StartAdmission> admission) {
  auto scope = service.current_account_scope();
  if (!scope) return std::unexpected(start_error(std::move(scope.error())));
  std::shared_ptr<account::MeetingStartContext> start_context;
  if (admission) start_context = admission->start_context();
  return std::make_unique<account::AccountGatedProvider>(
      service,
      std::move(*scope),
      std::shared_ptr<TranslationProvider>(std::move(transport)),
      std::move(start_context),
      account::AdmissionInputs{personal_mode, provider_index(p), key_is_present});
}

// Records on the start attempt's client-event trail the direction's translation_ready and how a
// running direction ended when it was not asked to stop.
class ClientEventReady final : public ReadyEventRecorder {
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
  void direction_failed(const EngineError& failure, Direction d) override {
    client_events::classify_error(*context_, failure, d);
  }

 private:
  std::shared_ptr<client_events::ClientEventContext> context_;
};

// The managed service's WebSocket proxy for a direction: its address and the access token.
struct ProxyRoute {
  std::string url;
  std::string token;  // empty when no token is currently valid
};

class MeetingDirectionStarter final : public DirectionStarter {
 public:
  explicit MeetingDirectionStarter(StartInputs inputs) : in_(std::move(inputs)) {}

  // Engine loop task: everything runs within the loop's handling of the command.
  async::Task<void> start(StartContext& loop, const CommandEnvelope& envelope) override {
    prepare(loop, envelope);
    co_return;
  }

 private:
  // The failure of a start: classified for the attempt's client events, then shown.
  void refuse(const CommandEnvelope& envelope, const EngineError& error) const {
    const auto d = command_direction(envelope.command);
    if (envelope.start_admission) {
      if (auto events = envelope.start_admission->client_events()) {
        client_events::classify_error(*events, error, d);
      }
    }
    in_.failures->post_access_failure(
        d, envelope.generation, redact_credentials(error.to_string()));
  }

  template <class T>
  T read(Guarded<T>& cell) const {
    // A half-finished writer cannot leave these plain values unusable: read them anyway.
    auto value = cell.lock();
    return *value;
  }

  void prepare(StartContext& loop, const CommandEnvelope& envelope) {
    const auto& run = std::get<StartCommand>(envelope.command).config;
    const auto d = run.direction;
    const auto p = run.provider;
    const auto g = envelope.generation;
    const auto& admission = envelope.start_admission;

    if (!in_.account) {
      in_.failures->post_access_failure(d, g, std::string(kServiceNotConfigured));
      return;
    }
    const auto& service = *in_.account;
    if (!loop.is_current(d, g)) return;

    const bool personal = read(*in_.personal_mode);
    if (personal && admission) {
      if (auto events = admission->client_events()) {
        client_events::set_route(
            *events, api::ClientEventTransport::personal_api, std::nullopt, provider_key(p));
      }
    }
    const auto credentials = read(*in_.credentials);

    std::expected<pickers::ProviderVoice, EngineError> voice = pickers::ProviderVoice{};
    NodePreference node = NodePreference::Auto;
    {
      auto settings = in_.settings->lock();
      voice = pickers::resolve_provider_voice(p, *settings, credentials.qwen_workspace_id);
      node = settings->translation_node;
    }
    if (!voice) return refuse(envelope, voice.error());

    std::optional<ProxyRoute> proxy;
    if (!personal) {
      auto token = service.valid_access_token();
      // The proxy serves the providers of the meeting screen only.
      Result<std::string> url = fail(std::string(kUnsupportedProvider));
      if (p == ProviderKind::DoubaoAst || p == ProviderKind::QwenLiveTranslate) {
        url = account::provider_proxy_url(service.origin(), provider_key(p));
      }
      if (!url) return refuse(envelope, start_error(std::move(url.error())));
      proxy = ProxyRoute{std::move(*url), std::move(token).value_or("")};
    }
    if (!loop.is_current(d, g)) return;

    log::out("VELSOR_CMD {} {} route={}", direction_name(d), provider_kind_name(p), kLiveRoute);

    auto transport = [&]() -> Prepared {
      const auto options = voice_options(*voice);
      if (personal) {
        if (!key_present(p, credentials)) return std::unexpected(EngineError::missing_key(p));
        if (!in_.redirect) return build_translation_provider(p, credentials, options);
        auto redirected = options;
        redirected.endpoint_override = in_.redirect->endpoint;
        SessionEnvironment environment;
        environment.context.root_bundle = in_.redirect->root_bundle;
        return build_translation_provider(p, credentials, redirected, environment);
      }
      if (!in_.rtc_meeting_transport) {
        const account::ManagedPreferences route{
            proxy->url, proxy->token, std::nullopt, kMeetingScene, d};
        SessionEnvironment environment;
        environment.context.creation_observer = task_created_observer(admission, d);
        return build_translation_provider(
            p, credentials, account::managed_provider_options(options, route), environment);
      }
      return prepare_meeting_rtc_start(MeetingRtcStart{
          service,
          p,
          credentials,
          *voice,
          node,
          d,
          build_direction_routes(envelope.directions, in_.generations, p, run.languages),
          admission,
      });
    }();
    if (!transport) return refuse(envelope, transport.error());

    auto gated = managed_start_context(
        service, std::move(*transport), personal, p, key_present(p, credentials), admission);
    if (!gated) return refuse(envelope, gated.error());

    SessionLaunch launch;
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

std::shared_ptr<DirectionStarter> make_direction_starter(StartInputs inputs) {
  return std::make_shared<MeetingDirectionStarter>(std::move(inputs));
}

}  // namespace velsor::app
