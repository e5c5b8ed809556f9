// One translation session end to end on a private PulseAudio daemon: a tone played into the
// stand-in microphone is captured, goes through the input stage, the drive loop and a provider
// session over wss to its local peer; the peer's scripted captions and translated speech come
// back through the playback worker into the stand-in virtual microphone, whose monitor the test
// records. The provider is the test's parameter.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "drive_harness.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/core/text.hpp"
#include "velsor/peers/doubao_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/providers/doubao_session.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::engine {
namespace {

using peers::PeerAction;
using velsor::testing::PulseServer;

constexpr double kMicToneHz = 440.0;
constexpr double kReplyToneHz = 600.0;
constexpr double kReplyAmplitude = 0.5;
// Audio packets the peer waits for before it answers: two seconds of speech.
constexpr int kPacketsBeforeReply = 20;
constexpr std::size_t kRoomToneSeconds = 20;
// Loud packets whose pitch is measured at the peer (their median counts: the first may hold the
// tone's onset).
constexpr std::size_t kLoudPacketsAtThePeer = 3;
// Far inside the octave either way that a wrong speed would move the tone by.
constexpr double kPitchTolerance = 0.1;

const peers::TestPki& pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1", "::ffff:127.0.0.1"});
  return *made;
}

// Little-endian 16-bit PCM of a tone.
std::vector<std::uint8_t> tone_pcm(double hz, double amplitude, std::uint32_t rate,
                                   std::size_t samples, std::size_t offset) {
  std::vector<std::uint8_t> out(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = double(offset + i) / rate;
    const auto v =
        static_cast<std::int16_t>(32767.0 * amplitude * std::sin(2 * std::numbers::pi * hz * t));
    out[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  return out;
}

double pcm_rms(const std::vector<std::uint8_t>& pcm) {
  double sum = 0;
  const std::size_t n = pcm.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i]) |
                                             static_cast<std::uint16_t>(pcm[2 * i + 1] << 8));
    sum += double(v) / 32768.0 * double(v) / 32768.0;
  }
  return n == 0 ? 0.0 : std::sqrt(sum / double(n));
}

// The pitch of 16-bit PCM at `rate`, from its zero crossings (two per period).
double pcm_pitch_hz(const std::vector<std::uint8_t>& pcm, std::uint32_t rate) {
  const std::size_t n = pcm.size() / 2;
  if (n < 2) return 0.0;
  auto sample = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i]) |
                                     static_cast<std::uint16_t>(pcm[2 * i + 1] << 8));
  };
  int crossings = 0;
  for (std::size_t i = 1; i < n; ++i) crossings += (sample(i - 1) < 0) != (sample(i) < 0);
  return crossings / 2.0 * rate / double(n);
}

// One provider kind under test: its provider object pointed at the peer, the peer's script and
// how the PCM of one of the client's audio messages is read back.
struct ProviderUnderTest {
  const char* name;
  provider_wire::ProviderKind kind;
  std::function<std::vector<PeerAction>()> script;
  std::function<std::unique_ptr<providers::TranslationProvider>(std::uint16_t port)> make;
  std::function<std::optional<std::vector<std::uint8_t>>(const std::string& message)> audio_of;
  // The captions the script makes the provider report, in order.
  std::vector<CaptionEntry> captions;
};

// Three seconds of translated speech in 200 ms pieces, at the provider's output rate.
std::vector<std::vector<std::uint8_t>> reply_speech(std::uint32_t rate) {
  std::vector<std::vector<std::uint8_t>> out;
  const std::size_t per_piece = rate / 5;
  for (std::size_t d = 0; d < 15; ++d) {
    out.push_back(tone_pcm(kReplyToneHz, kReplyAmplitude, rate, per_piece, d * per_piece));
  }
  return out;
}

providers::SessionEnvironment test_environment() {
  providers::SessionEnvironment env;
  env.context.root_bundle = pki().ca_cert;
  return env;
}

std::optional<std::vector<std::uint8_t>> json_audio_field(const std::string& message,
                                                          std::string_view key) {
  const auto marker = fmt::format(R"("{}":")", key);
  const auto at = message.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + marker.size();
  const auto to = message.find('"', from);
  if (to == std::string::npos) return std::nullopt;
  auto decoded = text::base64_decode(std::string_view(message).substr(from, to - from));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

ProviderUnderTest qwen() {
  ProviderUnderTest p;
  p.name = "qwen";
  p.kind = provider_wire::ProviderKind::QwenLiveTranslate;
  p.script = [] {
    std::vector<PeerAction> s{
        PeerAction::text(R"({"type":"session.created"})"),
        PeerAction::expect(),
        PeerAction::text(
            R"({"type":"session.updated","session":{"audio":{"input":{"turn_detection":{"type":"server_vad","silence_duration_ms":500}},"output":{"voice":"Tina"}}}})"),
    };
    for (int i = 0; i < kPacketsBeforeReply; ++i) s.push_back(PeerAction::expect());
    s.push_back(PeerAction::text(
        R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"你好"})"));
    s.push_back(PeerAction::text(R"({"type":"response.audio_transcript.delta","delta":"Hello"})"));
    for (const auto& pcm : reply_speech(24000)) {
      s.push_back(PeerAction::text(fmt::format(R"({{"type":"response.audio.delta","delta":"{}"}})",
                                               text::base64_encode(pcm))));
    }
    s.push_back(PeerAction::text(
        R"({"type":"response.done","response":{"id":"resp_1","usage":{"total_tokens":30,"input_tokens":20,"output_tokens":10}}})"));
    return s;
  };
  p.make = [](std::uint16_t port) -> std::unique_ptr<providers::TranslationProvider> {
    auto provider = std::make_unique<providers::QwenProvider>(
        std::string("sk-end-to-end"),
        std::nullopt,
        std::nullopt,
        std::nullopt,
        fmt::format(
            "wss://127.0.0.1:{}/api-ws/v1/realtime?model=qwen3.8-livetranslate-flash-realtime",
            port));
    provider->set_environment(test_environment());
    return provider;
  };
  p.audio_of = [](const std::string& message) { return json_audio_field(message, "audio"); };
  p.captions = {{Direction::Speak, "你好", false, provider_wire::CaptionKind::completed},
                {Direction::Speak, "Hello", true, provider_wire::CaptionKind::fragment}};
  return p;
}

ProviderUnderTest doubao() {
  namespace dp = peers::doubao;
  ProviderUnderTest p;
  p.name = "doubao";
  p.kind = provider_wire::ProviderKind::DoubaoAst;
  p.script = [] {
    std::vector<PeerAction> s{PeerAction::expect(), dp::send_event(dp::kSessionStarted)};
    for (int i = 0; i < kPacketsBeforeReply; ++i) s.push_back(PeerAction::expect());
    s.push_back(PeerAction::binary(dp::subtitle(652, "你好")));
    s.push_back(PeerAction::binary(dp::subtitle(655, "Hello")));
    for (const auto& pcm : reply_speech(16000)) {
      const std::string bytes(pcm.begin(), pcm.end());
      s.push_back(PeerAction::binary(dp::tts_audio(bytes)));
    }
    s.push_back(PeerAction::binary(dp::usage({{"total_tokens", 30.0F}})));
    return s;
  };
  p.make = [](std::uint16_t port) -> std::unique_ptr<providers::TranslationProvider> {
    auto provider = std::make_unique<providers::DoubaoProvider>(
        std::string("doubao-end-to-end"),
        fmt::format("wss://127.0.0.1:{}/api/v4/ast/v2/translate", port));
    provider->set_environment(test_environment());
    return provider;
  };
  p.audio_of = [](const std::string& message) -> std::optional<std::vector<std::uint8_t>> {
    auto pcm = dp::task_audio(message);
    if (!pcm) return std::nullopt;
    return std::vector<std::uint8_t>(pcm->begin(), pcm->end());
  };
  p.captions = {{Direction::Speak, "你好", false, provider_wire::CaptionKind::completed},
                {Direction::Speak, "Hello", true, provider_wire::CaptionKind::completed}};
  return p;
}

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// Zero crossings of the first channel of one stereo chunk.
int crossings(const std::vector<float>& s) {
  int n = 0;
  for (std::size_t i = 2; i < s.size(); i += 2) n += (s[i - 2] < 0) != (s[i] < 0);
  return n;
}

class EndToEnd : public ::testing::TestWithParam<ProviderUnderTest> {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // The room the microphone hears, the microphone, and the virtual microphone's sink.
    ASSERT_TRUE(server->add_null_sink("velsor_room", "Velsor_Room"));
    ASSERT_TRUE(server->add_remap_source("velsor_mic", "velsor_room.monitor", "Velsor_Mic", 1));
    ASSERT_TRUE(server->add_null_sink("velsor_virtual_mic", "VelsorVirtualMic"));
    auto made = audio::AudioController::spawn();
    ASSERT_TRUE(made) << made.error();
    controller.emplace(std::move(*made));
    auto rt = async::Runtime::start("velsor-test-engine", 2);
    ASSERT_TRUE(rt) << rt.error();
    runtime.emplace(std::move(*rt));
  }
  void TearDown() override {
    runtime.reset();
    controller.reset();
  }

  std::unique_ptr<PulseServer> server;
  std::optional<audio::AudioController> controller;
  std::optional<async::Runtime> runtime;
};

TEST_P(EndToEnd, AToneInTheMicrophoneReachesThePeerAndItsReplyReachesTheVirtualMicrophone) {
  const auto& p = GetParam();
  peers::WsPeerOptions options;
  options.tls = std::make_pair(pki().server_cert, pki().server_key);
  options.script = p.script();
  peers::WsPeer peer(std::move(options));

  // Someone speaks in the room: a steady tone.
  auto room = audio::Playback::create(5'760'000, 0, 0);
  auto speaker = controller->open_output(audio::DeviceSelector::by_id("velsor_room"), room);
  ASSERT_TRUE(speaker) << speaker.error();
  {
    // In the ring's own format: mono samples at its output's rate (the output spreads them over
    // its channels).
    const auto format = room->format();
    ASSERT_TRUE(format.has_value());
    std::vector<float> tone(std::size_t{format->rate} * kRoomToneSeconds);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * kMicToneHz * double(i) / format->rate));
    }
    room->push(tone, room->generation());
  }

  // The virtual microphone's monitor, recorded.
  auto [heard_tx, heard_rx] = chan::bounded<audio::CaptureChunk>(4096);
  auto recorder = controller->open_input(audio::DeviceSelector::by_id("velsor_virtual_mic.monitor"),
                                         audio::mic_chunk_sender(std::move(heard_tx)));
  ASSERT_TRUE(recorder) << recorder.error();

  // The translated speech's way out: the playback feed into the virtual microphone.
  auto out_ring = audio::Playback::create(5'760'000, 0, 0);
  auto output =
      controller->open_output(audio::DeviceSelector::by_id("velsor_virtual_mic"), out_ring);
  ASSERT_TRUE(output) << output.error();
  auto gate = std::make_shared<std::atomic<std::uint64_t>>(1);
  auto playback = audio::spawn_playback_feed(runtime->executor(), out_ring, gate, 1, std::nullopt);

  // The microphone's capture, through the capture door.
  auto [door, capture_rx] = CaptureSender::create(64);
  auto mic = controller->open_input(
      audio::DeviceSelector::by_id("velsor_mic"), [door = door](audio::CaptureChunk chunk) {
        CaptureChunk c;
        c.samples = std::move(chunk.samples);
        c.channels = chunk.channels;
        c.source = Direction::Speak;
        c.sample_rate = chunk.rate;
        (void)door->try_send(std::move(c), chunk.captured_at, std::nullopt);
      });
  ASSERT_TRUE(mic) << mic.error();

  auto [caption_tx, caption_rx] = async::chan::bounded<CaptionEntry>(16);
  auto [bill_tx, bill_rx] = async::chan::unbounded<provider_wire::UsageBill>();
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  auto [events_tx, events_rx] = async::chan::bounded<providers::ProviderEvent>(1);
  DriveInputs inputs{SessionState(Direction::Speak, p.kind, true),
                     providers::SessionRequest{"en", "zh", false},
                     std::move(capture_rx),
                     std::move(events_rx),
                     stop_rx,
                     p.make(peer.port()),
                     std::move(playback),
                     std::move(caption_tx),
                     {}};
  auto session =
      runtime->spawn(run_session(std::move(inputs), BillIdentity{"e2e", std::move(bill_tx)}));

  // Whatever is found below, the session is stopped and joined before the test ends, so that
  // nothing of it outlives the peer, the devices or the runtime.
  // The microphone's tone reached the provider's peer.
  EXPECT_TRUE(peer.wait_for_messages(1 + kPacketsBeforeReply, std::chrono::seconds(60)))
      << server->log();
  // A provider that paces its packets sends silence until the tone arrives, so look until then.
  // The tone must arrive at its own pitch: a path that plays or captures it at another speed
  // moves it by an octave.
  std::vector<double> heard_hz;
  const auto peer_rate = providers::session_input_format(p.kind).input_sample_rate;
  const auto tone_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (heard_hz.size() < kLoudPacketsAtThePeer &&
         std::chrono::steady_clock::now() < tone_deadline) {
    heard_hz.clear();
    for (const auto& message : peer.messages()) {
      auto pcm = p.audio_of(message);
      if (pcm && pcm_rms(*pcm) > 0.2) heard_hz.push_back(pcm_pitch_hz(*pcm, peer_rate));
    }
    if (heard_hz.size() < kLoudPacketsAtThePeer) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_GE(heard_hz.size(), kLoudPacketsAtThePeer)
      << "the microphone's tone did not reach the peer";
  const auto middle = heard_hz.begin() + std::ptrdiff_t(heard_hz.size() / 2);
  std::nth_element(heard_hz.begin(), middle, heard_hz.end());
  EXPECT_NEAR(*middle, kMicToneHz, kMicToneHz * kPitchTolerance)
      << "the microphone's tone reached the peer at another pitch";

  // The reply reached the virtual microphone: 600 Hz is 24 zero crossings per 20 ms.
  std::vector<double> levels;
  std::vector<int> pitches;
  bool started = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (levels.size() < 25 && std::chrono::steady_clock::now() < deadline) {
    auto chunk = heard_rx.recv_timeout(std::chrono::seconds(1));
    if (!chunk || rms(chunk->samples) < 0.2) continue;
    if (!started) {  // the first may start mid-chunk
      started = true;
      continue;
    }
    levels.push_back(rms(chunk->samples));
    pitches.push_back(crossings(chunk->samples));
  }
  EXPECT_EQ(levels.size(), 25u) << "the translated speech was not heard\n" << server->log();
  if (levels.size() == 25u) {
    std::nth_element(levels.begin(), levels.begin() + 12, levels.end());
    std::nth_element(pitches.begin(), pitches.begin() + 12, pitches.end());
    EXPECT_NEAR(levels[12], kReplyAmplitude / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(pitches[12], 24, 2);
  }

  // The captions reached the caption target, in order.
  std::vector<CaptionEntry> captions;
  const auto caption_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (captions.size() < p.captions.size() &&
         std::chrono::steady_clock::now() < caption_deadline) {
    if (auto c = caption_rx.try_recv()) {
      captions.push_back(std::move(*c));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(captions, p.captions);

  // The user stops: the session ends normally with one bill.
  stop_tx.send(true);
  auto ended = async::block_on(session.join());
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value());
  ASSERT_TRUE(ended->value().has_value()) << ended->value().error().to_string();
  EXPECT_TRUE(ended->value()->stopping());
  auto bill = bill_rx.try_recv();
  ASSERT_TRUE(bill.has_value());
  EXPECT_EQ(bill->direction, Direction::Speak);
  ASSERT_TRUE(bill->tokens.has_value());
  EXPECT_EQ(bill->tokens->total_tokens, 30.0);
  EXPECT_FALSE(bill_rx.try_recv().has_value());
}

INSTANTIATE_TEST_SUITE_P(Providers, EndToEnd, ::testing::Values(qwen(), doubao()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velsor::engine
