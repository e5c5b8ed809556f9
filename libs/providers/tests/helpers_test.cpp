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
  EXPECT_NE(EngineError::protocol("x"), EngineError::network("x"));
}

TEST(ConnectStages, OneLineEach) {
  log::LogCapture capture;
  const auto first = next_connection_number();
  EXPECT_EQ(next_connection_number(), first + 1);
  EXPECT_GE(first, 1u);
  {
    ConnectStage outside("dns_tcp", 0);
    outside.finish(true);
    outside.finish(false);  // never logged twice
  }
  { ConnectStage dropped("tls", 7); }
  log_connect_stage(3, "proxy_tcp", std::chrono::nanoseconds(999), "ok");
  log_connect_stage(3, "proxy_tcp", std::chrono::microseconds(1'234'567), "failed");
  const auto lines = capture.texts_starting_with("VELSOR_CONNECT");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(VELSOR_CONNECT connection=0 stage=dns_tcp elapsed_us=\d+ outcome=ok)")))
      << lines[0];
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
  constexpr auto kBound = std::chrono::seconds(30);
  tls_detail::ProfileSlot slot;
  std::mutex lock;
  std::condition_variable all_in;
  int building = 0;
  // No build finishes before every thread is building: each found the slot empty, and all
  // of them race to install.
  const auto build = [&] {
    std::unique_lock guard(lock);
    ++building;
    all_in.notify_all();
    all_in.wait_for(guard, kBound, [&] { return building == kThreads; });
    return tls_detail::default_profile();
  };
  std::vector<const tls_detail::Profile*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { seen[i] = &slot.install(build); });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(building, kThreads);
  const tls_detail::Profile* winner = slot.installed();
  ASSERT_NE(winner, nullptr);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], winner) << "thread " << i;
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
  install_default_crypto_provider();
  auto& slot = tls_detail::process_profile();
  const auto* installed = slot.installed();
  ASSERT_NE(installed, nullptr);
  const auto builds = slot.builds();
  install_default_crypto_provider();
  EXPECT_EQ(slot.builds(), builds);  // later calls build nothing
  EXPECT_EQ(slot.installed(), installed);
  EXPECT_EQ(slot.builds() - slot.dropped(), 1u);
}

// A thread that is never joined may still make a TLS connection while the process exits: the
// exit handlers must leave OpenSSL usable. The probe, an exit handler made before OpenSSL's own
// could be, runs after it would; in a process of its own, so that OpenSSL starts there afresh.
TEST(TlsProfile, OpenSslStaysUsableWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          try {
            std::_Exit(TlsClientConfig::system_roots() ? 0 : 3);
          } catch (...) {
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
  auto r = TlsClientConfig::from_pem_file("/dev/null");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no native root CA certificates found (errors: ")) << r.error();
  EXPECT_TRUE(TlsClientConfig::system_roots());
}

TEST(RuntimeHelpers, EventType) {
  EXPECT_EQ(provider_event_type(R"({"type":"session.update","session":{}})"), "session.update");
  EXPECT_FALSE(provider_event_type(R"({"type":7})"));
  EXPECT_FALSE(provider_event_type(""));
  EXPECT_FALSE(provider_event_type(R"([{"type":"x"}])"));
  EXPECT_FALSE(provider_event_type(R"({"kind":"x"})"));
  EXPECT_FALSE(provider_event_type(R"({"type":"x"} trailing)"));
}

TEST(RuntimeHelpers, VoiceEnrollmentErrorTexts) {
  VoiceEnrollmentError rejected;
  rejected.kind = VoiceEnrollmentError::Kind::Rejected;
  rejected.status = 400;
  rejected.code = "Bad\"Voice";
  EXPECT_EQ(
      rejected.to_string(),
      "voice enrollment rejected (HTTP 400, code=Some(\"Bad\\\"Voice\"), result_unknown=false)");
  rejected.code.reset();
  rejected.result_unknown = true;
  EXPECT_EQ(rejected.to_string(),
            "voice enrollment rejected (HTTP 400, code=None, result_unknown=true)");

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
  EXPECT_EQ(VoiceEnrollmentError::message("voice reference must be a WAV file").to_string(),
            "voice reference must be a WAV file");
}

}  // namespace
}  // namespace velsor::providers
