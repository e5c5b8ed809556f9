/*
 * Checks the venue device check and the session view update without audio hardware. Fixed device
 * lists reach the check through lister callbacks, so a failed listing can be played as easily as a
 * good one; the view test works on a handle it fills itself.
 */
#include "velsor/devices/venue_devices.hpp"

#include <gtest/gtest.h>

namespace velsor::devices::venue_session {
namespace {

const std::vector<DeviceEntry> kInputs = {{"mic-1", "Stage mic", "mic-1", 48000}};
const std::vector<DeviceEntry> kOutputs = {{"spk-1", "Left", "spk-1", 48000},
                                           {"spk-2", "Right", "spk-2", 48000}};

// Takes a ControlResult, so the same helper wraps a plain vector or a control failure; the lambda
// keeps its own copy and can be called repeatedly.
DeviceLister list(audio::ControlResult<std::vector<DeviceEntry>> result) {
  return [result] { return result; };
}

TEST(VenueDevices, CheckTable) {
  struct Case {
    std::string input;
    std::vector<VenueOutputDevice> outputs;
    std::optional<texts::NoticeKind> problem;
  };
  using texts::NoticeKind;
  // A bare input is compared with the name, case included, while "uid:" selects by identifier:
  // "mic-1" alone fails. In the last row spk-2 is repeated and spk-9 is absent, and the repeat is
  // what gets reported.
  const std::vector<Case> cases = {
      {"uid:mic-1", {{"spk-1"}, {"spk-2"}}, std::nullopt},
      {"Stage mic", {{"spk-1"}}, std::nullopt},
      {"stage mic", {{"spk-1"}}, NoticeKind::venue_microphone_unavailable},
      {"uid:Stage mic", {}, NoticeKind::venue_microphone_unavailable},
      {"mic-1", {}, NoticeKind::venue_microphone_unavailable},
      {"uid:mic-1", {{"spk-1"}, {"spk-9"}}, NoticeKind::venue_speaker_unavailable},
      {"uid:mic-1", {{"spk-2"}, {"spk-2"}, {"spk-9"}}, NoticeKind::venue_speakers_shared},
  };
  for (const auto& c : cases) {
    auto result = check_devices_with(c.input, c.outputs, list(kInputs), list(kOutputs));
    if (c.problem) {
      ASSERT_FALSE(result) << c.input;
      EXPECT_EQ(result.error().kind(), *c.problem) << c.input;
    } else {
      EXPECT_TRUE(result) << c.input;
    }
  }
  auto failed =
      check_devices_with("uid:mic-1",
                         {{"spk-1"}},
                         list(kInputs),
                         list(audio::control_fail(audio::ControlFailure::Kind::not_answering)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), texts::Notice(NoticeKind::audio_server_not_answering));
}

TEST(VenueDevices, UpdateOutputRebuildsTheViewOfTheCurrentSessionOnly) {
  VenueViewHandle handle;
  // Outputs are addressed by index below, so both slots exist before the first update.
  handle.view->outputs.resize(2);
  handle.session_generation->store(3);
  update_output(handle, 3, 0, {"en", "Left", "live", "Hello", std::nullopt});
  update_output(handle, 3, 1, {"ja", "Right", "failed", "", "socket closed"});
  EXPECT_EQ(handle.view->revision, 2u);
  EXPECT_EQ(handle.view->status_text, "en · Left: live\nja · Right: failed");
  EXPECT_EQ(handle.view->transcript_text, "en: Hello");
  EXPECT_EQ(*handle.view->errors, (std::vector<std::string>{"", "socket closed"}));
  EXPECT_EQ(*handle.view->languages, (std::vector<std::string>{"en", "ja"}));

  // Generation 2 differs from the stored 3, so the update leaves both revision and language as
  // they were.
  update_output(handle, 2, 0, {"fr", "Left", "live", "Bonjour", std::nullopt});
  EXPECT_EQ(handle.view->revision, 2u);
  EXPECT_EQ(handle.view->outputs[0].language, "en");
}

}  // namespace
}  // namespace velsor::devices::venue_session
