/*
 * Talks to the Qwen and Doubao voice services: it builds the request bodies, sends them, and
 * checks each reply before turning it into the program's own types. start_creation_thread runs
 * enroll_voice_job on a named thread, which blocks on job_task, and that picks qwen_job or
 * doubao_job by the target. Errors carry a result_unknown flag from the request up to
 * CreationFailure, because a creation whose answer is lost may still have made a voice. qwen_job
 * settles such a case through the service's voice list, while doubao_job asks for the slot's state
 * before it trains. The blocking calls create_qwen_voice and query_doubao_speaker use the same
 * request coroutines without a job.
 */
#include "velsor/voices/enrollment.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velsor/account/http_client.hpp"
#include "velsor/account/voice_enrollment.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"
#include "velsor/providers/doubao_voice.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/voices/creation.hpp"
#include "velsor/voices/creation_timing.hpp"

namespace velsor::voices {

namespace {

using E = providers::VoiceEnrollmentError;

// The model_type an entry of "speaker_status" must have to be used. receipt_status in
// creation_form.cpp compares with a literal 5, so the two have to change together.
constexpr std::uint32_t kTranslationModel = 5;
// Bounds the number from the service before it is cast to DoubaoVoiceState: 0 to 4 pass, 5 is
// refused. A state added to the enum needs this raised.
constexpr std::uint64_t kStateCount = 5;

using Problem = E::Problem;

Enrolled<void> fail(Problem problem) {
  return std::unexpected(E::refused(problem));
}

// For a reply that arrived but cannot be used. The flag tells whether the request behind it may
// have made or trained a voice all the same.
E invalid_response(bool result_unknown) {
  E e;
  e.kind = E::Kind::InvalidResponse;
  e.result_unknown = result_unknown;
  return e;
}

// A JSON integer may be held as unsigned or signed, so both are tried: a signed 3 gives 3, while
// -1, a text or a missing member gives nothing.
std::optional<std::uint64_t> non_negative(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (auto u = std::get_if<std::uint64_t>(&v->storage())) return *u;
  if (auto i = std::get_if<std::int64_t>(&v->storage()); i && *i >= 0)
    return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

// Gives null both for a value that is not an object and for a missing key, so callers need one
// test. The pointer leads into v and is valid only while v lives unchanged.
const json::Value* member(const json::Value& v, std::string_view key) {
  const auto* object = std::get_if<json::Object>(&v.storage());
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m == nullptr ? nullptr : std::get_if<std::string>(&m->storage());
}

// Plain ASCII ranges, so the result does not depend on the locale and a byte of a multi-byte
// character is refused.
bool is_speaker_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

std::string write_json(const json::Value& value) {
  std::string out;
  json::Writer writer(out);
  json::write(writer, value);
  return out;
}

// The comparison is exact: "EN" or "en-US" is refused.
Enrolled<void> check_language(std::string_view language) {
  if (language != "zh" && language != "en") return fail(Problem::invalid_language);
  return {};
}

// Adds "text" when a reference text is given; longer than 2000 characters is refused.
Enrolled<void> add_reference_text(json::Value& object, std::string_view text) {
  if (text.empty()) return {};
  // Counts characters, so a Chinese text gets the same allowance as an English one. A text of
  // exactly the limit passes.
  if (text::char_count(text) > kMaxReferenceTextChars)
    return fail(Problem::reference_text_too_long);
  object["text"] = std::string(text);
  return {};
}

// The view points into the connection or into the caller's own string, so both must outlive its
// use. qwen_endpoint_url keeps its built origin in a local for this reason.
std::string_view origin_or(const EnrollmentConnection& connection, std::string_view public_origin) {
  return connection.origin_override ? std::string_view(*connection.origin_override) : public_origin;
}

::velsor::providers::QwenVoiceScope provider_scope(const QwenVoiceScope& scope) {
  // Any region other than intl is sent on as beijing, so a new region needs a branch of its own
  // here.
  return {scope.region == QwenRegion::intl ? ::velsor::providers::QwenRegion::intl
                                           : ::velsor::providers::QwenRegion::beijing,
          scope.workspace_id};
}

::velsor::providers::DoubaoVoiceSlot provider_slot(const DoubaoVoiceSlot& slot) {
  if (const auto* p = std::get_if<DoubaoPrepaidSlot>(&slot))
    return ::velsor::providers::DoubaoPrepaidSlot{p->speaker_id};
  return ::velsor::providers::DoubaoPostpaidSlot{
      std::get<DoubaoPostpaidSlot>(slot).custom_speaker_id};
}

::velsor::providers::DoubaoVoiceState provider_state(DoubaoVoiceState state) {
  // Casts by number, so both enums must keep the same values in the same order. A state inserted
  // in just one of them would silently change meaning.
  return static_cast<::velsor::providers::DoubaoVoiceState>(static_cast<std::uint8_t>(state));
}

// ---- the exchange ----

Enrolled<std::shared_ptr<const account::HttpClient>> client_for(
    const EnrollmentConnection& connection) {
  // A client given by the caller keeps its own limits. settle_lost_answer still counts its
  // deadline from account::kRequestTimeout, whatever timeout that client has.
  if (connection.client) return connection.client;
  account::HttpClientOptions options;
  // settle_lost_answer relies on this same constant to decide when the service can no longer be
  // making the voice. A longer timeout set here alone would let it declare too early that nothing
  // was made.
  options.timeout = account::kRequestTimeout;
  options.max_body = account::kMaxEnrollmentReply;
  options.connect_timeout = account::kEnrollmentConnectTimeout;
  auto client = account::HttpClient::create(std::move(options));
  if (!client) return std::unexpected(E::client_unavailable());
  return std::shared_ptr<const account::HttpClient>(std::move(*client));
}

// Target, headers, body and key are taken by value, so the coroutine's frame owns them while it is
// suspended. The client is a reference and must outlive the await.
async::Task<Enrolled<json::Value>> post_json(const account::HttpClient& client, std::string target,
                                             account::HeaderPairs headers, std::string body,
                                             std::string api_key, bool may_have_effect) {
  auto url = url::parse(target);
  // Refused before anything is sent, so this error does not put a creation's result in doubt.
  if (!url) co_return std::unexpected(E::refused(Problem::invalid_url));
  account::HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers = std::move(headers);
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  auto exchange = account::exchange_enrollment_request(
      client, std::move(request), std::move(api_key), may_have_effect);
  co_return co_await std::move(exchange);
}

// Connection, body and key are borrowed, not copied. They stay valid because each caller awaits
// the request while its own frame, or that of the blocking call above it, still holds them.
async::Task<Enrolled<json::Value>> doubao_request(const account::HttpClient& client,
                                                  const EnrollmentConnection& connection,
                                                  std::string_view path, const json::Value& body,
                                                  std::string_view api_key, bool may_have_effect) {
  auto key = parse_api_key(api_key);
  if (!key) co_return std::unexpected(key.error());
  // Each request gets a fresh id, so the query and the clone request of one job carry different
  // ones.
  auto request_id = text::Uuid::new_v4();
  if (!request_id) co_return std::unexpected(E::refused(Problem::no_random_source));
  account::HeaderPairs headers;
  headers.emplace_back("X-Api-Key", std::move(*key));
  headers.emplace_back("X-Api-Request-Id", request_id->hyphenated());
  auto sent = post_json(client,
                        fmt::format("{}/{}", doubao_base_url(connection), path),
                        std::move(headers),
                        write_json(body),
                        std::string(api_key),
                        may_have_effect);
  co_return co_await std::move(sent);
}

async::Task<Enrolled<DoubaoSpeakerStatus>> doubao_query(const account::HttpClient& client,
                                                        const EnrollmentConnection& connection,
                                                        std::string_view api_key,
                                                        const DoubaoVoiceSlot& slot) {
  // An invalid slot id ends the query here, before any request goes out.
  auto body = speaker_request_body(slot);
  if (!body) co_return std::unexpected(body.error());
  auto sent = doubao_request(client, connection, kDoubaoQueryPath, *body, api_key, false);
  auto reply = co_await std::move(sent);
  if (!reply) co_return std::unexpected(reply.error());
  // A query makes nothing, so even an unreadable reply leaves no result in doubt. The clone
  // request passes true at this place.
  co_return parse_speaker_status(*reply, slot, false);
}

// One request to Qwen's enrollment path and the "output" of its reply; `creates`: the request
// may make a voice, so an outcome that cannot be told leaves the result unknown.
async::Task<Enrolled<json::Value>> qwen_output(const account::HttpClient& client, std::string url,
                                               std::string api_key, json::Value body,
                                               bool creates) {
  auto key = parse_api_key(api_key);
  if (!key) co_return std::unexpected(key.error());
  account::HeaderPairs headers;
  headers.emplace_back("Authorization", fmt::format("Bearer {}", *key));
  auto sent =
      post_json(client, std::move(url), std::move(headers), write_json(body), api_key, creates);
  auto reply = co_await std::move(sent);
  if (!reply) co_return std::unexpected(reply.error());
  const json::Value* output = member(*reply, "output");
  // The service answered, but without "output". For a creation the voice may exist all the same,
  // so the flag is handed on; for a list it is false.
  if (output == nullptr) co_return std::unexpected(invalid_response(creates));
  co_return *output;
}

async::Task<Enrolled<QwenClonedVoice>> qwen_create(const account::HttpClient& client,
                                                   std::string url, std::string api_key,
                                                   QwenVoiceScope scope, json::Value body) {
  auto asked = qwen_output(client, std::move(url), std::move(api_key), std::move(body), true);
  auto output = co_await std::move(asked);
  if (!output) co_return std::unexpected(output.error());
  co_return read_created_voice(*output, scope, true);
}

async::Task<Enrolled<ListedVoices>> qwen_list(const account::HttpClient& client, std::string url,
                                              std::string api_key, QwenVoiceScope scope) {
  auto asked = qwen_output(client, std::move(url), std::move(api_key), qwen_list_body(), false);
  auto output = co_await std::move(asked);
  if (!output) co_return std::unexpected(output.error());
  co_return read_listed_voices(*output, scope);
}

CreationFailure failure_from(const E& e) {
  // A missing key, a refused input and a client that could not be built are failures from before
  // anything is sent, so they do not count as unknown even if the error carries the flag.
  const bool counts_unknown = e.result_unknown && e.kind != E::Kind::MissingApiKey &&
                              e.kind != E::Kind::Refused && e.kind != E::Kind::ClientUnavailable;
  log::err("VELSOR_VOICES creation failed: {}", e.to_string());
  return CreationFailure{
      e.notice(),
      counts_unknown ? creation_code::kResultUnknown : creation_code::kServiceFailed,
      counts_unknown};
}

CreationFailure plain_failure(std::uint32_t code) {
  return CreationFailure{{}, code, false};
}

const char* verdict_words(LostAnswerVerdict::Kind kind) {
  switch (kind) {
    case LostAnswerVerdict::Kind::made:
      return "voice found";
    case LostAnswerVerdict::Kind::none:
      return "no voice made";
    case LostAnswerVerdict::Kind::unclear:
      break;
  }
  return "unclear";
}

// A creation whose answer was lost is settled by the service's voice list, never by creating
// again: the voice found is the attempt's result, and a list that cannot tell leaves it unknown
// (voice_made_by). A list that shows nothing new makes the attempt one that made nothing (the
// person may create again) only when it was asked once the creation's own deadline had passed
// since it was sent: before that the service may still be making the voice, the connection cut
// under it, and the list is asked again after a pause, as it is while the service is out of
// reach, until the look-up's time is over.
async::Task<CreationJobResult> settle_lost_answer(const account::HttpClient& client,
                                                  std::string url, const CreationJobInput& input,
                                                  const QwenCreationTarget& target,
                                                  CreationFailure lost,
                                                  Clock::Monotonic::time_point sent_at,
                                                  const CreationTiming& timing) {
  // The program's client waits this long for the creation's answer (client_for): past it, the
  // service is no longer making the attempt's voice.
  const auto finished_by = sent_at + account::kRequestTimeout;
  // The look-up goes on for a while past the creation's deadline, so that at least one list can be
  // asked at a time when an empty answer is conclusive.
  const auto given_up = finished_by + kLostAnswerLookupPastDeadline;
  for (;;) {
    // Taken before the request, not after the reply: a list asked before the deadline may show the
    // account as it was then, even if its answer arrives later.
    const auto asked_at = timing.clock->now();
    auto asked = qwen_list(client, url, input.api_key, target.scope);
    auto listed = co_await std::move(asked);
    if (listed) {
      auto verdict = voice_made_by(*listed, target.preferred_name, input.saved_voice_ids);
      // Only "none" can be overturned by waiting. A voice found, or a list that cannot tell, ends
      // the look-up at once, even before the deadline.
      const bool may_still_come =
          verdict.kind == LostAnswerVerdict::Kind::none && asked_at < finished_by;
      if (!may_still_come) {
        log::err("VELSOR_VOICES lost creation answer looked up: {}", verdict_words(verdict.kind));
        switch (verdict.kind) {
          case LostAnswerVerdict::Kind::made:
            // voice_made_by fills in the voice whenever it answers made, so it can be read without
            // a further test.
            co_return std::move(*verdict.voice);
          case LostAnswerVerdict::Kind::none:
            // Keeps the first failure's detail but clears the unknown flag, since the attempt is
            // now known to have made nothing.
            co_return CreationFailure{std::move(lost.detail), creation_code::kServiceFailed, false};
          case LostAnswerVerdict::Kind::unclear:
            co_return lost;
        }
      }
    } else if (listed.error().kind != E::Kind::Request) {
      log::err("VELSOR_VOICES lost creation answer not looked up: {}", listed.error().to_string());
      co_return lost;
    }
    // A pause that would end after the time limit is not begun. The test comes after the list
    // request, so an attempt sent long ago, whose limit has already passed, is still looked up
    // once.
    if (timing.clock->now() + kLostAnswerLookupPause > given_up) {
      log::err("VELSOR_VOICES lost creation answer not settled in time");
      co_return lost;
    }
    auto pause = timing.pause(kLostAnswerLookupPause);
    co_await std::move(pause);
  }
}

// The moment on the job's clock at which an earlier attempt was sent, from the wall time its
// receipt holds. A receipt from a wall clock that has since gone back counts as sent now, so the
// look-up waits out the creation's deadline rather than find nothing too soon.
Clock::Monotonic::time_point earlier_send(std::uint64_t sent_at_ms, const CreationTiming& timing) {
  const auto sent = Clock::Wall::time_point{std::chrono::milliseconds{sent_at_ms}};
  // The difference is held at zero or more. A receipt from 90 seconds ago gives now minus 90
  // seconds; one dated 90 seconds ahead gives now.
  const auto ago = std::max(Clock::Wall::duration::zero(), timing.clock->wall_now() - sent);
  return timing.clock->now() - std::chrono::duration_cast<Clock::Monotonic::duration>(ago);
}

// A failure before anything is sent: for the look-up of an earlier attempt, whose voice may
// exist, the result stays unknown.
CreationFailure unsent_failure(const E& e, const CreationJobInput& input) {
  // failure_from would report a missing key or a refused input as a plain failure. That holds for
  // a new creation, but for a look-up it would close an attempt that may have made a voice.
  CreationFailure failure = failure_from(e);
  if (input.lost_attempt_sent_at_ms) {
    failure.code = creation_code::kResultUnknown;
    failure.result_unknown = true;
  }
  return failure;
}

async::Task<CreationJobResult> qwen_job(const CreationJobInput& input,
                                        const QwenCreationTarget& target,
                                        const EnrollmentConnection& connection) {
  // Key, address and client are checked before the two paths part, so a look-up and a new creation
  // fail on them in the same place, through unsent_failure.
  auto key = parse_api_key(input.api_key);
  if (!key) co_return unsent_failure(key.error(), input);
  auto url = qwen_endpoint_url(target.scope, connection);
  if (!url) co_return unsent_failure(url.error(), input);
  auto client = client_for(connection);
  if (!client) co_return unsent_failure(client.error(), input);
  // In the job's frame, not a static: a job let go at quit may still run while the process's
  // statics are destroyed.
  const CreationTiming timing = connection.timing ? *connection.timing : CreationTiming::system();
  // This path never reaches the creation request below, so looking up an attempt cannot make a
  // second voice.
  if (input.lost_attempt_sent_at_ms) {
    auto looked = settle_lost_answer(**client,
                                     std::move(*url),
                                     input,
                                     target,
                                     vanished_job_failure(),
                                     earlier_send(*input.lost_attempt_sent_at_ms, timing),
                                     timing);
    co_return co_await std::move(looked);
  }
  static const std::vector<std::uint8_t> kNoAudio;
  // A missing recording is treated as an empty one, which validate_reference_audio refuses while
  // the body is being built.
  const auto& wav = input.reference_audio ? *input.reference_audio : kNoAudio;
  auto body = qwen_creation_body(
      wav, target.preferred_name, input.english ? "en" : "zh", input.reference_text);
  if (!body) co_return failure_from(body.error());
  // Read just before the request goes out, since settle_lost_answer counts the creation's deadline
  // from this moment.
  const auto sent_at = timing.clock->now();
  // The address is copied here, not moved, because the look-up below needs it again if the answer
  // is lost.
  auto sent = qwen_create(**client, *url, input.api_key, target.scope, std::move(*body));
  auto created = co_await std::move(sent);
  if (created) co_return std::move(*created);
  CreationFailure lost = failure_from(created.error());
  // A failure that is certain to have made nothing is returned as it is; the list is asked only
  // when the outcome is in doubt.
  if (!lost.result_unknown) co_return lost;
  auto looked = settle_lost_answer(
      **client, std::move(*url), input, target, std::move(lost), sent_at, timing);
  co_return co_await std::move(looked);
}

async::Task<CreationJobResult> doubao_job(const CreationJobInput& input,
                                          const DoubaoCreationTarget& target,
                                          const EnrollmentConnection& connection) {
  auto key = parse_api_key(input.api_key);
  if (!key) co_return failure_from(key.error());
  auto client = client_for(connection);
  if (!client) co_return failure_from(client.error());
  // The slot's present state decides whether training may start at all, so it is asked for before
  // the recording is encoded or sent.
  auto queried = doubao_query(**client, connection, input.api_key, target.slot);
  auto status = co_await std::move(queried);
  if (!status) co_return failure_from(status.error());
  const auto state = status->metadata.state;
  using S = DoubaoVoiceState;
  if (state == S::Active) co_return plain_failure(creation_code::kDoubaoActive);
  // A training in progress is reported as it is; training again would waste or double-charge it.
  if (state == S::Training) co_return std::move(*status);
  // Only a reported zero stops the job. When the reply had no usable count the field is unset, the
  // comparison is false and the job goes on.
  if (status->metadata.available_training_times == 0u)
    co_return plain_failure(creation_code::kNoTrainingsLeft);
  // The slot has been trained before, so another training needs the person's consent from the
  // form. A slot in state NotFound passes without it.
  if ((state == S::Ready || state == S::Failed) && !input.allow_retrain)
    co_return plain_failure(creation_code::kRetrainNeedsConfirmation);

  static const std::vector<std::uint8_t> kNoAudio;
  const auto& wav = input.reference_audio ? *input.reference_audio : kNoAudio;
  auto body = doubao_clone_body(
      target.slot, wav, input.english ? "en" : "zh", input.demo_text, input.reference_text);
  if (!body) co_return failure_from(body.error());
  // Sent with may_have_effect set, unlike the query above. A lost answer is not looked up here as
  // it is in qwen_job; an error marked as unknown is passed on as an unknown result.
  auto sent = doubao_request(**client, connection, kDoubaoClonePath, *body, input.api_key, true);
  auto reply = co_await std::move(sent);
  if (!reply) co_return failure_from(reply.error());
  // The service has already taken the clone request, so a reply that cannot be read must leave the
  // result unknown, hence true.
  auto cloned = parse_speaker_status(*reply, target.slot, true);
  if (!cloned) co_return failure_from(cloned.error());
  co_return std::move(*cloned);
}

// Both parameters are references. enroll_voice_job blocks until this task is over, which keeps
// them alive for the whole run.
async::Task<CreationJobResult> job_task(const CreationJobInput& input,
                                        const EnrollmentConnection& connection) {
  if (const auto* qwen = std::get_if<QwenCreationTarget>(&input.target)) {
    auto run = qwen_job(input, *qwen, connection);
    co_return co_await std::move(run);
  }
  auto run = doubao_job(input, std::get<DoubaoCreationTarget>(input.target), connection);
  co_return co_await std::move(run);
}

}  // namespace

// ---- pure rules ----

Enrolled<std::string> parse_api_key(std::string_view key) {
  // Trimming serves this test alone. The key is returned as given, so spaces around it are kept.
  if (text::trim(key).empty()) {
    E e;
    e.kind = E::Kind::MissingApiKey;
    return std::unexpected(e);
  }
  for (unsigned char c : key) {
    // The key goes into a header line, where a line break would end the header. A key pasted with
    // a trailing newline is therefore refused, not trimmed; a tab and bytes above 0x7f pass.
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return std::unexpected(E::refused(Problem::invalid_api_key));
  }
  return std::string(key);
}

Enrolled<void> validate_reference_audio(std::span<const std::uint8_t> bytes, bool sent_as_base64) {
  auto mark = [&](std::size_t at, std::string_view text) {
    return std::equal(text.begin(),
                      text.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  // The size is tested first so that the two marks are read within the buffer. The later mark
  // covers bytes 8 to 11, so kMinReferenceBytes must not drop below 12.
  if (bytes.size() < kMinReferenceBytes || !mark(0, "RIFF") || !mark(8, "WAVE"))
    return fail(Problem::reference_not_wav);
  if (bytes.size() > kMaxReferenceBytes) return fail(Problem::reference_too_large);
  // Base64 turns each started group of 3 bytes into 4 characters, and rounding up counts the last,
  // partly filled group: 10 bytes make (10 + 2) / 3 = 4 groups, or 16 characters.
  if (sent_as_base64 && (bytes.size() + 2) / 3 > kMaxBase64Groups)
    return fail(Problem::reference_too_large);
  return {};
}

std::optional<std::string> response_code_text(const json::Value* code, std::string_view api_key) {
  if (api_key.empty()) return std::nullopt;  // an empty key is contained in every text
  return account::enrollment_code_text(code, api_key);
}

Enrolled<std::string> qwen_endpoint_url(const QwenVoiceScope& scope,
                                        const EnrollmentConnection& connection) {
  const bool intl = scope.region == QwenRegion::intl;
  std::string origin;
  // An empty workspace id selects the region's shared host; otherwise the id becomes the first
  // part of the host name.
  if (scope.workspace_id.empty()) {
    origin = fmt::format("https://{}",
                         intl ? providers::qwen::kIntlHost : providers::qwen::kBeijingHost);
  } else {
    // Checked even when an override replaces the origin, so a bad id is refused in either case. An
    // id with a slash or a dot in it could otherwise change which host is addressed.
    if (!is_valid_workspace_id(scope.workspace_id))
      return std::unexpected(E::refused(Problem::invalid_workspace));
    origin = fmt::format(
        "https://{}{}",
        scope.workspace_id,
        intl ? providers::qwen::kIntlWorkspaceSuffix : providers::qwen::kBeijingWorkspaceSuffix);
  }
  return fmt::format("{}{}", origin_or(connection, origin), kQwenEnrollmentPath);
}

std::string doubao_base_url(const EnrollmentConnection& connection) {
  return fmt::format("{}{}", origin_or(connection, kDoubaoSpeechOrigin), kDoubaoEnrollmentBase);
}

Enrolled<json::Value> speaker_request_body(const DoubaoVoiceSlot& slot) {
  // The slot is checked here, so the query and the clone request share one rule and no body is
  // built around an invalid id.
  auto checked = providers::doubao_enrollment::validate_slot_id(provider_slot(slot));
  if (!checked) return std::unexpected(E::refused(Problem::invalid_doubao_slot));
  json::Value body;
  if (const auto* p = std::get_if<DoubaoPrepaidSlot>(&slot)) {
    body["speaker_id"] = p->speaker_id;
  } else {
    // For a postpaid slot "speaker_id" holds this fixed text, and the slot's own id travels in the
    // second member.
    body["speaker_id"] = "custom_speaker_id";
    body["custom_speaker_id"] = std::get<DoubaoPostpaidSlot>(slot).custom_speaker_id;
  }
  return body;
}

Enrolled<json::Value> qwen_creation_body(std::span<const std::uint8_t> wav,
                                         std::string_view preferred_name, std::string_view language,
                                         std::string_view reference_text) {
  if (auto ok = validate_reference_audio(wav, true); !ok) return std::unexpected(ok.error());
  // The length can be counted in bytes because every permitted character is a single one. A hyphen
  // is not permitted, and voice_made_by depends on that: it splits voice ids at hyphens and
  // compares whole parts with this name.
  const bool name_ok = !preferred_name.empty() && preferred_name.size() <= kMaxQwenNameBytes &&
                       std::all_of(preferred_name.begin(), preferred_name.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '_';
                       });
  if (!name_ok) return std::unexpected(E::refused(Problem::invalid_qwen_name));
  if (auto ok = check_language(language); !ok) return std::unexpected(ok.error());
  json::Value input;
  input["action"] = "create";
  input["target_model"] = std::string(providers::qwen::kModel);
  input["preferred_name"] = std::string(preferred_name);
  input["language"] = std::string(language);
  // The recording travels inside the JSON as a data URL, which is why the audio was validated
  // above with the Base64 limit.
  input["audio"]["data"] = fmt::format("data:audio/wav;base64,{}", text::base64_encode(wav));
  if (auto ok = add_reference_text(input, reference_text); !ok) return std::unexpected(ok.error());
  json::Value body;
  body["model"] = std::string(kQwenEnrollmentModel);
  body["parameters"]["voice_clone_mode"] = "normal";
  body["input"] = std::move(input);
  return body;
}

Enrolled<json::Value> doubao_clone_body(const DoubaoVoiceSlot& slot,
                                        std::span<const std::uint8_t> wav,
                                        std::string_view language, std::string_view demo_text,
                                        std::string_view reference_text) {
  // The Base64 group limit is not applied for this service, only the limit on the file's bytes,
  // although the recording is encoded here as well.
  if (auto ok = validate_reference_audio(wav, false); !ok) return std::unexpected(ok.error());
  // Leaves just "zh" and "en", so the number written below is 0 for the first and 1 for the
  // second, with no third case.
  if (auto ok = check_language(language); !ok) return std::unexpected(ok.error());
  // An empty preview skips the length test and is also left out of the body. prepare_creation
  // passes the text already trimmed; here it is counted as it comes.
  if (!demo_text.empty()) {
    const std::size_t chars = text::char_count(demo_text);
    if (chars < kMinDemoTextChars || chars > kMaxDemoTextChars)
      return std::unexpected(E::refused(Problem::invalid_demo_text));
  }
  auto body = speaker_request_body(slot);
  if (!body) return body;
  (*body)["audio"]["data"] = text::base64_encode(wav);
  (*body)["audio"]["format"] = "wav";
  (*body)["language"] = language == "zh" ? 0 : 1;
  if (!demo_text.empty()) (*body)["extra_params"]["demo_text"] = std::string(demo_text);
  if (auto ok = add_reference_text(*body, reference_text); !ok) return std::unexpected(ok.error());
  return body;
}

// Serves both the reply to a creation and single entries of the voice list, which is why the
// caller says what an unusable value means for the result.
Enrolled<QwenClonedVoice> read_created_voice(const json::Value& output, const QwenVoiceScope& scope,
                                             bool result_unknown) {
  const std::string* voice = string_member(output, "voice");
  const std::string* model = string_member(output, "target_model");
  if (voice == nullptr || model == nullptr)
    return std::unexpected(invalid_response(result_unknown));
  QwenClonedVoice created{*voice, *model, scope, std::nullopt};
  // The creation time is optional: one that is missing or too long is left out and the voice is
  // still accepted.
  if (const std::string* at = string_member(output, "gmt_create");
      at != nullptr && at->size() <= kMaxGmtCreateBytes) {
    created.created_at = *at;
  }
  // The service's id and model are checked against the scope before the voice is handed on, so one
  // that does not fit is treated like an unreadable reply.
  if (!qwen_voice_fits(created, scope)) return std::unexpected(invalid_response(result_unknown));
  return created;
}

json::Value qwen_list_body() {
  json::Value body;
  body["model"] = std::string(kQwenEnrollmentModel);
  body["input"]["action"] = "list";
  body["input"]["page_size"] = static_cast<std::uint64_t>(kVoiceListPage);
  // Only the first page is asked for. read_listed_voices marks a full page as incomplete, so
  // voices beyond it are not taken to be absent.
  body["input"]["page_index"] = std::uint64_t{0};
  return body;
}

Enrolled<ListedVoices> read_listed_voices(const json::Value& output, const QwenVoiceScope& scope) {
  const json::Value* list = member(output, "voice_list");
  const auto* entries = list == nullptr ? nullptr : std::get_if<json::Array>(&list->storage());
  if (entries == nullptr) return std::unexpected(invalid_response(false));
  ListedVoices listed;
  // A full page may have more behind it. With a page size of N, N entries count as incomplete and
  // N - 1 as complete. The raw entries are counted, before unusable ones are dropped below.
  listed.complete = entries->size() < kVoiceListPage;
  for (const auto& entry : *entries) {
    // An entry that cannot be read or does not fit the scope is skipped, so one odd voice does not
    // spoil the whole list.
    if (auto voice = read_created_voice(entry, scope, false))
      listed.voices.push_back(std::move(*voice));
  }
  return listed;
}

// Names the one voice the lost attempt can have made, or says that there is none or that the list
// cannot tell. Doubt goes to unclear, because none lets the person create again and made would
// attach a voice to the attempt.
LostAnswerVerdict voice_made_by(const ListedVoices& listed, std::string_view preferred_name,
                                const std::vector<std::string>& saved_ids) {
  const auto of_prefix = [&](std::string_view id) {
    for (std::size_t start = 0; start <= id.size();) {
      // Without a further hyphen find gives npos, and min turns that into the end of the id. start
      // then becomes size + 1, which ends the loop.
      const std::size_t end = std::min(id.find('-', start), id.size());
      // Compares whole parts: for the name "alice", the id "qwen-alice-7f" splits into "qwen",
      // "alice" and "7f" and matches, while "qwen-alice2-7f" does not.
      if (id.substr(start, end - start) == preferred_name) return true;
      start = end + 1;
    }
    return false;
  };
  // Holds pointers into listed.voices, so the list must not change while they are in use; the
  // voice that is returned is copied.
  std::vector<const QwenClonedVoice*> fresh;
  for (const auto& voice : listed.voices) {
    if (std::find(saved_ids.begin(), saved_ids.end(), voice.voice_id) == saved_ids.end())
      fresh.push_back(&voice);
  }
  if (fresh.empty()) {
    // Nothing new proves that no voice was made only if the whole list was seen. Otherwise the
    // voice may be on a later page.
    return {listed.complete ? LostAnswerVerdict::Kind::none : LostAnswerVerdict::Kind::unclear,
            std::nullopt};
  }
  // There must be exactly one new voice and it must bear the name. With two, even if one matches,
  // the other may come from elsewhere and the list cannot tell which belongs to this attempt.
  if (fresh.size() == 1 && of_prefix(fresh.front()->voice_id))
    return {LostAnswerVerdict::Kind::made, *fresh.front()};
  return {LostAnswerVerdict::Kind::unclear, std::nullopt};
}

// Returns the first entry that matches, as a pointer into the array, or null if there is none.
const json::Value* find_model_entry(const json::Array& entries) {
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    if (non_negative(member(entry, "model_type")) == kTranslationModel) {
      const json::Value* m = member(entry, "model_type");
      // Only the number 5 counts, not a text.
      if (!std::holds_alternative<std::string>(m->storage())) return &entry;
    }
  }
  return nullptr;
}

Enrolled<DoubaoSpeakerStatus> parse_speaker_status(const json::Value& reply,
                                                   const DoubaoVoiceSlot& slot,
                                                   bool result_unknown) {
  const auto bad = [&] { return std::unexpected(invalid_response(result_unknown)); };
  if (!reply.is_object()) return bad();
  const auto status = non_negative(member(reply, "status"));
  // The range is tested before the cast below, so no number outside the enum becomes a state.
  if (!status || *status >= kStateCount) return bad();
  DoubaoSpeakerStatus out{slot, {}, std::nullopt};
  out.metadata.state = static_cast<DoubaoVoiceState>(*status);

  const std::string* speaker = string_member(reply, "speaker_id");
  if (speaker != nullptr && !speaker->empty()) {
    out.metadata.speaker_id = *speaker;
  } else if (out.metadata.state == DoubaoVoiceState::NotFound) {
    out.metadata.speaker_id = slot_id(slot);
  } else {
    return bad();
  }
  const std::string& id = out.metadata.speaker_id;
  // The substitute from the slot goes through the same length and character test as an id sent by
  // the service.
  if (id.empty() || id.size() > kMaxSpeakerIdChars ||
      !std::all_of(id.begin(), id.end(), is_speaker_byte))
    return bad();
  // A reply about another slot must not be taken for this one. A prepaid slot is its speaker id,
  // so the two must be equal. For a postpaid slot the service gives its own speaker id, so
  // "custom_speaker_id" is compared instead, if the reply has it.
  if (std::holds_alternative<DoubaoPrepaidSlot>(slot)) {
    if (id != slot_id(slot)) return bad();
  } else if (const std::string* custom = string_member(reply, "custom_speaker_id");
             custom != nullptr && *custom != slot_id(slot)) {
    return bad();
  }
  // This part may be missing or of another type without the reply being refused. model_type then
  // stays unset, and receipt_status will not show the voice as ready.
  if (const json::Value* list = member(reply, "speaker_status")) {
    if (const auto* entries = std::get_if<json::Array>(&list->storage())) {
      if (const json::Value* entry = find_model_entry(*entries)) {
        out.metadata.model_type = kTranslationModel;
        // A demo address that is too long is left out; the rest of the status is kept.
        if (const std::string* demo = string_member(*entry, "demo_audio");
            demo != nullptr && demo->size() <= kMaxDemoAudioBytes) {
          out.demo_audio = *demo;
        }
      }
    }
  }
  // A count that is negative, missing or too large for 32 bits stays unset and is not cut down.
  // Cutting 4294967296 to 32 bits would give 0, which doubao_job takes for no trainings left.
  if (auto times = non_negative(member(reply, "available_training_times"));
      times && *times <= UINT32_MAX) {
    out.metadata.available_training_times = static_cast<std::uint32_t>(*times);
  }
  out.metadata.created_at_ms = non_negative(member(reply, "create_time"));
  return out;
}

// ---- conversions ----

bool qwen_voice_fits(const QwenClonedVoice& voice, const QwenVoiceScope& scope) {
  // The record carries the scope stored in the voice, which is checked against the scope the
  // caller asks about.
  const providers::QwenCloneRecord record{{voice.voice_id, voice.target_model, voice.created_at},
                                          provider_scope(voice.scope)};
  return !providers::qwen::validate_cloned_voice(record, provider_scope(scope)).has_value();
}

std::optional<DoubaoClonedVoice> usable_doubao_voice(const DoubaoVoiceSlot& slot,
                                                     const DoubaoCreationMetadata& m) {
  const ::velsor::providers::DoubaoCreationMetadata metadata{m.speaker_id,
                                                             provider_state(m.state),
                                                             m.model_type,
                                                             m.available_training_times,
                                                             m.created_at_ms};
  // Only whether the provider's rules accept the slot and metadata together matters here; the
  // voice they resolve to is not used, and the result is built from the program's own types.
  if (!providers::doubao_enrollment::resolve_cloned_voice(provider_slot(slot), metadata))
    return std::nullopt;
  return clone_from_metadata(slot, m);
}

providers::DoubaoClonedVoice provider_doubao_voice(const DoubaoClonedVoice& voice) {
  return {provider_slot(voice.slot),
          voice.speaker_id,
          provider_state(voice.state),
          voice.model_type,
          voice.created_at_ms};
}

bool doubao_voice_usable(const DoubaoClonedVoice& voice) {
  return providers::doubao_enrollment::validate_cloned_voice(provider_doubao_voice(voice))
      .has_value();
}

bool doubao_slot_valid(const DoubaoVoiceSlot& slot) {
  return providers::doubao_enrollment::validate_slot_id(provider_slot(slot)).has_value();
}

// ---- calls ----

Enrolled<QwenClonedVoice> create_qwen_voice(const EnrollmentConnection& connection,
                                            std::string_view api_key, const QwenVoiceScope& scope,
                                            std::span<const std::uint8_t> wav,
                                            std::string_view preferred_name,
                                            std::string_view language,
                                            std::string_view reference_text) {
  // Everything that can fail locally comes first, in the order key, address, client, body. Unlike
  // qwen_job, this call does not look up a lost answer, so the caller has to heed result_unknown
  // in the error.
  auto key = parse_api_key(api_key);
  if (!key) return std::unexpected(key.error());
  auto url = qwen_endpoint_url(scope, connection);
  if (!url) return std::unexpected(url.error());
  auto client = client_for(connection);
  if (!client) return std::unexpected(client.error());
  auto body = qwen_creation_body(wav, preferred_name, language, reference_text);
  if (!body) return std::unexpected(body.error());
  // Blocks the calling thread until the service has answered or the request has failed. The outer
  // result tells whether the loop ran at all, the inner one what the request gave.
  auto out = async::block_on(
      qwen_create(**client, std::move(*url), std::string(api_key), scope, std::move(*body)));
  if (!out) return std::unexpected(E::client_unavailable());
  return std::move(*out);
}

Enrolled<DoubaoSpeakerStatus> query_doubao_speaker(const EnrollmentConnection& connection,
                                                   std::string_view api_key,
                                                   const DoubaoVoiceSlot& slot) {
  auto key = parse_api_key(api_key);
  if (!key) return std::unexpected(key.error());
  auto client = client_for(connection);
  if (!client) return std::unexpected(client.error());
  // The borrowed key, slot and connection outlive the request, because this call does not return
  // before it is over.
  auto out = async::block_on(doubao_query(**client, connection, api_key, slot));
  if (!out) return std::unexpected(E::client_unavailable());
  return std::move(*out);
}

// ---- the job ----

CreationTiming CreationTiming::system() {
  CreationTiming timing;
  // The aliasing constructor with an empty owner gives a pointer that owns nothing, so letting go
  // of the timing does not delete the shared system clock.
  timing.clock = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &system_clock());
  timing.pause = [](std::chrono::milliseconds delay) -> async::Task<void> {
    co_await async::sleep_for(delay);
  };
  return timing;
}

CreationJobResult enroll_voice_job(const CreationJobInput& input,
                                   const EnrollmentConnection& connection) {
  // Runs the whole job on the calling thread and returns when it is over, which for a lost Qwen
  // answer includes the look-up with its pauses.
  auto out = async::block_on(job_task(input, connection));
  // The job's own loop could not run it to its end; a look-up leaves its attempt as it was.
  if (!out) {
    return input.lost_attempt_sent_at_ms ? vanished_job_failure()
                                         : plain_failure(creation_code::kServiceFailed);
  }
  return std::move(*out);
}

// The result for a job that ended without telling its outcome. qwen_job also starts the look-up of
// an earlier attempt with it, so an unsettled look-up leaves the result unknown.
CreationFailure vanished_job_failure() {
  return CreationFailure{{}, creation_code::kResultUnknown, true};
}

Result<RunningCreation, ThreadRefusal> start_creation_thread(CreationJobInput input,
                                                             EnrollmentConnection connection) {
  auto [sender, receiver] = oneshot::channel<CreationJobResult>();
  // The thread owns input, connection and sender by move, so the caller may return at once. The
  // lambda has to be mutable because sending changes the sender.
  auto thread = spawn_named(std::string(kCreationThread),
                            [input = std::move(input),
                             connection = std::move(connection),
                             sender = std::move(sender)]() mutable {
                              // A result nobody waits for any more is dropped.
                              (void)sender.send(enroll_voice_job(input, connection));
                            });
  // If the thread could not be started, no job ran and no request was sent; the receiver is
  // dropped here and the caller gets the reason.
  if (!thread) return std::unexpected(std::move(thread.error()));
  return RunningCreation{std::move(receiver), std::move(*thread)};
}

}  // namespace velsor::voices
