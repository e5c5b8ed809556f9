// Setting the Hi-Fi Cable to stereo 48 kHz on a private audio server, where a format change
// reloads the cable's modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velsor/core/log.hpp"
#include "velsor/devices/followers.hpp"
#include "velsor/devices/hifi_format.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/installed_cables.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices {
namespace {

using velsor::testing::PulseServer;

using velsor::testing::kPulseBound;

using velsor::test::wait_until;

// The server's endpoints, with the format writes logged and one endpoint's write made to fail.
class LoggedFormats final : public platform::EndpointFormatApi {
 public:
  explicit LoggedFormats(std::optional<std::string> failing) : failing_(std::move(failing)) {}

  platform::ComResult<std::unique_ptr<platform::EndpointEnumerator>> create_enumerator()
      const override {
    return real().create_enumerator();
  }
  platform::ComResult<std::unique_ptr<platform::FormatPolicy>> create_policy() const override {
    auto policy = real().create_policy();
    if (!policy) return policy;
    return std::unique_ptr<platform::FormatPolicy>(
        new Policy(std::move(*policy), const_cast<LoggedFormats*>(this)));
  }
  std::vector<std::string> writes;

 private:
  static const platform::EndpointFormatApi& real() { return platform::pulse_endpoint_formats(); }

  class Policy final : public platform::FormatPolicy {
   public:
    Policy(std::unique_ptr<platform::FormatPolicy> inner, LoggedFormats* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    platform::ComResult<platform::WaveFormatBytes> device_format(const std::string& id) override {
      return inner_->device_format(id);
    }
    platform::ComResult<platform::WaveFormatBytes> mix_format(const std::string& id) override {
      return inner_->mix_format(id);
    }
    platform::ComResult<void> set_device_format(const std::string& id,
                                                const platform::WaveFormatBytes& format,
                                                const platform::WaveFormatBytes& mix) override {
      const bool restoring = std::ranges::count(owner_->writes, id) > 0;
      owner_->writes.push_back(id);
      if (!restoring && owner_->failing_ == id) {
        return std::unexpected(platform::ComFailure{platform::kHrFail, "refused by the test"});
      }
      return inner_->set_device_format(id, format, mix);
    }

   private:
    std::unique_ptr<platform::FormatPolicy> inner_;
    LoggedFormats* owner_;
  };

  std::optional<std::string> failing_;
};

class PulseHifi : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
    auto desk_mic = server->add_remap_source("desk_mic", "speakers.monitor", "Desk_mic", 2);
    ASSERT_TRUE(desk_mic) << desk_mic.error();
    cables.emplace(*server);
    ASSERT_TRUE(cables->install()) << server->log();
    // The Hi-Fi Cable as an earlier format left it: both ends at 44.1 kHz.
    ASSERT_TRUE(cables->reload(velsor::testing::Cable::hifi, [](const std::string&, std::string a) {
      return velsor::testing::with_rate(std::move(a), 44100);
    })) << server->log();
    context = DeviceContext{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  }

  HifiSetupEnvironment environment(const platform::EndpointFormatApi& formats) {
    HifiSetupEnvironment env;
    env.formats = &formats;
    env.detect = [this] { return detect(context); };
    return env;
  }

  // "rate channels" of each Hi-Fi end as the device lists show them.
  std::vector<std::string> hifi_formats() {
    std::vector<std::string> out;
    auto devices = list_all_devices(context);
    if (!devices) return {devices.error().text()};
    for (const char* id : {"hifi_cable_input", "hifi_cable_output"}) {
      for (const auto& d : *devices) {
        if (d.id == id) out.push_back(fmt::format("{} {} {}", id, d.default_rate, d.max_channels));
      }
    }
    return out;
  }

  log::LogCapture logs;
  std::unique_ptr<PulseServer> server;
  std::optional<velsor::testing::InstalledCables> cables;
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context;
};

TEST_F(PulseHifi, A44kCableIsReloadedAtStereo48kAndTheMeetingBusFollows) {
  ASSERT_TRUE(routes.register_routes(
      {"vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}));
  auto before = detect(context);
  ASSERT_TRUE(before) << texts::log_text(before.error());
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(512);
  auto selection = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto bus = MeetingBusMonitor::start(std::make_shared<std::atomic<std::uint64_t>>(0),
                                      MeetingBusTarget{tx, {selection, 0}},
                                      context);
  ASSERT_TRUE(bus) << bus.error();
  ASSERT_TRUE((*bus)->status().ready) << texts::log_text((*bus)->status().error).value_or("");

  LoggedFormats formats(std::nullopt);
  auto result = configure_hifi_cable(*before, environment(formats));
  ASSERT_TRUE(result) << texts::log_text(result.error());
  EXPECT_TRUE(result->listen_status.is_ready()) << texts::log_text(result->listen_status.check);
  EXPECT_EQ(result->listen_render_id, "hifi_cable_input");
  EXPECT_EQ(formats.writes, (std::vector<std::string>{"hifi_cable_input", "hifi_cable_output"}));
  // The server lists a reloaded end a moment after its module has loaded (PipeWire).
  const std::vector<std::string> settled{"hifi_cable_input 48000 2", "hifi_cable_output 48000 2"};
  EXPECT_TRUE(wait_until([&] { return hifi_formats() == settled; }, kPulseBound));
  EXPECT_EQ(hifi_formats(), settled);

  // The capture end went away under the follower and came back: it reopens it.
  ASSERT_TRUE(wait_until([&] { return (*bus)->status().losses >= 1; }, kPulseBound));
  ASSERT_TRUE(wait_until([&] { return (*bus)->status().ready; }, kPulseBound))
      << texts::log_text((*bus)->status().error).value_or("");
  const auto lines = logs.texts_starting_with("VELSOR_MEETING_BUS ready=false");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines.front(),
      "VELSOR_MEETING_BUS ready=false error=Some(\"meeting bus endpoint lost; reconnecting\")");

  // A second run finds nothing to write.
  LoggedFormats again(std::nullopt);
  auto second = configure_hifi_cable(std::nullopt, environment(again));
  ASSERT_TRUE(second) << texts::log_text(second.error());
  EXPECT_TRUE(again.writes.empty());
}

TEST_F(PulseHifi, AFailedWriteRestoresTheOldFormatInReverseOrder) {
  LoggedFormats formats(std::string("hifi_cable_output"));
  auto result = configure_hifi_cable(std::nullopt, environment(formats));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            texts::Notice(texts::NoticeKind::hifi_set_format_failed,
                          {texts::Reason{"refused by the test (0x80004005)"}}));
  EXPECT_EQ(formats.writes,
            (std::vector<std::string>{
                "hifi_cable_input", "hifi_cable_output", "hifi_cable_output", "hifi_cable_input"}));
  // The server lists a reloaded end a moment after its module has loaded (PipeWire).
  const std::vector<std::string> settled{"hifi_cable_input 44100 2", "hifi_cable_output 44100 2"};
  EXPECT_TRUE(wait_until([&] { return hifi_formats() == settled; }, kPulseBound));
  EXPECT_EQ(hifi_formats(), settled);
  auto detection = detect(context);
  ASSERT_TRUE(detection) << texts::log_text(detection.error());
  EXPECT_EQ(detection->listen_render_id, "hifi_cable_input");
}

TEST_F(PulseHifi, OnlyOurOwnDevicesTakeAFormat) {
  auto policy = platform::pulse_endpoint_formats().create_policy();
  ASSERT_TRUE(policy) << policy.error().description;
  const auto stereo = WaveFormat::pcm(2, 48000, 16).bytes();
  // A null sink without a driver's id, its monitor, and a source that remaps that monitor.
  for (const char* id : {"speakers", "speakers.monitor", "desk_mic"}) {
    ASSERT_TRUE((*policy)->device_format(id)) << id;
    auto refused = (*policy)->set_device_format(id, stereo, stereo);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().code, platform::kHrNotImplemented) << id;
  }
  auto missing = (*policy)->device_format("no_such_device");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, platform::kHrNotFound);
  // A format the server has no sample format for.
  auto odd = (*policy)->set_device_format(
      "hifi_cable_input", WaveFormat::pcm(2, 48000, 12).bytes(), stereo);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().code, platform::kHrUnsupportedFormat);
}

// What a write reports is what the server then runs: PipeWire runs every device in 32-bit float
// and takes only a rate and channels, so a 16-bit format is refused there instead of being
// reported done; PulseAudio runs it.
TEST_F(PulseHifi, AWrittenFormatIsTheOneTheServerRuns) {
  auto policy = platform::pulse_endpoint_formats().create_policy();
  ASSERT_TRUE(policy) << policy.error().description;
  const auto pcm16 = WaveFormat::pcm(2, 48000, 16).bytes();
  auto written = (*policy)->set_device_format("hifi_cable_input", pcm16, pcm16);
  auto enumerator = platform::pulse_endpoint_formats().create_enumerator();
  ASSERT_TRUE(enumerator) << enumerator.error().description;
  auto client = (*enumerator)->activate_audio_client("hifi_cable_input");
  ASSERT_TRUE(client) << client.error().description;
  if (server->kind() == velsor::testing::AudioServerKind::pipewire) {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, platform::kHrUnsupportedFormat);
    EXPECT_EQ(written.error().description,
              "PipeWire runs every device in 32-bit float; only the rate and channels can be set");
    EXPECT_EQ((*client)->is_format_supported_exclusive(pcm16), platform::kHrUnsupportedFormat);
    // The server lists a reloaded end a moment after its module has loaded (PipeWire).
    const std::vector<std::string> settled{"hifi_cable_input 44100 2", "hifi_cable_output 44100 2"};
    EXPECT_TRUE(wait_until([&] { return hifi_formats() == settled; }, kPulseBound));
    EXPECT_EQ(hifi_formats(), settled);
  } else {
    ASSERT_TRUE(written) << written.error().description;
    auto read = (*policy)->device_format("hifi_cable_input");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, pcm16);
    EXPECT_EQ((*client)->is_format_supported_exclusive(pcm16), platform::kHrOk);
  }
  // A float format at another rate is run by both, rate included.
  const auto float44 = WaveFormat::copy(*(*policy)->device_format("hifi_cable_output"));
  ASSERT_TRUE(float44);
  auto at_48k = (*policy)->set_device_format(
      "hifi_cable_output", float44->at_48k().bytes(), float44->at_48k().bytes());
  ASSERT_TRUE(at_48k) << at_48k.error().description;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto formats = hifi_formats();
        return formats.size() == 2 && formats[1] == "hifi_cable_output 48000 2";
      },
      kPulseBound))
      << fmt::format("{}", fmt::join(hifi_formats(), ", "));
}

}  // namespace
}  // namespace velsor::devices
