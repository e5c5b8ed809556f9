/*
 * Checks the helpers that provider sessions share: error texts, connection log lines, TLS set-up,
 * event-type parsing and the wording of enrollment failures. Most tests build a value and compare
 * its exact text, so a changed word or format fails here. Failures have two renderings, one for
 * the log and one for the person at the window, and both are fixed. The TLS tests are about state
 * and order instead: which of several racing profiles is kept, that the process installs one, and
 * that OpenSSL still works in exit handlers.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "velsor/core/log.hpp"
#include "velsor/providers/connect_stage.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/runtime_helpers.hpp"
#include "velsor/providers/tls.hpp"

namespace velsor::providers {
namespace {

TEST(EngineErrors, Display) {
  EXPECT_EQ(EngineError::sample_rate_mismatch(48000, 16000).to_string(),
            "sample rate 48000 != 16000");
  EXPECT_EQ(EngineError::missing_key(provider_wire::ProviderKind::QwenLiveTranslate).to_string(),
            "missing api key for QwenLiveTranslate");
  EXPECT_EQ(EngineError::missing_key(provider_wire::ProviderKind::OpenAiTranslate).to_string(),
            "missing api key for OpenAiTranslate");
  EXPECT_EQ(EngineError::protocol("x").to_string(), "x");
  EXPECT_EQ(EngineError::network("provider reconnect timed out").to_string(),
            "provider reconnect timed out");
  EXPECT_EQ(EngineError::resample("r").to_string(), "r");
  // Both errors read "x", so equality has to take the kind into account and not the text alone.
  EXPECT_NE(EngineError::protocol("x"), EngineError::network("x"));
}

TEST(ConnectStages, OneLineEach) {
  log::LogCapture capture;
  // The counter is shared by the process, and other tests may already have drawn from it, so the
  // test compares two consecutive draws instead of expecting a fixed number. The lower bound of 1
  // keeps 0 free for a stage that belongs to no numbered connection, as below.
  const auto first = next_connection_number();
  EXPECT_EQ(next_connection_number(), first + 1);
  EXPECT_GE(first, 1u);
  {
    ConnectStage outside("dns_tcp", 0);
    outside.finish(true);
    outside.finish(false);  // never logged twice
  }
  { ConnectStage dropped("tls", 7); }
  // Durations are cut down to whole microseconds, not rounded: 999 ns is logged as 0. The next
  // call passes exactly 1234567 µs and must keep all its digits.
  log_connect_stage(3, "proxy_tcp", std::chrono::nanoseconds(999), "ok");
  log_connect_stage(3, "proxy_tcp", std::chrono::microseconds(1'234'567), "failed");
  const auto lines = capture.texts_starting_with("VELSOR_CONNECT");
  // Four lines are due: one from each of the two stage objects and one from each direct call. A
  // second line from the repeated finish would make it five.
  ASSERT_EQ(lines.size(), 4u);
  // The elapsed time is measured, so a pattern stands in for the number. regex_match has to cover
  // the whole line, so extra text at either end would fail too.
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(VELSOR_CONNECT connection=0 stage=dns_tcp elapsed_us=\d+ outcome=ok)")))
      << lines[0];
  // This stage went out of scope without finish being called. Its destructor writes the line and
  // marks it incomplete, so an abandoned attempt still leaves a trace.
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(R"(VELSOR_CONNECT connection=7 stage=tls elapsed_us=\d+ outcome=incomplete)")))
      << lines[1];
  EXPECT_EQ(lines[2], "VELSOR_CONNECT connection=3 stage=proxy_tcp elapsed_us=0 outcome=ok");
  EXPECT_EQ(lines[3],
            "VELSOR_CONNECT connection=3 stage=proxy_tcp elapsed_us=1234567 outcome=failed");
}

TEST(TlsProfile, RacingInstallsKeepTheFirstProfile) {
  constexpr int kThreads = 8;
  // Limits each wait so that a thread which never gets to build makes the test fail at the count
  // below instead of hanging it.
  constexpr auto kBound = std::chrono::seconds(30);
  // A slot of the test's own starts empty, whatever has been installed for the process, so the
  // exact counts below hold.
  tls_detail::ProfileSlot slot;
  std::mutex lock;
  std::condition_variable all_in;
  int building = 0;
  // No build finishes before every thread is building: each found the slot empty, and all
  // of them race to install.
  const auto build = [&] {
    // Waiting releases the lock, which lets the other threads enter and raise the count. The
    // eighth finds the condition already true and its notification wakes the rest. The predicate
    // also covers a thread that is woken early.
    std::unique_lock guard(lock);
    ++building;
    all_in.notify_all();
    all_in.wait_for(guard, kBound, [&] { return building == kThreads; });
    return tls_detail::default_profile();
  };
  // Sized before the threads start, so the elements never move. Each thread writes its own
  // element, and the joins come before the reads, so no lock is needed.
  std::vector<const tls_detail::Profile*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The slot returns a reference, and its address shows which profile the thread was given.
    threads.emplace_back([&, i] { seen[i] = &slot.install(build); });
  }
  for (auto& t : threads) t.join();
  // The count must be 8 for the race to have taken place. Reading it without the lock is fine
  // after the joins.
  ASSERT_EQ(building, kThreads);
  const tls_detail::Profile* winner = slot.installed();
  ASSERT_NE(winner, nullptr);
  // The threads that lost the race must get the winner's profile, not the one they built
  // themselves.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], winner) << "thread " << i;
  // All 8 threads built a profile, 1 was installed, and the other 7 are counted as dropped.
  EXPECT_EQ(slot.builds(), static_cast<std::uint64_t>(kThreads));
  EXPECT_EQ(slot.dropped(), static_cast<std::uint64_t>(kThreads - 1));

  // Once installed, an install builds nothing and hands out the same profile.
  int later_builds = 0;
  const auto& again = slot.install([&] {
    ++later_builds;
    return tls_detail::default_profile();
  });
  EXPECT_EQ(&again, winner);
  EXPECT_EQ(later_builds, 0);
}

TEST(TlsProfile, TheProcessProfileIsInstalledOnce) {
  // An earlier test in the same process may have installed the profile already, so the checks
  // below compare counts before and after instead of expecting fixed values.
  install_default_crypto_provider();
  auto& slot = tls_detail::process_profile();
  const auto* installed = slot.installed();
  ASSERT_NE(installed, nullptr);
  const auto builds = slot.builds();
  install_default_crypto_provider();
  EXPECT_EQ(slot.builds(), builds);  // later calls build nothing
  EXPECT_EQ(slot.installed(), installed);
  // Builds minus dropped is the number of profiles kept. It has to be 1 even if several threads
  // raced to the first install.
  EXPECT_EQ(slot.builds() - slot.dropped(), 1u);
}

// A thread that is never joined may still make a TLS connection while the process exits: the
// exit handlers must leave OpenSSL usable. The probe, an exit handler made before OpenSSL's own
// could be, runs after it would; in a process of its own, so that OpenSSL starts there afresh.
TEST(TlsProfile, OpenSslStaysUsableWhileTheProcessExits) {
  // In this style the child starts the test program anew instead of continuing from a fork of the
  // current process, so nothing that OpenSSL did in earlier tests carries over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The status tells what happened: 0 means that the roots loaded during exit, 3 that loading
  // returned an error, 4 that it threw, 2 that it failed before the exit began, and 1 that the
  // probe did not end the process.
  EXPECT_EXIT(
      {
        std::atexit([] {
          try {
            // Exit handlers run in reverse order of registration, so this one, registered first,
            // follows those added later. _Exit ends the process at once with the given status,
            // without returning to the exit already in progress.
            std::_Exit(TlsClientConfig::system_roots() ? 0 : 3);
          } catch (...) {
            // An exception that left an exit handler would terminate the process. Catching it
            // gives this failure a status of its own.
            std::_Exit(4);
          }
        });
        install_default_crypto_provider();
        if (!TlsClientConfig::system_roots()) std::_Exit(2);
        std::exit(1);  // the probe decides the status
      },
      ::testing::ExitedWithCode(0),
      "");
}

TEST(TlsProfile, EmptyRootBundleIsRefused) {
  // Reading /dev/null gives an empty file, so the file opens but yields no certificates.
  auto r = TlsClientConfig::from_pem_file("/dev/null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TlsConfigFailure::Kind::no_root_certificates);
  EXPECT_EQ(r.error().path, "/dev/null");
  // Just the start is compared, because the list of errors that follows comes from OpenSSL.
  EXPECT_TRUE(r.error().text().starts_with("no native root CA certificates found (errors: "))
      << r.error().text();
  // The refusal leaves nothing behind that blocks a later load. This line needs a machine with
  // system roots installed.
  EXPECT_TRUE(TlsClientConfig::system_roots());
}

// A person reads why no secure connection can be made, in the window's language, OpenSSL's words
// left to the log, and the bundle named where it had no roots.
TEST(TlsProfile, EachFailureIsToldByANoticeOfItsOwn) {
  using Kind = TlsConfigFailure::Kind;
  struct Case {
    TlsConfigFailure failure;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {{Kind::profile_refused, {}, "no cipher match"},
       "无法配置安全连接：本机的 OpenSSL 不接受 Velsor 需要的加密设置，请更新系统或 Velsor",
       "Secure connections cannot be set up: this system's OpenSSL refuses the encryption "
       "settings Velsor needs; update the system or Velsor"},
      {{Kind::no_root_certificates, "/etc/ssl/roots.pem", "PEM routines::no start line"},
       "无法从 /etc/ssl/roots.pem 读取根证书，无法建立安全连接",
       "No root certificates could be read from /etc/ssl/roots.pem; secure connections cannot be "
       "made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.text());
    // The notice uses the kind and, for missing roots, the path. The OpenSSL detail in the third
    // field must not show up in either language.
    const texts::Notice notice = tls_failure_notice(c.failure);
    EXPECT_EQ(texts::render(notice, false), c.chinese);
    EXPECT_EQ(texts::render(notice, true), c.english);
  }
  // The log keeps the sentences it always wrote.
  EXPECT_EQ(cases[0].failure.text(), "cannot configure the TLS profile: no cipher match");
  // The log text does the reverse of the notice: it carries the OpenSSL detail in brackets and
  // leaves out the path.
  EXPECT_EQ(cases[1].failure.text(),
            "no native root CA certificates found (errors: [PEM routines::no start line])");
}

TEST(RuntimeHelpers, EventType) {
  // The type is read from the top level of the object. The refusals below give no value instead of
  // an error: a type that is not a string, empty input, an array around the object, and an object
  // without the field.
  EXPECT_EQ(provider_event_type(R"({"type":"session.update","session":{}})"), "session.update");
  EXPECT_FALSE(provider_event_type(R"({"type":7})"));
  EXPECT_FALSE(provider_event_type(""));
  EXPECT_FALSE(provider_event_type(R"([{"type":"x"}])"));
  EXPECT_FALSE(provider_event_type(R"({"kind":"x"})"));
  // The whole text must be JSON. A valid object followed by other words is refused, although its
  // type could have been read.
  EXPECT_FALSE(provider_event_type(R"({"type":"x"} trailing)"));
}

TEST(RuntimeHelpers, VoiceEnrollmentErrorTexts) {
  VoiceEnrollmentError rejected;
  rejected.kind = VoiceEnrollmentError::Kind::Rejected;
  rejected.status = 400;
  rejected.code = "Bad\"Voice";
  // The code is quoted inside Some(...), and a quote within it is escaped with a backslash, so the
  // end of the value stays clear in the log.
  EXPECT_EQ(
      rejected.to_string(),
      "voice enrollment rejected (HTTP 400, code=Some(\"Bad\\\"Voice\"), result_unknown=false)");
  // Without a code the text says None, unquoted, which cannot be confused with a service code
  // spelled "None".
  rejected.code.reset();
  rejected.result_unknown = true;
  EXPECT_EQ(rejected.to_string(),
            "voice enrollment rejected (HTTP 400, code=None, result_unknown=true)");

  // Fields left unset show their defaults: result_unknown was not assigned here and reads false.
  VoiceEnrollmentError request;
  request.kind = VoiceEnrollmentError::Kind::Request;
  request.timeout = true;
  EXPECT_EQ(request.to_string(),
            "voice enrollment request failed (timeout=true, result_unknown=false)");
  VoiceEnrollmentError invalid;
  invalid.kind = VoiceEnrollmentError::Kind::InvalidResponse;
  EXPECT_EQ(invalid.to_string(), "invalid voice enrollment response (result_unknown=false)");
  VoiceEnrollmentError missing;
  missing.kind = VoiceEnrollmentError::Kind::MissingApiKey;
  EXPECT_EQ(missing.to_string(), "voice enrollment api key is missing");
  EXPECT_EQ(
      VoiceEnrollmentError::refused(VoiceEnrollmentError::Problem::reference_not_wav).to_string(),
      "voice reference must be a WAV file");
}

// What a person reads of an enrollment failure comes from its kind and the service's values, in
// either language; the log's English words never reach a Chinese window.
TEST(RuntimeHelpers, AVoiceEnrollmentFailureReadsInTheWindowsLanguage) {
  using E = VoiceEnrollmentError;
  E rejected;
  rejected.kind = E::Kind::Rejected;
  rejected.status = 403;
  // Copied after the status was set, so the two errors differ in the code alone.
  E coded = rejected;
  coded.code = "AccessDenied.Voice";
  E timed_out;
  timed_out.kind = E::Kind::Request;
  timed_out.timeout = true;
  // The flag appears in the log text but has no effect on the sentence a person reads.
  timed_out.result_unknown = true;
  // The same kind as timed_out with the timeout flag left false, and that flag decides between the
  // two sentences.
  E unreachable;
  unreachable.kind = E::Kind::Request;
  E missing;
  missing.kind = E::Kind::MissingApiKey;
  E invalid;
  invalid.kind = E::Kind::InvalidResponse;
  struct Case {
    E error;
    const char* chinese;
    const char* english;
  };
  // A rejection shows its HTTP status and adds the code when there is one. The refused cases pair
  // each Problem with its own sentence, so a reworded notice has to be changed here in both
  // languages.
  const Case cases[] = {
      {rejected, "HTTP 403", "HTTP 403"},
      {coded, "HTTP 403，代码 AccessDenied.Voice", "HTTP 403, code AccessDenied.Voice"},
      {timed_out, "音色服务请求超时", "The voice service did not answer in time"},
      {unreachable,
       "音色服务请求未完成，请检查网络连接",
       "The request to the voice service did not complete; check your connection"},
      {missing, "缺少 API key", "The API key is missing"},
      {invalid, "音色服务的回复无法读取", "The voice service's reply could not be read"},
      {E::client_unavailable(),
       "无法初始化音色服务客户端",
       "Could not set up the voice service client"},
      {E::refused(E::Problem::invalid_api_key),
       "API key 含有控制字符，请重新填写",
       "The API key contains a control character; enter it again"},
      {E::refused(E::Problem::invalid_workspace),
       "千问业务空间 ID 无效",
       "The Qwen workspace ID is invalid"},
      {E::refused(E::Problem::invalid_voice_id),
       "千问克隆音色 ID 无效",
       "The Qwen cloned voice ID is invalid"},
      {E::refused(E::Problem::voice_model_mismatch),
       "千问克隆音色不是为实时翻译模型创建的",
       "The Qwen cloned voice was not made for the live translation model"},
      {E::refused(E::Problem::voice_scope_mismatch),
       "千问克隆音色的地域或业务空间与当前配置不一致",
       "The Qwen cloned voice's region or workspace does not match the current configuration"},
      {E::refused(E::Problem::reference_not_wav),
       "参考音频必须是 WAV 文件",
       "The reference audio must be a WAV file"},
      {E::refused(E::Problem::reference_too_large),
       "参考音频超过上传大小限制",
       "The reference audio exceeds the upload size limit"},
      {E::refused(E::Problem::invalid_qwen_name),
       "千问名称前缀须为 1–16 位英文字母、数字或下划线",
       "The Qwen name prefix must contain 1–16 ASCII letters, digits or underscores"},
      {E::refused(E::Problem::invalid_language),
       "参考音频的语言必须是中文或英文",
       "The reference audio's language must be Chinese or English"},
      {E::refused(E::Problem::invalid_demo_text),
       "试听文本可选，填写时须为 4–300 字符",
       "Preview text is optional; use 4–300 characters when provided"},
      {E::refused(E::Problem::reference_text_too_long),
       "参考文本可选，填写时最多 2000 字符",
       "Reference text is optional; use at most 2000 characters"},
      {E::refused(E::Problem::invalid_url),
       "音色服务地址无效",
       "The voice service address is invalid"},
      {E::refused(E::Problem::no_random_source),
       "无法生成请求 ID：系统随机数不可用",
       "Could not make a request ID: the system's random source failed"},
      {E::refused(E::Problem::invalid_doubao_slot),
       "请填写有效的豆包音色槽位 ID 或后付费自定义名称",
       "Enter a valid Doubao slot ID or postpaid custom name"},
      {E::refused(E::Problem::doubao_not_ready),
       "豆包克隆音色尚未就绪，不能用于翻译",
       "The Doubao cloned voice is not ready for translation"},
      {E::refused(E::Problem::doubao_speaker_invalid),
       "豆包克隆音色的说话人 ID 无效",
       "The Doubao cloned voice's speaker ID is invalid"},
      {E::refused(E::Problem::doubao_slot_mismatch),
       "豆包克隆音色与其槽位不一致",
       "The Doubao cloned voice does not match its slot"},
      {E::refused(E::Problem::doubao_model_unavailable),
       "豆包音色没有可用的翻译模型",
       "The Doubao voice has no translation model"},
  };
  for (const Case& c : cases) {
    // One notice is rendered twice, which shows that the language is chosen at rendering and not
    // when the error is made.
    const texts::Notice shown = c.error.notice();
    EXPECT_EQ(texts::render(shown, false), c.chinese) << c.error.to_string();
    EXPECT_EQ(texts::render(shown, true), c.english) << c.error.to_string();
    // The log's words are not what a person reads.
    EXPECT_NE(texts::render(shown, false), c.error.to_string());
  }
}

}  // namespace
}  // namespace velsor::providers
