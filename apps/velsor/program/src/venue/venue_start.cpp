// The venue page's start validation, start, stop, page switch and record export.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QCoreApplication>
#include <algorithm>
#include <utility>

#include "app/window_text.hpp"
#include "meeting/meeting_start.hpp"
#include "velsor/account/access_errors.hpp"
#include "velsor/account/admission.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/run_context.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/pickers/venue_choices.hpp"
#include "velsor/providers/failure_notice.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/ui/app_window.hpp"
#include "venue/venue_internal.hpp"

namespace velsor::program {

namespace {

constexpr std::string_view kManagedAccess = "managed";
constexpr std::string_view kPersonalAccess = "personal";
// The thread of a venue's account check.
constexpr std::string_view kAccountCheckThread = "velsor-venue-account";

app::VenueSettings effective_venue(const app::VenueSettings& venue) {
  app::VenueSettings effective = pickers::venue_controller::provider_choice(venue);
  pickers::venue_settings::normalize(effective);
  return effective;
}

// "{model} · {access}": the archive record's service.
app::ArchivedService venue_service_label(bool managed, const app::VenueSettings& effective) {
  return app::archived_service(app::SessionMode::venue,
                               managed ? app::ServiceAccess::managed : app::ServiceAccess::personal,
                               pickers::venue_settings::provider_kind(effective));
}

namespace client_events = account::client_events;

// The venue's client events on the start attempt's trail; none of them names a direction.
class AttemptVenueEvents final : public venue::VenueClientEvents {
 public:
  explicit AttemptVenueEvents(client_events::SharedContext attempt)
      : attempt_(std::move(attempt)) {}
  void run_failed(const venue::VenueFailure& failure) override {
    client_events::classify_error(
        *attempt_,
        failure.cause ? *failure.cause : providers::EngineError::protocol(failure.text),
        std::nullopt);
  }
  void unexpected_disconnect() override {
    push(api::ClientEventName::unexpected_disconnect, api::ClientEventKind::peer_closed);
  }
  void translation_ready() override { push(api::ClientEventName::translation_ready, std::nullopt); }
  void output_unavailable() override {
    push(api::ClientEventName::translation_failed,
         api::ClientEventKind::device,
         std::string(kVenueOutputUnavailableCode));
  }

 private:
  static constexpr std::string_view kVenueOutputUnavailableCode = "VENUE_OUTPUT_UNAVAILABLE";
  void push(api::ClientEventName event, std::optional<api::ClientEventKind> kind,
            std::optional<std::string> code = std::nullopt) {
    client_events::push_event(
        *attempt_, event, api::ClientEventPhase::runtime, kind, std::move(code), std::nullopt);
  }
  client_events::SharedContext attempt_;
};

void refuse_venue_start(const VenueContext& vc, ui::AppWindow& w, account::StartRefusal refusal) {
  vc.venue->view.notice = account::start_refusal_notice(refusal);
  open_refusal_dialog(w, refusal);
}

// A managed venue's sessions reach their provider through the service's proxy: its address and
// the access token that opens it.
using ProxyRoute = std::optional<std::pair<std::string, std::string>>;

// The service's proxy of a managed start (none for personal keys), or what the start tells the
// operator instead; "account_syncing" asks the window to refresh the account.
std::expected<ProxyRoute, Notice> venue_proxy_route(const VenueContext& vc, bool managed,
                                                    provider_wire::ProviderKind provider) {
  if (!managed) return ProxyRoute{};
  if (!vc.account) return std::unexpected(Notice(NoticeKind::server_not_configured));
  auto token = vc.account->valid_access_token();
  if (!token) return std::unexpected(Notice(NoticeKind::account_syncing));
  auto url = account::provider_proxy_url(vc.account->origin(), provider);
  if (!url) return std::unexpected(url.error().notice());
  return ProxyRoute{std::pair{std::move(*url), std::move(*token)}};
}

// What a venue's request is made of, decided by the start before it is built.
struct VenueRequestInputs {
  const app::VenueSettings& effective;
  const app::Settings& settings;
  const providers::ProviderCredentials& keys;
  provider_wire::ProviderKind kind = provider_wire::ProviderKind::DoubaoAst;
  const run_voice::ProviderVoice& voice;
  bool managed = false;
  bool english = false;
  const account::AccountService* account = nullptr;  // set for a managed start
  ProxyRoute proxy;
  std::optional<account::RunContext> run_context;
  client_events::SharedContext attempt;
  // A test run's redirect of the sessions; none in the program.
  std::optional<start::ProviderRedirect> redirect;
};

struct BuiltVenueRequest {
  std::unique_ptr<venue::VenueStartRequest> request;
  // The outputs' speech targets, in output order.
  std::vector<std::string> target_codes;
  // Gives a managed start's hold on its start slot back; empty for personal keys.
  std::function<void()> release;
};

// The capture and output 1's speaker a run opens, as "uid:" references.
std::pair<std::string, std::string> run_devices_of(const venue::VenueStartRequest& request) {
  return {request.capture_device, fmt::format("uid:{}", request.outputs.front().speaker)};
}

// The run's request: the capture, one output per target with its speaker and session (where the
// RTC route is installed a managed venue's output 1 settles its transport once the run knows its
// node), the secrets its logs
// mask, and the account side. Builds sessions through the ports, writes nothing of the window.
// An empty notice: a fault already logged, with nothing to tell the operator.
std::expected<BuiltVenueRequest, Notice> build_venue_request(VenueController& c,
                                                             VenueRequestInputs in) {
  const auto speakers = validate_venue_outputs(in.effective, c.view.catalog);
  const auto capture =
      pickers::resolve_device_id(venue_capture_list(c.view.catalog), in.effective.input);
  if (!speakers || !capture) {
    log::err("VELSOR_VENUE validated outputs did not resolve");
    return std::unexpected(Notice());
  }
  std::optional<start::VenueManagedStart> managed_output;
  if (in.managed) {
    auto made = c.ports.managed_start(start::VenueManagedInputs{
        *in.account,
        in.kind,
        in.keys,
        start::provider_options_for_voice(in.voice),
        in.settings.translation_node,
        in.run_context ? std::optional(in.run_context->context_id) : std::nullopt,
        in.attempt,
        &app::process_installation_cell(),
        start::process_rtc_run_owner(),
        std::nullopt,
        std::move(in.redirect),
    });
    if (!made) return std::unexpected(providers::failure_notice(made.error()));
    if (made->output) managed_output = std::move(*made);
  }

  BuiltVenueRequest built;
  const auto outputs = app::venue_outputs(in.effective);
  auto& request = built.request = std::make_unique<venue::VenueStartRequest>();
  request->capture_device = fmt::format("uid:{}", *capture);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto target =
        pickers::venue_settings::speech_target_for(in.effective, outputs[i].target_language);
    if (!target) {
      log::err("VELSOR_VENUE validated target did not resolve");
      return std::unexpected(Notice());
    }
    venue::VenueOutputRequest output;
    if (i > 0 || !managed_output) {
      VenueSessionPlan plan{
          in.kind, in.keys, start::provider_options_for_voice(in.voice), i == 0, in.proxy};
      auto session = c.ports.build_session(plan);
      if (!session) return std::unexpected(providers::failure_notice(session.error()));
      output.session = std::move(*session);
    }
    output.target_language = target->target;
    output.source_language = target->source;
    output.kind = in.kind;
    output.speaker = (*speakers)[i];
    output.label = catalog::language_display_name(target->target, in.english);
    request->outputs.push_back(std::move(output));
    built.target_codes.push_back(target->target);
  }
  for (const auto* key : {&in.keys.doubao, &in.keys.gemini, &in.keys.openai, &in.keys.dashscope})
    if (*key && !key->value().empty()) request->secrets.push_back(**key);
  if (in.proxy) request->secrets.push_back(in.proxy->second);
  request->run_context = std::move(in.run_context);
  if (in.attempt) request->client_events = std::make_shared<AttemptVenueEvents>(in.attempt);
  request->client_event_attempt = std::move(in.attempt);
  if (managed_output) {
    request->managed = std::move(managed_output->output);
    built.release = std::move(managed_output->release);
  }
  return built;
}

// Opens the venue's archive session and shows it on the venue page; false (with the page's
// notice) when the archive cannot begin one.
bool begin_venue_record(const VenueContext& vc, VenueController& c, ui::AppWindow& w, bool managed,
                        const app::VenueSettings& effective, provider_wire::ProviderKind kind,
                        const std::vector<std::string>& target_codes) {
  if (!vc.history) {
    c.view.notice = Notice(NoticeKind::venue_history_missing);
    return false;
  }
  const std::string source_label = kind == provider_wire::ProviderKind::DoubaoAst
                                       ? effective.source_language
                                       : std::string("auto");
  const std::string targets_label = fmt::format("{}", fmt::join(target_codes, " / "));
  {
    auto archive = app::lock_shared_history(vc.history);
    if (auto begun = archive->begin_venue(
            venue_service_label(managed, effective), source_label, targets_label);
        !begun) {
      c.view.notice =
          Notice(NoticeKind::venue_record_begin_failed, {app::io_error_notice(begun.error())});
      return false;
    }
    c.view.archive = VenueArchiveLink{archive->current(), 0, false};
  }
  w.set_venue_session_title(qtext(c.view.archive.session.value_or("")));
  w.set_venue_session_detail(qtext(source_label));
  w.set_venue_session_note(qtext(targets_label));
  w.set_venue_session_visible(true);
  w.venue_caption_rows_model()->replace({});
  w.venue_output_rows_model()->replace({});
  c.view.notice = {};
  return true;
}

// The client-event attempt of a venue start that goes ahead; a personal-key start's route is
// known at once. None when it cannot be opened, which is no reason to refuse the start.
client_events::SharedContext open_venue_attempt(const VenueContext& vc, bool personal,
                                                provider_wire::ProviderKind provider) {
  if (!vc.account) return nullptr;
  auto attempt = account::venue_start::begin_client_event(*vc.account, account::kVenueScene);
  if (personal && attempt) {
    client_events::set_route(
        *attempt, api::ClientEventTransport::personal_api, std::nullopt, provider);
  }
  return attempt;
}

// Whether `problem` is a device of the venue the audio server took with it: its lists failed,
// or its microphone or a speaker is not in them.
bool devices_missing(const VenueController& c, const Notice& problem) {
  return c.view.catalog_error || problem.kind() == NoticeKind::venue_no_capture ||
         problem.kind() == NoticeKind::venue_output_speaker;
}

// Whether a start that meets `problem` waits for its devices: the audio server was seen away a
// moment ago, and the devices it took may be on their way back.
bool start_waits_for_devices(const VenueContext& vc, const VenueController& c,
                             const Notice& problem) {
  return devices_missing(c, problem) && server_recently_away(vc.devices, c.ports.now());
}

// A start pressed while the devices come back holds, the page showing it starting; the status
// tick goes on with it (look_for_venue_devices) and every stop ends it.
void wait_for_venue_devices(VenueController& c, ui::AppWindow& w) {
  log::err("VELSOR_VENUE start waits for its devices");
  c.view.start_waits_since = c.ports.now();
  c.view.notice = {};
  // The lists are read again at once rather than at the catalogue's next pass.
  if (c.catalog) c.catalog->refresh();
  venue_detail::show_venue_stage(c, w);
}

// A start that the venue's validation refuses with `problem` waits for its devices when it may
// and they are on their way back. Otherwise the page says the problem as the status tick finds
// it, for as long as it stands: kept as the page's notice, it would outlive its mending (the key
// saved, the device back or chosen again).
void meet_venue_problem(const VenueContext& vc, VenueController& c, ui::AppWindow& w,
                        const Notice& problem, bool may_wait) {
  if (may_wait && start_waits_for_devices(vc, c, problem)) {
    wait_for_venue_devices(c, w);
    return;
  }
  c.view.notice = {};
}

// `may_wait`: whether a start that misses its devices while they come back waits for them; the
// start that ends such a wait never waits again.
void start_venue(const VenueContext& vc, VenueController& c, ui::AppWindow& w,
                 bool may_wait = true) {
  using namespace venue_detail;
  if (w.get_audio_preparing() || w.get_audio_setup_open()) return;
  if (c.view.start_waits_since) return;
  if (venue_busy(c) || !c.worker) return;
  if (!w.get_signed_in()) return;
  const bool english = w.get_english_ui();
  const auto view = vc.account ? vc.account->account_view() : std::nullopt;

  // Meeting translation and venue interpretation never run together.
  if (w.get_translating()) {
    w.set_translating(false);
    w.invoke_stop_translation();
  }

  // A copy: the refusals below call window handlers that take the settings lock themselves.
  const app::Settings settings = *vc.settings->lock();
  const providers::ProviderCredentials keys = *vc.effective_keys->lock();
  const bool personal =
      app::personal_mode_for_start(settings, view.has_value(), *vc.personal_mode->lock());
  *vc.personal_mode->lock() = personal;
  w.set_managed_mode(!personal);
  const bool managed = !personal;

  if (auto problem = validate_venue({settings.venue,
                                     settings,
                                     keys,
                                     c.view.catalog,
                                     c.view.catalog_error,
                                     managed,
                                     w.get_voice_choice_kind()})) {
    meet_venue_problem(vc, c, w, *problem, may_wait);
    return;
  }
  const app::VenueSettings effective = effective_venue(settings.venue);

  const auto refusal = venue_admission(view, personal, settings, keys);
  if (refusal != account::StartRefusal::Admitted) {
    refuse_venue_start(vc, w, refusal);
    return;
  }
  const auto kind = pickers::venue_settings::provider_kind(effective);

  const auto main_target = pickers::venue_settings::speech_target(effective);
  if (!main_target) {
    log::err("VELSOR_VENUE validated venue has no speech target");
    return;
  }
  const auto voice = pickers::venue_controller::resolve_voice(
      managed, effective, settings, keys.qwen_workspace_id);
  if (!voice) {
    c.view.notice = Notice(NoticeKind::venue_voice_unavailable);
    return;
  }

  // The account side of the run; a local run without an account service.
  std::optional<account::RunContext> run_context;
  if (vc.account) {
    auto opened = account::open_run_context(
        *vc.account, account::kVenueScene, managed ? kManagedAccess : kPersonalAccess);
    if (!opened) {
      c.view.notice = opened.error().notice();
      return;
    }
    run_context = std::move(*opened);
  }
  auto proxy = venue_proxy_route(vc, managed, effective.provider);
  if (!proxy) {
    const bool syncing = proxy.error().kind() == NoticeKind::account_syncing;
    c.view.notice = std::move(proxy.error());
    if (syncing) w.invoke_refresh_account();
    return;
  }

  // The start goes ahead: its client-event attempt opens here, after every refusal above, so a
  // refused start (or one that waits for its devices) leaves no attempt of its own on the trail.
  client_events::SharedContext attempt = open_venue_attempt(vc, personal, effective.provider);

  auto built = build_venue_request(c,
                                   VenueRequestInputs{
                                       .effective = effective,
                                       .settings = settings,
                                       .keys = keys,
                                       .kind = kind,
                                       .voice = *voice,
                                       .managed = managed,
                                       .english = english,
                                       .account = vc.account ? &*vc.account : nullptr,
                                       .proxy = std::move(*proxy),
                                       .run_context = std::move(run_context),
                                       .attempt = std::move(attempt),
                                       .redirect = vc.provider_redirect,
                                   });
  if (!built) {
    if (!built.error().empty()) c.view.notice = std::move(built.error());
    return;
  }
  if (!begin_venue_record(vc, c, w, managed, effective, kind, built->target_codes)) return;

  // The stop of this venue cancels its managed start while it is under way.
  if (c.release_live_run) c.release_live_run();
  c.release_live_run = std::move(built->release);
  c.view.run_devices = run_devices_of(*built->request);
  c.view.run_keys = keys;
  if (auto started = c.worker->send_start(std::move(built->request)); !started) {
    c.view.notice = std::move(started.error());
  } else {
    // The meeting page no longer says an earlier venue was stopped: this one runs.
    if (w.shown_status_notice().kind() == NoticeKind::venue_stopped_for_meeting)
      w.show_status_notice({});
    spawn_venue_account_check(c, w, vc.account);
    // The balance and the prices the run bills by are read afresh as it starts.
    w.invoke_reload_account();
  }
  show_venue_stage(c, w);
}

void stop_from_window(const VenueContext& vc, VenueController& c, ui::AppWindow* w) {
  venue_detail::stop_venue_run(vc, c);
  if (w) venue_detail::show_venue_stage(c, *w);
}

void export_venue_record_file(const VenueContext& vc, VenueController& c, ui::AppWindow& w) {
  if (!vc.history) return;
  std::optional<app::SrtExport> srt;
  {
    auto archive = app::lock_shared_history(vc.history);
    const auto snapshot = c.worker->status_snapshot();
    if (auto synced = sync_venue_archive(c.view.archive, snapshot, *archive); !synced) {
      c.view.notice =
          Notice(NoticeKind::venue_export_save_failed, {app::io_error_notice(synced.error())});
      return;
    }
    const std::optional<std::string>& session = c.view.archive.session;
    if (!session) return;
    if (!c.ports.export_dir) {
      c.view.notice =
          Notice(NoticeKind::export_failed, {Notice(NoticeKind::downloads_folder_unknown)});
      return;
    }
    auto made = archive->srt_export(*session, w.get_english_ui());
    if (!made) {
      c.view.notice = Notice(NoticeKind::export_failed, {app::archive_error_notice(made.error())});
      return;
    }
    srt = std::move(*made);
  }
  // The file is written, and the window told, with the archive's lock released.
  auto written = app::write_srt_export(*srt, *c.ports.export_dir);
  if (!written) {
    c.view.notice = Notice(NoticeKind::export_failed, {app::io_error_notice(written.error())});
    return;
  }
  w.show_toast_text(Notice(NoticeKind::exported, {text::utf8_lossy(written->string())}));
}

using AccountRead =
    std::function<async::Task<account::AccountResult<api::Profile>>(account::AccountService)>;

// Stops the venue of job `job` through the window, unless a newer start or a stop came first or
// the venue no longer runs. UI thread.
void stop_on_access_loss(VenueController& c, const ui::AppWindowWeak& window,
                         const std::shared_ptr<std::atomic<std::uint64_t>>& jobs,
                         std::uint64_t job) {
  if (jobs->load() != job) return;
  auto* w = window.upgrade();
  if (w == nullptr || !w->get_venue_running()) return;
  w->invoke_stop_venue();
  c.view.notice = Notice(NoticeKind::venue_access_lost);
}

// One read of the account by the check of venue job `job`. Runs on the check's thread.
async::Task<engine_loop::RefreshOutcome> read_venue_account(
    AccountRead read, account::AccountService service,
    std::shared_ptr<engine_loop::UiPoster> poster, VenueController* c, ui::AppWindowWeak window,
    std::shared_ptr<std::atomic<std::uint64_t>> jobs, std::uint64_t job) {
  auto reading = read(std::move(service));
  const auto profile = co_await std::move(reading);
  switch (account::classify_access_error(profile)) {
    case account::AccessCheckOutcome::intact:
      co_return engine_loop::RefreshOutcome::Done;
    case account::AccessCheckOutcome::deferred:
      co_return engine_loop::RefreshOutcome::Transient;
    case account::AccessCheckOutcome::lost:
      break;
  }
  (void)poster->post([c, window = std::move(window), jobs = std::move(jobs), job] {
    stop_on_access_loss(*c, window, jobs, job);
  });
  co_return engine_loop::RefreshOutcome::SignInLost;
}

}  // namespace

VenueAccountCheck::~VenueAccountCheck() {
  stop_.send(true);
  // The check wakes at once and abandons a read under way.
  if (thread_.joinable()) (void)thread_.join();
}

void spawn_venue_account_check(VenueController& c, ui::AppWindow& window,
                               const std::optional<account::AccountService>& account) {
  c.account_check.reset();
  if (!account) return;
  const std::uint64_t job = c.jobs->fetch_add(1) + 1;
  if (!c.ports.poster || !c.ports.account_refresh) return;
  // The thread holds shared handles only, and the controller, which lives as long as the
  // window's callbacks.
  std::function<async::Task<engine_loop::RefreshOutcome>()> refresh =
      [read = c.ports.account_refresh,
       service = *account,
       poster = c.ports.poster,
       controller = &c,
       weak = window.as_weak(),
       jobs = c.jobs,
       job] { return read_venue_account(read, service, poster, controller, weak, jobs, job); };
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  auto started = engine_loop::spawn_runtime_worker(
      std::string(kAccountCheckThread),
      [stop = std::move(stop_rx),
       refresh = std::move(refresh),
       period = c.ports.account_check_period] {
        return engine_loop::venue_account_refresh(stop, refresh, period);
      },
      [](std::string reason) {
        log::err("VELSOR_VENUE account check runtime failed: {}", reason);
      });
  // The venue runs without its check rather than not at all.
  if (!started) {
    log::err("VELSOR_VENUE account check unavailable: {}", started.error().system_text);
    return;
  }
  c.account_check = std::make_unique<VenueAccountCheck>(std::move(stop_tx), std::move(*started));
}

namespace venue_detail {

account::StartRefusal venue_admission(const std::optional<api::Profile>& view, bool personal,
                                      const app::Settings& settings,
                                      const providers::ProviderCredentials& keys) {
  const app::VenueSettings effective = effective_venue(settings.venue);
  return account::check_start_admission(view ? &*view : nullptr,
                                        {personal,
                                         pickers::venue_settings::provider_kind(effective),
                                         venue_key_ready(keys, effective.provider)});
}

bool venue_key_ready(const providers::ProviderCredentials& keys,
                     provider_wire::ProviderKind provider) {
  const std::optional<std::string>* key = &keys.doubao;
  switch (provider) {
    case provider_wire::ProviderKind::QwenLiveTranslate:
      key = &keys.dashscope;
      break;
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      key = &keys.gemini;
      break;
    case provider_wire::ProviderKind::OpenAiTranslate:
      key = &keys.openai;
      break;
    case provider_wire::ProviderKind::DoubaoAst:
      break;
  }
  return *key && !text::trim(**key).empty();
}

}  // namespace venue_detail

std::expected<std::vector<std::string>, Notice> validate_venue_outputs(
    const app::VenueSettings& effective, const venue::DeviceCatalog& catalog) {
  const auto outputs = app::venue_outputs(effective);
  if (outputs.size() > kVenueMaxOutputs || (effective.multi_output && outputs.size() < 2))
    return std::unexpected(Notice(NoticeKind::venue_output_count));
  const pickers::DeviceList speakers = venue_speaker_list(catalog);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::size_t n = i + 1;
    if (!pickers::venue_settings::speech_target_for(effective, outputs[i].target_language))
      return std::unexpected(Notice(NoticeKind::venue_output_target, {n}));
    auto id = pickers::resolve_device_id(speakers, outputs[i].output);
    if (!id) return std::unexpected(Notice(NoticeKind::venue_output_speaker, {n}));
    if (std::find(ids.begin(), ids.end(), *id) != ids.end())
      return std::unexpected(Notice(NoticeKind::venue_speakers_shared));
    ids.push_back(std::move(*id));
  }
  return ids;
}

std::optional<Notice> validate_venue(const VenueValidation& v) {
  const app::VenueSettings effective = effective_venue(v.venue);
  if (v.catalog_error) return devices::control_notice(*v.catalog_error);
  if (!pickers::resolve_device_id(venue_capture_list(v.catalog), effective.input))
    return Notice(NoticeKind::venue_no_capture);
  if (auto outputs = validate_venue_outputs(effective, v.catalog); !outputs) return outputs.error();
  if (!v.managed) {
    if (!venue_detail::venue_key_ready(v.keys, effective.provider))
      return Notice(NoticeKind::venue_no_key);
    if (effective.provider == provider_wire::ProviderKind::QwenLiveTranslate &&
        v.workspace_state != 0)
      return Notice(NoticeKind::venue_workspace);
  }
  if (!pickers::venue_settings::speech_target(effective))
    return Notice(NoticeKind::venue_no_target);
  if (auto voice = pickers::venue_controller::resolve_voice(
          v.managed, effective, v.settings, v.keys.qwen_workspace_id);
      !voice) {
    return providers::failure_notice(voice.error());
  }
  return std::nullopt;
}

namespace venue_detail {

void look_for_venue_devices(const VenueContext& vc, VenueController& c, ui::AppWindow& w,
                            const std::optional<Notice>& problem) {
  if (!c.view.start_waits_since) return;
  const auto waited = c.ports.now() - *c.view.start_waits_since;
  if (problem && start_waits_for_devices(vc, c, *problem) && waited < kStartWaitForDevices) return;
  c.view.start_waits_since.reset();
  log::err("VELSOR_VENUE start waited for its devices elapsed_ms={}",
           std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  // It starts, or fails with the words of a start without its devices.
  start_venue(vc, c, w, false);
  show_venue_stage(c, w);
}

void stop_venue_run(const VenueContext& vc, VenueController& c) {
  c.view.start_waits_since.reset();
  c.jobs->fetch_add(1);
  c.account_check.reset();
  if (c.release_live_run) std::exchange(c.release_live_run, nullptr)();
  if (c.worker) c.worker->stop();
  if (auto mirrored = mirror_archive(vc, c); !mirrored)
    c.view.notice =
        Notice(NoticeKind::venue_record_save_failed, {app::io_error_notice(mirrored.error())});
}

void install_venue_run_callbacks(const VenueContext& vc, ui::AppWindow& window,
                                 VenueController& c) {
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_start_venue([vc, &c, weak] {
    if (auto* w = weak.upgrade()) start_venue(vc, c, *w);
  });
  window.on_stop_venue([vc, &c, weak] { stop_from_window(vc, c, weak.upgrade()); });
  window.on_page_selected([vc, &c, weak](int page) {
    auto* w = weak.upgrade();
    // The meeting and the venue never run together: the venue page stops a running meeting as
    // a Stop does, and the meeting page a running venue, and each says so on the meeting page
    // and to a screen reader.
    if (page == 2 && w && w->get_translating()) {
      w->set_translating(false);
      w->invoke_stop_translation();
      w->show_status_notice(Notice(NoticeKind::meeting_stopped_for_venue));
    }
    if (page == 0) {
      const bool was_running = venue_busy(c);
      stop_venue_run(vc, c);
      if (was_running && w) w->show_status_notice(Notice(NoticeKind::venue_stopped_for_meeting));
    }
    if (w) show_venue_stage(c, *w);
  });
  window.on_export_venue_record([vc, &c, weak] {
    if (auto* w = weak.upgrade()) export_venue_record_file(vc, c, *w);
  });
  // The venue's finish at exit: the run stops and its record is closed.
  auto* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QObject::connect(application, &QCoreApplication::aboutToQuit, [vc, &c] {
    if (c.release_live_run) std::exchange(c.release_live_run, nullptr)();
    if (c.worker) c.worker->stop();
    if (auto mirrored = mirror_archive(vc, c); !mirrored)
      log::err("VELSOR_ARCHIVE venue finish on exit failed: {}", mirrored.error().message);
  });
}

}  // namespace venue_detail

}  // namespace velsor::program
