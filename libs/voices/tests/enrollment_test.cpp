/*
 * Checks voice enrollment at two levels: single rules called directly, and whole jobs run against
 * a scripted local peer. A job test queues replies by path, runs the job, flattens its result into
 * one string with describe, and may then read back the requests that the peer recorded. What
 * matters throughout is whether a failure is definite or leaves open that the voice was made; the
 * second kind shows as code 9 with "unknown". The peer's record grows for the length of a test, so
 * request counts taken inside a loop are measured from an earlier total.
 */
#include <gtest/gtest.h>

#include "velsor/core/json_read.hpp"
#include "velsor/core/text.hpp"
#include "velsor/voices/enrollment.hpp"
#include "voices_fixture.hpp"

namespace velsor::voices::testing {
namespace {

// The sign-in page of a network's captive portal, which it sends, with 200, in place of any
// answer until the person has passed it.
constexpr std::string_view kPortalPage =
    "<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi</title></head><body><form action=\"/login\">"
    "<button>Connect</button></form></body></html>\n";

using K = providers::VoiceEnrollmentError::Kind;
using S = DoubaoVoiceState;
using namespace std::chrono_literals;

// A value gets the "ok:" prefix and an error does not, so a key that reads like an error message
// could not pass for one.
std::string shown(const Enrolled<std::string>& r) {
  return r ? "ok:" + *r : r.error().to_string();
}

// Blank input counts as missing, but other input keeps its spaces and tabs, since it goes into the
// header as it stands. Carriage return and DEL are control characters that a header value may not
// contain, so they are refused.
TEST(EnrollmentRules, ApiKeyHeaderValue) {
  EXPECT_EQ(parse_api_key("   ").error().kind, K::MissingApiKey);
  EXPECT_EQ(shown(parse_api_key("key\t")), "ok:key\t");  // sent with its tab
  EXPECT_EQ(shown(parse_api_key(" key ")), "ok: key ");
  EXPECT_EQ(shown(parse_api_key("key\r")), "invalid voice enrollment api key");
  EXPECT_EQ(shown(parse_api_key("k\x7f")), "invalid voice enrollment api key");
}

// The flag says whether the audio will travel as base64, which lowers the size allowed. 7,499,982
// bytes encode to 9,999,976 characters, and the 22 of "data:audio/wav;base64," bring that to
// 9,999,998, still below 10,000,000. One byte more adds a group of four and gives 10,000,002.
// Without base64 the byte count itself has to stay below 10,000,000.
TEST(EnrollmentRules, ReferenceAudioLimits) {
  struct Case {
    std::size_t size;
    bool base64;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {43, true, "voice reference must be a WAV file"},
      {44, true, "ok"},
      {7'499'982, true, "ok"},
      {7'499'983, true, "voice reference exceeds upload size limit"},
      {9'999'999, false, "ok"},
      {10'000'000, false, "voice reference exceeds upload size limit"},
  };
  for (const auto& c : cases) {
    auto wav = wav_of(std::max<std::size_t>(c.size, 12));
    // Brings the buffer to exactly the size under test with the header still at its front. 43
    // bytes is one short of a plain 44-byte WAV header.
    wav.resize(c.size);
    auto r = validate_reference_audio(wav, c.base64);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.size;
  }
  auto not_wave = wav_of(64);
  // Offset 8 is where the "WAVE" tag begins in a RIFF header. The size is fine here, so only the
  // damaged tag can cause the refusal.
  not_wave[8] = 'X';
  EXPECT_FALSE(validate_reference_audio(not_wave, false));
}

// A code that contains the API key is withheld, so the key cannot reach a message by way of the
// service's reply. With an empty key no code is given at all; every string contains the empty one.
TEST(EnrollmentRules, ProviderCodeText) {
  const json::Value key_code("xx-sk-SECRET-key-yy");
  const json::Value plain("InvalidParameter");
  EXPECT_EQ(response_code_text(&key_code, kKey), std::nullopt);
  EXPECT_EQ(response_code_text(&plain, ""), std::nullopt);
  EXPECT_EQ(response_code_text(&plain, kKey), "InvalidParameter");
}

TEST(EnrollmentRules, SpeakerStatusReplies) {
  const DoubaoVoiceSlot prepaid = DoubaoPrepaidSlot{"S_slot01"};
  const DoubaoVoiceSlot postpaid = DoubaoPostpaidSlot{std::string(kPostpaidName)};
  // A demo of 8193 characters is too long to keep. Its case expects "-" for the demo but still the
  // state and model, so an oversized demo does not spoil the reply.
  const std::string big_demo(8193, 'd');
  struct Case {
    std::string reply;
    DoubaoVoiceSlot slot;
    // "invalid" or "speaker/state/model/demo"
    std::string expected;
  };
  // Only status 0 may come without a speaker id, and the slot's own id is then used. A prepaid
  // slot must find its id in speaker_id. A postpaid slot accepts another speaker_id, but
  // custom_speaker_id, if present, has to be its name. In the list of models the entry with "5" as
  // a string is passed over and the one with the number 5 is taken.
  const std::vector<Case> cases = {
      {R"({"status":0})", prepaid, "S_slot01/0/-/-"},
      {R"({"status":1})", prepaid, "invalid"},
      {R"({"status":5,"speaker_id":"S_slot01"})", prepaid, "invalid"},
      {R"({"status":-1,"speaker_id":"S_slot01"})", prepaid, "invalid"},
      {R"({"status":2,"speaker_id":"S_other"})", prepaid, "invalid"},
      {R"({"status":2,"speaker_id":"S_x","custom_speaker_id":"Other0001"})", postpaid, "invalid"},
      {R"({"status":2,"speaker_id":"S_x"})", postpaid, "S_x/2/-/-"},
      {R"({"status":2,"speaker_id":"S_x","custom_speaker_id":"MyVoiceSlot01",)"
       R"("speaker_status":[{"model_type":"5"},{"model_type":5,"demo_audio":"a"}]})",
       postpaid,
       "S_x/2/5/a"},
      {R"({"status":4,"speaker_id":"S_slot01","speaker_status":[{"model_type":5,"demo_audio":")" +
           big_demo + R"("}]})",
       prepaid,
       "S_slot01/4/5/-"},
      {R"({"status":2,"speaker_id":"bad id"})", postpaid, "invalid"},
      {R"([1])", prepaid, "invalid"},
  };
  for (const auto& c : cases) {
    auto reply = json::read<json::Value>(c.reply);
    ASSERT_TRUE(reply) << c.reply;
    auto parsed = parse_speaker_status(*reply, c.slot, true);
    std::string got = "invalid";
    if (parsed) {
      const auto& m = parsed->metadata;
      // "-" marks a model or demo that the parser left empty, so {"status":0} for the prepaid slot
      // reads "S_slot01/0/-/-".
      got = m.speaker_id + "/" + std::to_string(static_cast<int>(m.state)) + "/" +
            (m.model_type ? std::to_string(*m.model_type) : "-") + "/" +
            parsed->demo_audio.value_or("-");
    } else {
      // Called with true as its last argument, the parser has to report each refused reply as one
      // whose result is unknown.
      EXPECT_EQ(parsed.error().kind, K::InvalidResponse);
      EXPECT_TRUE(parsed.error().result_unknown);
    }
    EXPECT_EQ(got, c.expected) << c.reply;
  }
}

// Without a workspace the public host is used; with one, the workspace becomes the first label of
// a regional host. That is why an id such as "-bad", which cannot begin a host name, is refused
// before an address is built.
TEST(EnrollmentRules, QwenEndpointHosts) {
  const EnrollmentConnection public_hosts;
  EXPECT_EQ(*qwen_endpoint_url(beijing(), public_hosts),
            "https://dashscope.aliyuncs.com/api/v1/services/audio/tts/customization");
  EXPECT_EQ(
      *qwen_endpoint_url({QwenRegion::intl, "ws-1"}, public_hosts),
      "https://ws-1.ap-southeast-1.maas.aliyuncs.com/api/v1/services/audio/tts/customization");
  EXPECT_EQ(qwen_endpoint_url(beijing("-bad"), public_hosts).error().to_string(),
            "invalid qwen voice workspace");
  EXPECT_EQ(doubao_base_url(public_hosts), "https://openspeech.bytedance.com/api/v3/tts");
  // An origin override replaces scheme, host and port and keeps the path. The workspace "ws-1"
  // then no longer shows in the address, which lets the same jobs run against the local peer.
  const EnrollmentConnection local{"https://127.0.0.1:9", nullptr};
  EXPECT_EQ(*qwen_endpoint_url(beijing("ws-1"), local),
            "https://127.0.0.1:9/api/v1/services/audio/tts/customization");
}

// ---- the job against the peer ----

std::string describe(const CreationJobResult& r) {
  if (const auto* f = std::get_if<CreationFailure>(&r)) {
    return "failure " + std::to_string(f->code) + (f->result_unknown ? " unknown: " : ": ") +
           texts::render(f->detail, true);
  }
  if (const auto* q = std::get_if<QwenClonedVoice>(&r)) return "qwen " + q->voice_id;
  const auto& d = std::get<DoubaoSpeakerStatus>(r);
  return "doubao " + d.metadata.speaker_id + " " +
         std::to_string(static_cast<int>(d.metadata.state));
}

// A body that is not JSON is recorded as a test failure but does not end the test. The empty value
// returned then makes the later look-ups find nothing instead of crashing.
json::Value body_of(const peers::HttpExchange& e) {
  auto v = json::read<json::Value>(e.body);
  EXPECT_TRUE(v) << e.body;
  return v ? *v : json::Value{};
}

// A missing key, or a value that is no object, gives a shared null, so look-ups can be nested
// without checks; absent and null therefore look the same. The result refers into the value passed
// in, which has to outlive it. A temporary from body_of will do only within one full expression.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const auto* o = std::get_if<json::Object>(&v.storage());
  if (o == nullptr) return none;
  auto it = o->find(key);
  return it == o->end() ? none : it->second;
}

// Adds nothing to the base fixture, whose peer_, clock_ and connection() the tests use; it gives
// the job tests a name of their own.
class EnrollmentJob : public PeerTest {};

// How long a job on its thread may take to send back its result against the local peer.
constexpr auto kJobResultBound = 20s;

TEST_F(EnrollmentJob, QwenCreationSendsOneRequestAndReadsTheVoice) {
  peer_.script(VoiceEnrollmentPeer::kQwenPath, {VoiceEnrollmentPeer::qwen_created("qwen-v-1")});
  auto in = qwen_input();
  in.english = true;
  auto result = enroll_voice_job(in, connection());
  ASSERT_EQ(describe(result), "qwen qwen-v-1");
  EXPECT_EQ(std::get<QwenClonedVoice>(result).scope, beijing());

  const auto requests = peer_.requests_for(VoiceEnrollmentPeer::kQwenPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kKey));
  const auto body = body_of(requests[0]);
  EXPECT_EQ(at(body, "model"), json::Value("qwen-voice-enrollment"));
  const auto& input = at(body, "input");
  EXPECT_EQ(at(input, "action"), json::Value("create"));
  EXPECT_EQ(at(input, "language"), json::Value("en"));
  EXPECT_EQ(at(input, "preferred_name"), json::Value("VelsorVoice01"));
  const auto wav = wav_of();
  EXPECT_EQ(at(at(input, "audio"), "data"),
            json::Value("data:audio/wav;base64," + text::base64_encode(wav)));
  EXPECT_TRUE(at(input, "text").is_null());  // no reference text, no key
}

TEST_F(EnrollmentJob, QwenFailuresSayWhetherTheVoiceMayExist) {
  struct Case {
    VoiceEnrollmentPeer::Reply reply;
    std::string expected;
  };
  // Only the 400 is a definite refusal. After a 502, a 200 that cannot be read, a voice of another
  // model, a reply one byte over 1 MiB or a dropped connection, the service may have made the
  // voice, so these give code 9. A 200 alone never counts as success.
  const std::vector<Case> cases = {
      {VoiceEnrollmentPeer::json(400, R"({"code":"InvalidParameter"})"),
       "failure 10: HTTP 400, code InvalidParameter"},
      {VoiceEnrollmentPeer::json(502, "<html>bad gateway</html>"), "failure 9 unknown: HTTP 502"},
      {VoiceEnrollmentPeer::json(200, R"({"request_id":"r"})"),
       "failure 9 unknown: The voice service's reply could not be read"},
      // A hotel's Wi-Fi that answers every request with its sign-in page: whether the voice was
      // made cannot be told, so it is not taken as made.
      {VoiceEnrollmentPeer::json(200, std::string(kPortalPage)),
       "failure 9 unknown: The voice service's reply could not be read"},
      {VoiceEnrollmentPeer::qwen_created("qwen-v-2", "another-model"),
       "failure 9 unknown: The voice service's reply could not be read"},
      {VoiceEnrollmentPeer::oversized((1u << 20) + 1),
       "failure 9 unknown: The voice service's reply could not be read"},
      {VoiceEnrollmentPeer::dropped(),
       "failure 9 unknown: The request to the voice service did not complete; check your "
       "connection"},
  };
  for (const auto& c : cases) {
    peer_.script(VoiceEnrollmentPeer::kQwenPath, {c.reply});
    EXPECT_EQ(describe(enroll_voice_job(qwen_input(), connection())), c.expected);
  }
}

// The look-up of an earlier attempt of unknown result that cannot even be asked (a key or a
// workspace the client refuses) leaves the attempt unknown: its voice may still exist.
TEST_F(EnrollmentJob, ALookUpThatCannotBeAskedLeavesTheAttemptUnknown) {
  auto bad_key = qwen_input();
  bad_key.api_key = "sk-\x01";
  auto bad_workspace = qwen_input();
  bad_workspace.target = qwen_target("VelsorVoice01", beijing("Not A Workspace"));
  for (auto input : {bad_key, bad_workspace}) {
    // Turns the input into a look-up of an attempt already sent. Without it, an input refused on
    // this side gives the definite code 10, as in LocalChecksFailBeforeAnythingIsSent, since
    // nothing could have been made.
    input.lost_attempt_sent_at_ms = 1;
    const auto described = describe(enroll_voice_job(input, connection()));
    EXPECT_TRUE(described.starts_with("failure 9 unknown: ")) << described;
  }
  EXPECT_TRUE(peer_.requests_for(VoiceEnrollmentPeer::kQwenPath).empty());
}

// A Chinese window reads what the service did in Chinese, with the service's own status and
// code as they came, and none of the client's English words.
TEST_F(EnrollmentJob, AFailureReadsInChineseInAChineseWindow) {
  auto not_wav = qwen_input();
  // Ten zero bytes are too short for a WAV header and carry no tags, so the job stops before it
  // sends anything.
  not_wav.reference_audio = std::make_shared<const std::vector<std::uint8_t>>(10, 0);
  struct Case {
    // Empty for the cases that fail on this side. The peer then gets no script, because a queued
    // reply would be left over.
    std::optional<VoiceEnrollmentPeer::Reply> reply;
    CreationJobInput input;
    std::string chinese;
  };
  const std::vector<Case> cases = {
      {VoiceEnrollmentPeer::json(400, R"({"code":"InvalidParameter"})"),
       qwen_input(),
       "HTTP 400，代码 InvalidParameter"},
      {VoiceEnrollmentPeer::json(502, "<html>bad gateway</html>"), qwen_input(), "HTTP 502"},
      {VoiceEnrollmentPeer::json(200, R"({"request_id":"r"})"),
       qwen_input(),
       "音色服务的回复无法读取"},
      {VoiceEnrollmentPeer::dropped(), qwen_input(), "音色服务请求未完成，请检查网络连接"},
      {std::nullopt, not_wav, "参考音频必须是 WAV 文件"},
      {std::nullopt, qwen_input("with-hyphen"), "千问名称前缀须为 1–16 位英文字母、数字或下划线"},
  };
  for (const auto& c : cases) {
    if (c.reply) peer_.script(VoiceEnrollmentPeer::kQwenPath, {*c.reply});
    const auto result = enroll_voice_job(c.input, connection());
    const auto* failure = std::get_if<CreationFailure>(&result);
    ASSERT_NE(failure, nullptr) << c.chinese;
    EXPECT_EQ(texts::render(failure->detail, false), c.chinese);
  }
}

// A creation whose answer was lost asks the service's voice list what became of it, and never
// creates again: a list whose one voice the library does not hold is of the attempt's prefix
// gives that voice, a whole list of voices made before means nothing was made once the
// creation's own deadline has passed since it was sent (before, the service may still be making
// the voice and the list is asked again), and anything else, or no list, leaves the result
// unknown. A service out of reach is asked again after a pause, until the look-up's time past
// that deadline is over. Each creation is held at the service while the job's clock moves, then
// cut unanswered.
TEST_F(EnrollmentJob, ALostAnswerIsSettledByTheServicesVoiceList) {
  using Peer = VoiceEnrollmentPeer;
  const std::string lost_words =
      "The request to the voice service did not complete; check your connection";
  // The creation's own time limit, taken from the constant so that the cases stay placed before,
  // at or after it if it changes.
  const std::chrono::seconds deadline = account::kRequestTimeout;
  struct Case {
    const char* name;
    std::chrono::seconds cut_at;  // after the creation was sent, on the job's clock
    std::vector<Peer::Reply> lookups;
    std::string expected;
  };
  std::vector<std::string> full_page;
  // A page of exactly kVoiceListPage ids, all of them saved below. Its case has no new voice on
  // the page and the deadline has passed, yet the result stays unknown, because the list may go on
  // past the page.
  for (std::size_t i = 0; i < kVoiceListPage; ++i)
    full_page.push_back("qwen-tts-vc-Saved" + std::to_string(i) + "-x");
  // These replies are lambdas so that each use gets a fresh one. The "-old" voice bears the
  // attempt's prefix but is among the saved ids, so the prefix alone must not make it the answer.
  const auto nothing_new = [] { return Peer::qwen_listed({"qwen-tts-vc-VelsorVoice01-old"}); };
  const auto out_of_reach = [] { return Peer::dropped(); };
  const auto the_voice = [] {
    return Peer::qwen_listed({"qwen-tts-vc-VelsorVoice01-old", "qwen-tts-vc-VelsorVoice01-new"});
  };
  // The number of look-ups follows from a pause of two seconds between them. A connection cut
  // three seconds before the deadline gives looks at 3 s and 1 s before it and 1 s after it. Only
  // the third may conclude that nothing was made, so those cases list three replies.
  const std::vector<Case> cases = {
      // Beside it: a voice the library holds, and one of another model, which no attempt of
      // this model made.
      {"the voice is listed", 0s, {the_voice()}, "qwen qwen-tts-vc-VelsorVoice01-new"},
      // The connection cut while the service was still making the voice.
      {"nothing new at first, then the voice",
       0s,
       {nothing_new(), nothing_new(), the_voice()},
       "qwen qwen-tts-vc-VelsorVoice01-new"},
      {"nothing new before the deadline, then the voice",
       deadline - 3s,
       {nothing_new(), nothing_new(), the_voice()},
       "qwen qwen-tts-vc-VelsorVoice01-new"},
      {"nothing new until the deadline has passed",
       deadline - 3s,
       {nothing_new(), nothing_new(), nothing_new()},
       "failure 10: " + lost_words},
      {"nothing new at the deadline", deadline, {nothing_new()}, "failure 10: " + lost_words},
      {"a new voice of another model only, at the deadline",
       deadline,
       {Peer::qwen_listed({"qwen-tts-vc-VelsorVoice01-new"}, "another-model")},
       "failure 10: " + lost_words},
      // A new voice whose id does not carry the prefix may be the attempt's all the same.
      {"a new voice of a longer prefix",
       0s,
       {Peer::qwen_listed({"qwen-tts-vc-VelsorVoice01-old", "qwen-tts-vc-VelsorVoice012-x"})},
       "failure 9 unknown: " + lost_words},
      {"two new voices",
       0s,
       {Peer::qwen_listed({"qwen-tts-vc-VelsorVoice01-a", "qwen-tts-vc-Other-b"})},
       "failure 9 unknown: " + lost_words},
      // A full page may have left the attempt's voice off.
      {"a full page of saved voices",
       deadline,
       {Peer::qwen_listed(full_page)},
       "failure 9 unknown: " + lost_words},
      {"the list refused",
       0s,
       {Peer::json(500, R"({"code":"InternalError"})")},
       "failure 9 unknown: " + lost_words},
      {"a reply that is no list",
       0s,
       {Peer::json(200, R"({"output":{}})")},
       "failure 9 unknown: " + lost_words},
      {"the service out of reach, then the voice listed",
       0s,
       {out_of_reach(), the_voice()},
       "qwen qwen-tts-vc-VelsorVoice01-new"},
      // Looks at 85, 87 and 89 s; one more would come past the look-up's time.
      {"the service out of reach until the look-up's time is over",
       deadline + kLostAnswerLookupPastDeadline - 5s,
       {out_of_reach(), out_of_reach(), out_of_reach()},
       "failure 9 unknown: " + lost_words},
  };
  for (const auto& c : cases) {
    // Requests of earlier cases are still in the peer's record, so this case's own begin at this
    // index.
    const auto sent_before = peer_.requests_for(Peer::kQwenPath).size();
    // The first reply answers the creation but is held and never delivered; the rest answer the
    // look-ups in order. The id in the held reply ends in "-x" and appears in no expected result.
    std::vector<Peer::Reply> replies{Peer::held(Peer::qwen_created("qwen-tts-vc-VelsorVoice01-x"))};
    replies.insert(replies.end(), c.lookups.begin(), c.lookups.end());
    peer_.script(Peer::kQwenPath, replies);
    auto in = qwen_input();
    in.saved_voice_ids = full_page;
    in.saved_voice_ids.push_back("qwen-tts-vc-VelsorVoice01-old");
    // The job needs its own thread, because the test has to move the clock and cut the connection
    // while the creation is still waiting for its answer.
    auto job = start_creation_thread(in, connection());
    ASSERT_TRUE(job) << c.name;
    // The clock may move only once the creation has arrived. Advanced earlier, it would shift the
    // moment of sending as well, and cut_at would no longer measure the time since then.
    ASSERT_TRUE(peer_.wait_for_requests(Peer::kQwenPath, sent_before + 1)) << c.name;
    clock_->advance(c.cut_at);
    peer_.cut_held();
    auto result = job->result.recv_timeout(kJobResultBound);
    ASSERT_TRUE(result) << c.name;
    ASSERT_TRUE(job->thread.join());
    EXPECT_EQ(describe(*result), c.expected) << c.name;
    const auto requests = peer_.requests_for(Peer::kQwenPath);
    // The exact count guards both sides: fewer requests mean that the job gave up too soon, more
    // that it asked again after the matter was settled.
    ASSERT_EQ(requests.size(), sent_before + replies.size()) << c.name;
    // One creation; every request after it only lists.
    EXPECT_EQ(at(at(body_of(requests[sent_before]), "input"), "action"), json::Value("create"));
    for (std::size_t i = sent_before + 1; i < requests.size(); ++i)
      EXPECT_EQ(at(at(body_of(requests[i]), "input"), "action"), json::Value("list")) << c.name;
  }
}

TEST_F(EnrollmentJob, SlowReplyAfterSendingIsAnUnknownTimeout) {
  // The reply comes after 3 s while the connection allows 300 ms. The request has gone out by
  // then, so the timeout cannot rule out that the voice was made.
  peer_.script(VoiceEnrollmentPeer::kQwenPath,
               {VoiceEnrollmentPeer::slow(VoiceEnrollmentPeer::qwen_created("late"), 3s)});
  EXPECT_EQ(describe(enroll_voice_job(qwen_input(), connection(300ms))),
            "failure 9 unknown: The voice service did not answer in time");
}

TEST_F(EnrollmentJob, LocalChecksFailBeforeAnythingIsSent) {
  // 17 characters, one over the limit of 16; each is otherwise allowed, so only the length is at
  // fault. The reference text below is likewise one over its limit of 2000.
  auto long_name = qwen_input("Name_With_17chars");
  auto hyphen = qwen_input("with-hyphen");
  auto no_key = qwen_input();
  no_key.api_key = "  ";
  auto long_text = qwen_input();
  long_text.reference_text = std::string(2001, 'a');
  auto not_wav = qwen_input();
  not_wav.reference_audio = std::make_shared<const std::vector<std::uint8_t>>(10, 0);
  for (const auto& [in, expected] : std::vector<std::pair<CreationJobInput, std::string>>{
           {long_name,
            "The Qwen name prefix must contain 1–16 ASCII letters, digits or underscores"},
           {hyphen, "The Qwen name prefix must contain 1–16 ASCII letters, digits or underscores"},
           {no_key, "The API key is missing"},
           {long_text, "Reference text is optional; use at most 2000 characters"},
           {not_wav, "The reference audio must be a WAV file"}}) {
    EXPECT_EQ(describe(enroll_voice_job(in, connection())), "failure 10: " + expected);
  }
  // Looked at once after the loop: no case may have sent anything, which is what entitles all of
  // them to the definite code 10.
  EXPECT_TRUE(peer_.requests_for(VoiceEnrollmentPeer::kQwenPath).empty());
}

TEST_F(EnrollmentJob, RefusedConnectionIsADefiniteFailure) {
  auto conn = connection();
  // Nothing listens on this port, so the connection is refused before a request can leave. The
  // words match those for a dropped connection, but the code is 10 instead of 9, because the
  // service never saw the creation.
  conn.origin_override = "https://127.0.0.1:1";
  EXPECT_EQ(describe(enroll_voice_job(qwen_input(), conn)),
            "failure 10: The request to the voice service did not complete; check your connection");
}

TEST_F(EnrollmentJob, DoubaoDecidesOnTheSlotBeforeUploading) {
  using P = VoiceEnrollmentPeer;
  struct Case {
    P::Reply query;
    bool allow_retrain;
    std::optional<P::Reply> clone;  // when a clone request is expected
    std::string expected;
  };
  // The slot's query decides first. Status 4 fails even with retraining allowed, and status 1 is
  // returned as it is. Status 2 or 3 without permission fails with code 8. An upload follows only
  // for an untrained slot or an allowed retraining. The same 502 is then judged by its place:
  // definite when it answers the query, as nothing was uploaded, but unknown when it answers the
  // upload.
  const std::vector<Case> cases = {
      {P::doubao_status(4, "S_prepaid01"), true, std::nullopt, "failure 5: "},
      {P::doubao_status(1, "S_prepaid01"), true, std::nullopt, "doubao S_prepaid01 1"},
      {P::doubao_status(0, "", false, 0u), true, std::nullopt, "failure 7: "},
      {P::doubao_status(2, "S_prepaid01"), false, std::nullopt, "failure 8: "},
      {P::doubao_status(3, "S_prepaid01"), false, std::nullopt, "failure 8: "},
      {P::doubao_status(3, "S_prepaid01", true, std::nullopt),
       true,
       P::doubao_status(1, "S_prepaid01"),
       "doubao S_prepaid01 1"},
      {P::doubao_status(0, ""), false, P::doubao_status(2, "S_prepaid01"), "doubao S_prepaid01 2"},
      {P::doubao_status(0, ""),
       false,
       P::json(200, R"({"code":45000001})"),
       "failure 10: HTTP 200, code 45000001"},
      {P::doubao_status(0, ""),
       false,
       P::json(200, R"({"code":"20000000","status":2,"speaker_id":"S_prepaid01"})"),
       "failure 10: HTTP 200, code 20000000"},
      {P::doubao_status(0, ""), false, P::json(429, "{}"), "failure 10: HTTP 429"},
      {P::doubao_status(0, ""), false, P::json(502, "<html/>"), "failure 9 unknown: HTTP 502"},
      {P::json(502, "<html/>"), false, std::nullopt, "failure 10: HTTP 502"},
      // A hotel's Wi-Fi answering with its sign-in page: to the upload, whose voice is not taken
      // as made, or to the slot's query, after which nothing is uploaded.
      {P::doubao_status(0, ""),
       false,
       P::json(200, std::string(kPortalPage)),
       "failure 9 unknown: The voice service's reply could not be read"},
      {P::json(200, std::string(kPortalPage)),
       false,
       std::nullopt,
       "failure 10: The voice service's reply could not be read"},
  };
  // Uploads expected so far over all cases. The peer's record is cumulative too, so an upload in a
  // case that expects none makes the two differ.
  std::size_t clones = 0;
  for (const auto& c : cases) {
    peer_.script(P::kDoubaoQueryPath, {c.query});
    if (c.clone) {
      peer_.script(P::kDoubaoClonePath, {*c.clone});
      ++clones;
    }
    EXPECT_EQ(describe(enroll_voice_job(doubao_input(c.allow_retrain), connection())), c.expected);
    EXPECT_EQ(peer_.requests_for(P::kDoubaoClonePath).size(), clones) << c.expected;
  }
}

TEST_F(EnrollmentJob, DoubaoRequestsCarryTheKeyAndAFreshRequestId) {
  using P = VoiceEnrollmentPeer;
  peer_.script(P::kDoubaoQueryPath, {P::doubao_status(0, "")});
  peer_.script(P::kDoubaoClonePath, {P::doubao_status(1, std::string(kPostpaidName))});
  auto in = doubao_input();
  in.target = DoubaoCreationTarget{DoubaoPostpaidSlot{std::string(kPostpaidName)}};
  in.demo_text = "试听一下";
  in.reference_text = "参考";
  in.english = true;
  EXPECT_EQ(describe(enroll_voice_job(in, connection())), "doubao MyVoiceSlot01 1");
  const auto query = peer_.requests_for(P::kDoubaoQueryPath).at(0);
  const auto clone = peer_.requests_for(P::kDoubaoClonePath).at(0);
  EXPECT_EQ(query.header("x-api-key"), std::string(kKey));
  const auto q_id = query.header("x-api-request-id").value_or("");
  const auto c_id = clone.header("x-api-request-id").value_or("");
  // 36 is the length of a UUID written with its hyphens. The ids of query and upload have to
  // differ, so one made once per job and used twice would fail.
  EXPECT_EQ(q_id.size(), 36u);
  EXPECT_NE(q_id, c_id);
  // For a postpaid slot speaker_id holds the literal text "custom_speaker_id", and the slot's name
  // goes in the field of that name. The whole body is compared, so an extra field would fail as
  // well.
  EXPECT_EQ(body_of(query),
            json::Value::object(
                {{"speaker_id", "custom_speaker_id"}, {"custom_speaker_id", kPostpaidName}}));
  const auto body = body_of(clone);
  // The language goes to Doubao as a number, 1 for English, where the Qwen request carries the
  // text "en".
  EXPECT_EQ(at(body, "language"), json::Value(1));
  EXPECT_EQ(at(at(body, "audio"), "format"), json::Value("wav"));
  EXPECT_EQ(at(at(body, "extra_params"), "demo_text"), json::Value("试听一下"));
  EXPECT_EQ(at(body, "text"), json::Value("参考"));
}

TEST_F(EnrollmentJob, DoubaoDemoTextLength) {
  using P = VoiceEnrollmentPeer;
  auto short_demo = doubao_input();
  // Three characters, one below the minimum. No upload reply is queued for this run, since the job
  // has to fail before it gets that far.
  short_demo.demo_text = "abc";
  peer_.script(P::kDoubaoQueryPath, {P::doubao_status(0, "")});
  EXPECT_EQ(describe(enroll_voice_job(short_demo, connection())),
            "failure 10: Preview text is optional; use 4–300 characters when provided");
  auto long_demo = doubao_input();
  // Exactly the upper limit of 300, which is still allowed; this run therefore needs a reply for
  // the query and one for the upload.
  long_demo.demo_text = std::string(300, 'x');
  peer_.script(P::kDoubaoQueryPath, {P::doubao_status(0, "")});
  peer_.script(P::kDoubaoClonePath, {P::doubao_status(1, "S_prepaid01")});
  EXPECT_EQ(describe(enroll_voice_job(long_demo, connection())), "doubao S_prepaid01 1");
}

}  // namespace
}  // namespace velsor::voices::testing
