// The Qwen live translate session: checks, endpoint, the two-step set-up, the classifier and
// the latency probe. Coroutine-heavy: the set-up races the socket against its deadline.
#include "velsor/providers/qwen_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "json_members.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/provider-wire/qwen.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/connect_stage.hpp"
#include "velsor/providers/setup_step.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::providers {

namespace bjson = boost::json;

namespace {

// Upper bound passed to setup_deadline for the wait until the service confirms the session.
constexpr auto kQwenSetupDeadline = std::chrono::seconds(60);
// An RMS of 1% of full scale (−40 dBFS): sum of squares ≥ this × samples.
constexpr std::uint64_t kVoiceThreshold = 107374;
// Checked in validate_cloned_voice before the id is sent anywhere; an id of exactly 256 bytes
// still passes.
constexpr std::size_t kMaxVoiceIdBytes = 256;

// Shared by all Qwen sessions of the process and starting at 1. The number only ties the log lines
// of one session together.
std::atomic<std::uint64_t> g_session_counter{1};

// Whole milliseconds, rounded down. A start point that lies in the future gives 0 instead of
// wrapping round to a huge unsigned value.
std::uint64_t millis_since(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::optional<bjson::value> parse_json(std::string_view text) {
  boost::system::error_code ec;
  auto v = bjson::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

using detail::string_member;

// Looks up a JSON Pointer path such as "/session/audio/output/voice". A missing step gives nullptr
// instead of an exception. The result points into root, so root must outlive it.
const bjson::value* at_pointer(const bjson::value& root, std::string_view pointer) {
  boost::system::error_code ec;
  const auto* found = root.find_pointer(pointer, ec);
  return ec ? nullptr : found;
}

// The exact credential is masked first, while the text is still as the service sent it; the
// general redaction then runs over what remains.
std::string mask_credential(std::string_view text, std::string_view credential) {
  return provider_wire::redact_credentials(provider_wire::mask_secret(text, credential));
}

using texts::Notice;
using texts::NoticeKind;

EngineError voice_refused() {
  return EngineError::protocol("unsupported qwen voice")
      .with_notice(Notice(NoticeKind::qwen_voice_unsupported));
}

EngineError region_refused() {
  return EngineError::protocol("qwen region is not selected")
      .with_notice(Notice(NoticeKind::qwen_region_missing));
}

// The service did not echo the voice the run asked for: the person can try again or leave the
// cloned voice for a system one.
EngineError voice_not_confirmed(std::string words) {
  return EngineError::protocol(std::move(words))
      .with_notice(Notice(NoticeKind::voice_not_confirmed));
}

// ASCII letters, digits and three marks only, tested without the locale. A space, quote, slash or
// non-ASCII byte makes the whole id invalid.
bool is_voice_id_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-' || c == '.';
}

}  // namespace

namespace qwen {

// The match is exact and case-sensitive, so a code must be spelled as in the output list. Input
// languages have a list of their own, and a code may not be assumed to be in both.
bool is_speech_target(std::string_view code) {
  return std::ranges::find(provider_wire::qwen::output_languages(), code) !=
         provider_wire::qwen::output_languages().end();
}

bool is_input_language(std::string_view code) {
  return std::ranges::find(provider_wire::qwen::input_languages(), code) !=
         provider_wire::qwen::input_languages().end();
}

// The id becomes the first label of a host name, hence the DNS label rules: 1 to 63 characters and
// no hyphen at either end. "ws-1" passes; "-ws" and "a.b" do not. Upper case is refused here, not
// folded.
bool is_workspace_id(std::string_view text) {
  if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<std::string> parse_workspace_id(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (is_workspace_id(trimmed)) return std::string(trimmed);
  std::string url = trimmed.find("://") != std::string_view::npos
                        ? std::string(trimmed)
                        : "https://" + std::string(trimmed);
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const std::string scheme = text::to_lower_ascii(parsed->scheme());
  if (scheme != "https" && scheme != "wss") return std::nullopt;
  if (parsed->has_userinfo()) return std::nullopt;
  if (parsed->has_port() && parsed->port() != "443") return std::nullopt;
  const std::string host = text::to_lower_ascii(parsed->encoded_host());
  // The host must be longer than the suffix, so the part cut off in front is never empty. It may
  // still hold a dot, as in "a.b", which the id check after the cut refuses.
  if (host.size() <= kBeijingWorkspaceSuffix.size() || !host.ends_with(kBeijingWorkspaceSuffix)) {
    return std::nullopt;
  }
  std::string id = host.substr(0, host.size() - kBeijingWorkspaceSuffix.size());
  if (!is_workspace_id(id)) return std::nullopt;
  return id;
}

// Returns the first problem found, or nullopt when the clone fits. The form of both workspace ids
// is checked before they are compared, so a malformed id is reported as such and not as a scope
// mismatch. An empty workspace id is valid and means none is set.
std::optional<VoiceEnrollmentError> validate_cloned_voice(const QwenCloneRecord& clone,
                                                          const QwenVoiceScope& configured) {
  using E = VoiceEnrollmentError;
  if (!clone.scope.workspace_id.empty() && !is_workspace_id(clone.scope.workspace_id)) {
    return E::refused(E::Problem::invalid_workspace);
  }
  if (!configured.workspace_id.empty() && !is_workspace_id(configured.workspace_id)) {
    return E::refused(E::Problem::invalid_workspace);
  }
  const std::string& id = clone.voice.voice_id;
  // Built-in names and "default" are refused as clone ids: the first would select a system voice,
  // and the second is the voice name connect_session uses for realtime cloning.
  if (id.empty() || id.size() > kMaxVoiceIdBytes ||
      !std::all_of(id.begin(), id.end(), is_voice_id_byte) ||
      provider_wire::qwen::is_builtin_voice(id) || id == "default") {
    return E::refused(E::Problem::invalid_voice_id);
  }
  if (clone.voice.target_model != kModel) return E::refused(E::Problem::voice_model_mismatch);
  // Region and workspace must both be equal. A clone recorded without a workspace does not match a
  // configuration that has one.
  if (clone.scope.workspace_id != configured.workspace_id ||
      clone.scope.region != configured.region) {
    return E::refused(E::Problem::voice_scope_mismatch);
  }
  return std::nullopt;
}

// Maps one frame to one event and keeps no state; FrameReader adds the caption bookkeeping. A
// frame without a readable type, or with a type not listed here, becomes Ignore, so new event
// types do not end a session.
ServerEvent parse_server_event(std::string_view frame) {
  const auto type = provider_event_type(frame);
  if (!type) return {ServerEvent::Ignore{}};
  // Captions under "conversation." carry the transcription of the input; captions of the other
  // types carry the translation.
  const bool translated = !type->starts_with("conversation.");
  if (*type == "error") return {ServerEvent::Failure{std::string(frame)}};
  if (*type == "response.done") {
    if (auto usage = provider_wire::parse_usage_json(frame)) {
      // The id is copied out before usage is moved into the event; afterwards it could no longer
      // be read.
      std::string id = usage->response_id;
      return {ServerEvent::Usage{std::move(*usage), std::move(id)}};
    }
    return {ServerEvent::Notice{ProviderNotice::usage_unavailable}};
  }
  if (*type == "session.finished") return {ServerEvent::Closed{}};
  if (*type == "response.audio.delta") {
    std::vector<std::uint8_t> pcm;
    // A missing or undecodable delta still yields an Audio event, with empty pcm. The latency
    // probe therefore tests for empty audio.
    if (auto delta = string_member(frame, "delta")) {
      if (auto decoded = text::base64_decode(*delta)) pcm = std::move(*decoded);
    }
    return {ServerEvent::Audio{std::move(pcm)}};
  }
  if (*type == "response.text.delta" || *type == "response.audio_transcript.delta" ||
      *type == "conversation.item.input_audio_transcription.delta") {
    auto delta = string_member(frame, "delta");
    if (!delta || delta->empty()) return {ServerEvent::Ignore{}};
    return {
        ServerEvent::Caption{std::move(*delta), translated, provider_wire::CaptionKind::fragment}};
  }
  if (*type == "response.audio_transcript.done" ||
      *type == "conversation.item.input_audio_transcription.completed") {
    // Unlike an empty fragment, an empty completed caption is passed on, because it marks the end
    // of a segment.
    return {ServerEvent::Caption{string_member(frame, "transcript").value_or(""),
                                 translated,
                                 provider_wire::CaptionKind::completed}};
  }
  return {ServerEvent::Ignore{}};
}

// Gives zero, one or two events per frame. Captions first go through segments_, which follows each
// side by item id, so frames must arrive in the order they were received and one reader must not
// serve two connections.
std::vector<ServerEvent> FrameReader::read(std::string_view frame) {
  std::vector<ServerEvent> events;
  ServerEvent event = parse_server_event(frame);
  if (event.is<ServerEvent::Caption>()) {
    const ServerEvent::Caption& caption = event.as<ServerEvent::Caption>();
    using Step = provider_wire::CaptionSegments::Step;
    const Step step = segments_.follow(caption.translated,
                                       string_member(frame, "item_id").value_or(""),
                                       caption.kind == provider_wire::CaptionKind::completed);
    if (step == Step::let_go) return events;
    // The earlier segment of this side never got its end, so an empty completed caption closes it
    // before the new text follows.
    if (step == Step::goes_on_after_owed_end) {
      events.push_back({ServerEvent::Caption{
          std::string(), caption.translated, provider_wire::CaptionKind::completed}});
    }
  }
  events.push_back(std::move(event));
  return events;
}

// Phase 0 waits for session.created, phase 1 means the update was sent, phase 2 that it was
// confirmed. confirm_session makes the step from 0 to 1, this function the one from 1 to 2. A
// session.updated seen in phase 0 is ignored. An error frame is returned raw in every phase, so
// the caller must mask it.
std::optional<std::string> observe_setup_event(std::uint8_t& phase, std::string_view frame) {
  const auto type = provider_event_type(frame);
  if (!type) return std::nullopt;
  if (*type == "error") return std::string(frame);
  if (phase == 1 && *type == "session.updated") phase = 2;
  return std::nullopt;
}

}  // namespace qwen

// Finds the first chunk loud enough to count as voice. The bytes are read as 16-bit little-endian
// samples, and an odd last byte is left out. Once the mark is set, later chunks return at the
// first test.
void QwenLatencyProbe::observe_input(std::span<const std::uint8_t> pcm) {
  if (first_voice_mark.load() != 0 || pcm.size() < 2) return;
  const std::size_t samples = pcm.size() / 2;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto s = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(pcm[2 * i] | (static_cast<std::uint16_t>(pcm[2 * i + 1]) << 8)));
    sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(s) * s);
  }
  // Compares sums and so needs neither a division nor a root. With 160 samples the limit is 107374
  // × 160 = 17179840: a constant level of 328 gives 17213440 and counts as voice, while 327 gives
  // 17108640 and does not.
  if (sum < kVoiceThreshold * samples) return;
  const std::uint64_t ms = millis_since(ready);
  std::uint64_t expected = 0;
  // The mark holds the time plus one because 0 means no voice yet; voice at 0 ms is stored as 1.
  // The exchange lets one caller win, so the line is logged once.
  if (first_voice_mark.compare_exchange_strong(expected, ms + 1)) {
    log::err("VELSOR_QWEN_LATENCY session={} first_input_voice_ms={}", session, ms);
  }
}

// Runs for received frames and logs nothing until observe_input has set the mark. Speech start and
// stop frames arrive as Ignore events, so their type is read again from the frame.
void QwenLatencyProbe::observe(std::string_view frame, const ServerEvent& event) {
  const std::uint64_t mark = first_voice_mark.load();
  if (mark == 0) return;
  if (event.is<ServerEvent::Ignore>()) {
    const auto type = provider_event_type(frame);
    if (!type) return;
    std::atomic<bool>* flag = nullptr;
    if (*type == "input_audio_buffer.speech_started") flag = &speech_started_logged;
    if (*type == "input_audio_buffer.speech_stopped") flag = &speech_stopped_seen;
    // exchange returns the earlier value, so each kind of speech event is logged once per session.
    if (flag == nullptr || flag->exchange(true)) return;
    log::err("VELSOR_QWEN_LATENCY session={} event={} since_ready_ms={}",
             session,
             *type,
             millis_since(ready));
    return;
  }
  if (event.is<ServerEvent::Audio>() && !event.as<ServerEvent::Audio>().pcm.empty()) {
    if (first_audio_logged.exchange(true)) return;
    const std::uint64_t t = millis_since(ready);
    // Undoes the plus one of the mark. Voice at 250 ms is stored as 251; first audio at 900 ms
    // then logs 650.
    const std::uint64_t voice = mark - 1;
    log::err(
        "VELSOR_QWEN_LATENCY session={} input_to_first_audio_delta_ms={} "
        "speech_stopped_before_audio={}",
        session,
        t < voice ? 0 : t - voice,
        speech_stopped_seen.load() ? "true" : "false");
  }
}

QwenProvider::QwenProvider(std::optional<std::string> api_key, std::optional<std::string> workspace,
                           std::optional<QwenRegion> region, std::optional<std::string> voice,
                           std::optional<std::string> endpoint_override)
    : SlotProvider(provider_wire::ProviderKind::QwenLiveTranslate, std::move(api_key)),
      voice_(voice.value_or("Tina")),
      endpoint_override_(std::move(endpoint_override)),
      region_(region) {
  if (workspace) {
    // A value that does not normalise is kept as given; the set-up reports it.
    workspace_id_ = qwen::parse_workspace_id(*workspace).value_or(*workspace);
  }
}

// An endpoint override is returned as it stands, before the workspace and region are looked at.
// Otherwise the region is required, and region and workspace together pick one of four hosts.
Result<std::string, EngineError> QwenProvider::realtime_url() const {
  if (endpoint_override_) return *endpoint_override_;
  const bool has_workspace = workspace_id_ && !workspace_id_->empty();
  // The constructor may have kept a value that is no valid id; this check keeps such text out of
  // the host name.
  if (has_workspace && !qwen::is_workspace_id(*workspace_id_)) {
    return std::unexpected(
        EngineError::protocol("invalid qwen workspace id")
            .with_notice(Notice(NoticeKind::voice_enrollment_workspace_invalid)));
  }
  if (!region_) return std::unexpected(region_refused());
  std::string host;
  if (*region_ == QwenRegion::beijing) {
    host = has_workspace ? *workspace_id_ + std::string(qwen::kBeijingWorkspaceSuffix)
                         : std::string(qwen::kBeijingHost);
  } else {
    host = has_workspace ? *workspace_id_ + std::string(qwen::kIntlWorkspaceSuffix)
                         : std::string(qwen::kIntlHost);
  }
  return fmt::format("wss://{}{}?model={}", host, qwen::kRealtimePath, qwen::kModel);
}

Result<void, EngineError> QwenProvider::push_audio(AudioChunk chunk) {
  const std::uint32_t rate =
      session_input_format(provider_wire::ProviderKind::QwenLiveTranslate).input_sample_rate;
  // Only a chunk the slot would accept by rate is measured. Any other falls through to the push,
  // which returns the mismatch error.
  if (chunk.sample_rate == rate && chunk.pcm) {
    std::shared_ptr<QwenLatencyProbe> probe;
    {
      // The lock covers just the copy of the pointer. connect_session may put in a new probe at
      // the same time, and the copy keeps the old one alive while it is used.
      std::lock_guard lock(latency_lock_);
      probe = latency_;
    }
    if (probe) probe->observe_input(*chunk.pcm);
  }
  return slot_.push(chunk, rate);
}

namespace {

// What confirm_session needs to send the update and judge the reply. The credential serves only to
// mask error text.
struct Confirmation {
  std::string update;
  std::string voice;  // the voice in use
  bool system_voice = true;
  std::string credential;
  std::uint64_t session = 0;
};

// Only the two known turn detection names are printed; any other value from the service is logged
// as "unspecified".
void log_config_line(const Confirmation& c, const bjson::value& reply) {
  std::string turn_detection = "unspecified";
  std::string silence = "None";
  if (const auto* td = at_pointer(reply, "/session/audio/input/turn_detection");
      td != nullptr && td->is_object()) {
    if (const auto* t = td->as_object().if_contains("type"); t != nullptr && t->is_string()) {
      if (t->as_string() == "server_vad" || t->as_string() == "speaker_detection") {
        turn_detection = std::string(t->as_string());
      }
    }
    if (const auto* s = td->as_object().if_contains("silence_duration_ms"); s != nullptr) {
      // Boost.JSON parses an integer as int64 when it fits and as uint64 only above that, so both
      // are tested. A negative or non-integer value stays "None".
      if (s->is_uint64()) silence = fmt::format("Some({})", s->as_uint64());
      if (s->is_int64() && s->as_int64() >= 0) silence = fmt::format("Some({})", s->as_int64());
    }
  }
  log::err(
      "VELSOR_QWEN_CONFIG session={} turn_detection={} silence_duration_ms={} "
      "builtin_voice={}",
      c.session,
      turn_detection,
      silence,
      provider_wire::qwen::is_builtin_voice(c.voice) ? "true" : "false");
}

// Sends the update only after session.created and succeeds only after session.updated; other
// frames in between are skipped. The socket is held by reference and must outlive the task, while
// the Confirmation is taken by value and lives in the coroutine frame.
async::Task<Result<void, EngineError>> confirm_session(WebSocket& socket, Confirmation c,
                                                       async::Duration write_limit) {
  std::uint8_t phase = 0;
  for (;;) {
    auto reply = co_await wait_for_setup_reply(socket);
    if (!reply) co_return std::unexpected(reply.error());
    if (phase == 0 &&
        provider_event_type(*reply) == std::optional<std::string>("session.created")) {
      phase = 1;
      // Two results are nested: the outer one is missing when the time limit passed, the inner one
      // holds the error of the write itself.
      auto written = co_await setup_step_within(write_limit, socket.write_text(c.update));
      if (!written)
        co_return std::unexpected(EngineError::network("provider setup write timed out",
                                                       FailureReason::setup_write_timed_out));
      if (!*written) co_return std::unexpected(EngineError::network(written->error()));
      continue;
    }
    if (auto error = qwen::observe_setup_event(phase, *reply)) {
      co_return std::unexpected(EngineError::protocol(mask_credential(*error, c.credential)));
    }
    if (phase < 2) continue;
    auto json = parse_json(*reply);
    if (json) log_config_line(c, *json);
    // A system voice needs no echo, so the session is accepted even when the reply could not be
    // parsed for the log.
    if (c.system_voice) co_return Result<void, EngineError>{};
    // Either way the person reads that the chosen voice was not confirmed; the log keeps which.
    if (!json) co_return std::unexpected(voice_not_confirmed("invalid qwen voice confirmation"));
    const auto* echoed = at_pointer(*json, "/session/audio/output/voice");
    // The echoed name must equal the requested one exactly. For realtime cloning that name is
    // "default".
    if (echoed == nullptr || !echoed->is_string() || echoed->as_string() != c.voice) {
      co_return std::unexpected(
          voice_not_confirmed("qwen selected voice mode was not confirmed by server"));
    }
    co_return Result<void, EngineError>{};
  }
}

// One reader per connection: a new connection's items are its own.
MultiClassifier frames_of_one_connection() {
  // The reader sits behind a shared pointer, so copies of this function go on with the same
  // caption state.
  return [frames = std::make_shared<qwen::FrameReader>()](std::string_view frame) {
    return frames->read(frame);
  };
}

}  // namespace

async::Task<SetupResult> QwenProvider::connect_session(SessionRequest request, EventSender events) {
  // Begun before the checks, so even a refused request ends the earlier attempt, and a stop that
  // comes during the set-up is recorded on this one.
  const SessionSlot::Attempt attempt = slot_.begin_attempt();
  using E = EngineError;
  if (!qwen::is_speech_target(request.target_language)) {
    co_return std::unexpected(
        E::protocol("unsupported qwen target language for selected output mode")
            .with_notice(Notice(NoticeKind::qwen_target_unsupported)));
  }
  if (request.source_language && !qwen::is_input_language(*request.source_language)) {
    co_return std::unexpected(E::protocol("unsupported qwen input language")
                                  .with_notice(Notice(NoticeKind::qwen_source_unsupported)));
  }
  std::string voice;
  bool system_voice = false;
  // Each branch either refuses or sets voice. system_voice becomes true only for a built-in voice
  // and stays false for clones, which makes confirm_session insist on the echo.
  if (managed_) {
    if (cloned_voice_) {
      co_return std::unexpected(
          E::protocol("personal cloned voice cannot be used with the Velsor managed service")
              .with_notice(Notice(NoticeKind::cloned_voice_not_managed)));
    }
    if (realtime_clone_) {
      voice = "default";
    } else if (provider_wire::qwen::is_builtin_voice(voice_)) {
      voice = voice_;
      system_voice = true;
    } else {
      co_return std::unexpected(voice_refused());
    }
  } else if (realtime_clone_ && cloned_voice_) {
    co_return std::unexpected(
        E::protocol("qwen realtime and pre-created voice modes cannot be combined")
            .with_notice(Notice(NoticeKind::qwen_voice_modes_combined)));
  } else if (realtime_clone_) {
    voice = "default";
  } else if (cloned_voice_) {
    // The region is part of the scope that the clone is compared with, so it must be known before
    // validation.
    if (!region_) co_return std::unexpected(region_refused());
    const QwenVoiceScope configured{*region_, workspace_id_.value_or("")};
    if (auto error = qwen::validate_cloned_voice(*cloned_voice_, configured)) {
      co_return std::unexpected(E::noticed(error->notice()));
    }
    voice = cloned_voice_->voice.voice_id;
  } else if (provider_wire::qwen::is_builtin_voice(voice_)) {
    voice = voice_;
    system_voice = true;
  } else {
    co_return std::unexpected(voice_refused());
  }

  std::string url;
  HeaderList headers;
  std::string credential;
  // A managed route brings its own URL and token; the personal key, the region and the endpoint
  // override play no part in the connection.
  if (managed_) {
    url = managed_->url;
    headers = provider_request_headers(*managed_);
    credential = managed_->token;
  } else {
    if (!api_key_) co_return std::unexpected(E::missing_key(kind()));
    auto endpoint = realtime_url();
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    url = std::move(*endpoint);
    headers.emplace_back("Authorization", "Bearer " + *api_key_);
    credential = *api_key_;
  }

  const auto& timings = environment_.timings;
  // Fixed before the socket opens, so time spent connecting uses up part of what the confirmation
  // has left.
  const auto deadline = setup_deadline(environment_, kQwenSetupDeadline);
  auto connecting =
      connect_session_socket(environment_, kind(), std::move(url), std::move(headers));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  WebSocket socket = std::move(*connected);

  Confirmation confirmation;
  confirmation.update =
      realtime_clone_ ? provider_wire::qwen::clone_session_update_message(request.target_language)
                      : provider_wire::qwen::session_update_message(request.target_language, voice);
  confirmation.voice = voice;
  confirmation.system_voice = system_voice;
  confirmation.credential = credential;
  confirmation.session = g_session_counter.fetch_add(1);
  // Kept for the probe, since confirmation is moved into the task below.
  const std::uint64_t session = confirmation.session;

  auto confirmed = co_await setup_step_until(
      deadline, confirm_session(socket, std::move(confirmation), timings.setup_write));
  // The outer result is missing when the deadline passed; the inner one carries the refusal from
  // confirm_session.
  if (!confirmed) co_return std::unexpected(E::network("qwen session setup timed out"));
  if (!*confirmed) co_return std::unexpected(confirmed->error());

  auto probe = std::make_shared<QwenLatencyProbe>();
  // Latency counts from the confirmed session, so the set-up time is not in the logged figures.
  probe->ready = std::chrono::steady_clock::now();
  probe->session = session;
  {
    std::lock_guard lock(latency_lock_);
    latency_ = probe;
  }

  // One strand for the running session, on the runtime itself (as the Doubao session's).
  async::Executor strand =
      boost::asio::make_strand(async::unstranded(co_await boost::asio::this_coro::executor));
  auto connection = SessionConnection::start(std::move(socket), strand, session_credential());
  WriterSetup writer;
  writer.close_text = provider_wire::qwen::finish_message();
  writer.input_sample_rate =
      session_input_format(provider_wire::ProviderKind::QwenLiveTranslate).input_sample_rate;
  // Writer and reader get the same closed flag, which is the one request_stop raises, so a single
  // stop reaches both pumps.
  writer.closed = attempt.input->closed();
  writer.encoder = [](std::span<const std::uint8_t> pcm) {
    return provider_wire::qwen::append_audio_json(pcm);
  };
  // Copied here because the reader takes the original by move further down.
  writer.events = events;
  writer.timings = environment_.pumps;
  ReaderSetup reader;
  reader.closed = attempt.input->closed();
  reader.events = std::move(events);
  reader.classify_all = frames_of_one_connection();
  reader.redact_markers = true;
  // The observer owns a share of the probe, so this session keeps its own even after a reconnect
  // replaces latency_.
  reader.observer = [probe](std::string_view frame, const ServerEvent& event) {
    probe->observe(frame, event);
  };
  reader.timings = environment_.pumps;
  auto pcm = start_session_pumps(connection, strand, std::move(writer), std::move(reader));
  // Comes last: until the sender is attached, the attempt's input has no way to the writer pump.
  slot_.attach(attempt, std::move(pcm));
  co_return session_input_format(provider_wire::ProviderKind::QwenLiveTranslate);
}

}  // namespace velsor::providers
