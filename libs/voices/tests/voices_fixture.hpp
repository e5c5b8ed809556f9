#pragma once
// Shared pieces of the voice tests: a small valid WAV, records of both providers, a settings
// saver that can be made to fail, and the enrollment peer with a client pointed at it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velsor/account/http_client.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/peers/voice_enrollment_peer.hpp"
#include "velsor/voices/creation.hpp"
#include "velsor/voices/creation_timing.hpp"
#include "velsor/voices/enrollment.hpp"
#include "velsor/voices/voice_records.hpp"

namespace velsor::voices::testing {

using peers::VoiceEnrollmentPeer;

inline constexpr std::string_view kQwenModel = "qwen3.8-livetranslate-flash-realtime";
inline constexpr std::string_view kKey = "sk-SECRET-key";
inline constexpr std::string_view kPostpaidName = "MyVoiceSlot01";

// A RIFF/WAVE file of `size` bytes (at least the 44-byte header).
inline std::vector<std::uint8_t> wav_of(std::size_t size = 64) {
  std::vector<std::uint8_t> bytes(size, 0);
  const std::string riff = "RIFF", wave = "WAVE";
  std::copy(riff.begin(), riff.end(), bytes.begin());
  std::copy(wave.begin(), wave.end(), bytes.begin() + 8);
  return bytes;
}

inline std::shared_ptr<const std::vector<std::uint8_t>> shared_wav(std::size_t size = 64) {
  return std::make_shared<const std::vector<std::uint8_t>>(wav_of(size));
}

inline QwenVoiceScope beijing(std::string workspace = "") {
  return {QwenRegion::beijing, std::move(workspace)};
}

inline QwenClonedVoice qwen_voice(std::string id, QwenVoiceScope scope = beijing()) {
  return {std::move(id), std::string(kQwenModel), std::move(scope), "2026-12-18 10:00:00"};
}

inline CreationTarget qwen_target(std::string name = "VelsorVoice01",
                                  QwenVoiceScope scope = beijing()) {
  return QwenCreationTarget{std::move(scope), std::move(name)};
}

inline CreationTarget doubao_target(std::string slot = "S_prepaid01") {
  return DoubaoCreationTarget{DoubaoPrepaidSlot{std::move(slot)}};
}

inline OutcomeDoubao doubao_outcome(std::string speaker, DoubaoVoiceState state,
                                    std::optional<std::uint32_t> model = std::nullopt) {
  return OutcomeDoubao{{std::move(speaker), state, model, std::nullopt, std::nullopt}};
}

inline DoubaoSpeakerStatus doubao_answer(std::string slot, DoubaoVoiceState state,
                                         std::optional<std::uint32_t> model = 5u) {
  DoubaoSpeakerStatus s;
  s.slot = DoubaoPrepaidSlot{slot};
  s.metadata.speaker_id = slot;
  s.metadata.state = state;
  s.metadata.model_type = model;
  return s;
}

// A saver that records what it wrote and fails while `fail` is set.
struct FakeSave {
  bool fail = false;
  int saves = 0;
  VoiceData last;
  SettingsSave fn() {
    return [this](const VoiceData& s) -> Result<void> {
      if (fail) return std::unexpected(std::string("disk full"));
      ++saves;
      last = s;
      return {};
    };
  }
};

// The peer and a client that trusts it; every call goes to the peer through the one override.
// The look-up after a lost answer reads `clock_`, which moves only by hand and by its pauses.
class PeerTest : public ::testing::Test {
 protected:
  EnrollmentConnection connection(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    account::HttpClientOptions options;
    options.timeout = timeout;
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = peer_.ca_file();
    auto client = account::http_client_for_tests(std::move(options), std::move(seams));
    EXPECT_TRUE(client.has_value());
    auto timing = std::make_shared<CreationTiming>();
    timing->clock = clock_;
    timing->pause = [clock = clock_](std::chrono::milliseconds delay) -> async::Task<void> {
      clock->advance(delay);
      co_await async::yield();
    };
    return EnrollmentConnection{peer_.origin(), std::move(*client), std::move(timing)};
  }

  CreationJobInput qwen_input(std::string name = "VelsorVoice01") {
    CreationJobInput in;
    in.api_key = std::string(kKey);
    in.target = qwen_target(std::move(name));
    in.reference_audio = shared_wav();
    return in;
  }
  CreationJobInput doubao_input(bool allow_retrain = false) {
    CreationJobInput in;
    in.api_key = std::string(kKey);
    in.target = doubao_target();
    in.reference_audio = shared_wav();
    in.allow_retrain = allow_retrain;
    return in;
  }

  VoiceEnrollmentPeer peer_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

}  // namespace velsor::voices::testing
