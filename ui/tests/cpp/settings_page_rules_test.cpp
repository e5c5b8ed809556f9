// Which blocks the audio devices page holds for tables of window states, which note its voice
// section shows, and when the cable, detection and two-option controls act.

#include <gtest/gtest.h>

#include <set>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/settings_page_rules.hpp"

using velsor::ui::SettingsPageRules;
using Rules = SettingsPageRules;

namespace {

// Collects the blocks that shows() accepts for one state, walking the numbers from SpeakerVolume
// to one past VoiceNoticeLine. The extra step makes a number after the last named block turn up in
// the set if shows() accepted it, and no expected set holds it.
std::set<int> blocks_of(const Rules::PageState& state) {
  std::set<int> shown;
  for (int block = Rules::SpeakerVolume; block <= Rules::VoiceNoticeLine + 1; ++block) {
    if (Rules::shows(block, state)) shown.insert(block);
  }
  return shown;
}

}  // namespace

// Each state names just the flags that differ from PageState's defaults, so {} is the state with
// nothing set. The sets are compared whole: a block too many fails a case just as a missing one
// does.
TEST(SettingsPageRules, BlocksOfTheAudioDevicesPage) {
  struct Case {
    const char* name;
    Rules::PageState state;
    std::set<int> blocks;
  };
  // The blocks expected of a ready window with no further flag. The cable cases below are this set
  // itself or this set plus the blocks their extra flags bring in.
  const std::set<int> cable_set = {Rules::SpeakerVolume,
                                   Rules::SourcePicker,
                                   Rules::CableMicCard,
                                   Rules::DonationwareNote,
                                   Rules::HiFiCableCard};
  // Takes the base by value, so each call extends its own copy and cable_set stays as it is for
  // the cases that follow.
  auto with = [](std::set<int> base, std::initializer_list<int> more) {
    base.insert(more);
    return base;
  };
  // Every element is spelled Case{...} because the loop deduces one element type from the braced
  // list. The list lives until the loop ends, which keeps the reference valid.
  for (const Case& c : {
           Case{"cable set-up, all present", {.window_ready = true}, cable_set},
           Case{"cable set-up, detail",
                {.window_ready = true, .has_mic_detail = true},
                with(cable_set, {Rules::CableMicDetail})},
           // Something is missing but the cable microphone stands: nothing to install.
           Case{"cable set-up, bus missing",
                {.window_ready = true, .devices_missing = true},
                cable_set},
           Case{"cable set-up, cable missing",
                {.window_ready = true, .devices_missing = true, .cable_mic_missing = true},
                with(cable_set, {Rules::InstallVirtualDevices})},
           // Devices the audio server does not list while it is away come back with it.
           Case{"cable set-up, cable unlisted while the audio server is away",
                {.window_ready = true,
                .devices_missing = true,
                .cable_mic_missing = true,
                .audio_server_away = true},
                cable_set},
           Case{"own devices", {}, {Rules::SourcePicker, Rules::OwnMicCard, Rules::OwnBusCard}},
           Case{"own devices missing",
                {.devices_missing = true},
                {Rules::SourcePicker,
                 Rules::OwnMicCard,
                 Rules::OwnBusCard,
                 Rules::InstallVirtualDevices}},
           Case{"own devices unlisted while the audio server is away",
                {.devices_missing = true, .audio_server_away = true},
                {Rules::SourcePicker, Rules::OwnMicCard, Rules::OwnBusCard}},
           // The mic detail belongs to the cable set-up only.
           Case{"loading",
                {.initial_loading = true, .has_mic_detail = true},
                {Rules::FixedMeetingRoute, Rules::OwnMicCard, Rules::OwnBusCard}},
           Case{"voice blocks",
                {.window_ready = true, .voice_options_busy = true, .translating = true},
                with(cable_set, {Rules::DoubaoManagerButton, Rules::VoiceNoticeLine})},
           Case{"stored notice",
                {.window_ready = true, .has_voice_notice = true},
                with(cable_set, {Rules::VoiceNoticeLine})},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blocks_of(c.state), c.blocks);
  }
  // A number below the range that blocks_of walks is checked on its own, with a ready window so
  // that the refusal comes from the number.
  EXPECT_FALSE(Rules::shows(-1, {.window_ready = true}));
}

// Translating outranks whatever is stored: SaveFailed gives StopTranslationFirst while translating
// is true and SaveFailed once it is false. The stored kind decides only when no translation runs.
TEST(SettingsPageRules, VoiceNoticeByTranslationAndStoredKind) {
  namespace Stored = velsor::ui::VoiceNotice;
  // The stored kind is a plain int, so a case can also pass a number outside the named kinds, such
  // as 17.
  struct Case {
    bool translating;
    int stored;
    Rules::NoticeKind notice;
  };
  for (const Case& c : {
           Case{false, Stored::Clear, Rules::NoNotice},
           Case{true, Stored::Clear, Rules::StopTranslationFirst},
           Case{true, Stored::SaveFailed, Rules::StopTranslationFirst},
           Case{false, Stored::SaveFailed, Rules::SaveFailed},
           Case{false, Stored::VoiceUnavailable, Rules::VoiceUnavailable},
           // The hint left from a translation that has stopped no longer says anything.
           Case{false, Stored::LockedWhileTranslating, Rules::NoNotice},
           // Any other stored notice means the saved voice is unusable.
           Case{false, 17, Rules::VoiceUnavailable},
       }) {
    SCOPED_TRACE(testing::Message() << c.translating << " " << c.stored);
    EXPECT_EQ(Rules::voice_notice(c.translating, c.stored), c.notice);
  }
}

// The eight values of bits run through every combination of three flags. With bits = 4 only c is
// set: the cable actions must be off, while detection, which takes a and b alone, must be on
// because 4 & 3 is 0.
TEST(SettingsPageRules, ButtonsWorkOnlyWhileNothingRuns) {
  for (int bits = 0; bits < 8; ++bits) {
    const bool a = bits & 1, b = bits & 2, c = bits & 4;
    EXPECT_EQ(Rules::cable_actions_enabled(a, b, c), bits == 0) << bits;
    EXPECT_EQ(Rules::detection_enabled(a, b), (bits & 3) == 0) << bits;
  }
  // Two equal flags are no change, whichever value they share.
  EXPECT_TRUE(Rules::choice_changes(true, false));
  EXPECT_FALSE(Rules::choice_changes(true, true));
  EXPECT_FALSE(Rules::choice_changes(false, false));
}

// Doubao's answer follows the second argument and the other services' the third. Each call gives
// the two flags opposite values, so reading the wrong one fails the expectation.
TEST(SettingsPageRules, CloneChosenByTheServicesOwnFlag) {
  namespace Service = velsor::ui::ServiceKind;
  EXPECT_TRUE(Rules::voice_clone_chosen(Service::Doubao, true, false));
  EXPECT_FALSE(Rules::voice_clone_chosen(Service::Doubao, false, true));
  // The int{...} around each constant gives the braced list a single element type to deduce.
  for (int service : {int{Service::Qwen}, int{Service::Gemini}, int{Service::OpenAI}}) {
    EXPECT_TRUE(Rules::voice_clone_chosen(service, false, true)) << service;
    EXPECT_FALSE(Rules::voice_clone_chosen(service, true, false)) << service;
  }
}
