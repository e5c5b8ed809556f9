// The provider voice rules: which services offer voices, which list a voice picker shows for
// each opener, and where the voice a page uses comes from.

#include <gtest/gtest.h>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/voice_rules.hpp"

using velsor::ui::VoiceRules;
namespace Service = velsor::ui::ServiceKind;

TEST(VoiceRules, OnlyDoubaoAndQwenOfferVoices) {
  for (auto [service, offers] : {std::pair{int{Service::Doubao}, true},
                                 std::pair{int{Service::Gemini}, false},
                                 std::pair{int{Service::OpenAI}, false},
                                 std::pair{int{Service::Qwen}, true},
                                 std::pair{-1, false},
                                 std::pair{4, false}}) {
    SCOPED_TRACE(service);
    EXPECT_EQ(VoiceRules::offers_voices(service), offers);
  }
}

TEST(VoiceRules, PickerListByOpenerAndMeetingService) {
  struct Case {
    int opener;
    int meeting_service;
    VoiceRules::VoiceList list;
  };
  for (const Case c : {
           // The rows that follow the meeting service.
           Case{VoiceRules::SettingsMeetingRow, Service::Doubao, VoiceRules::DoubaoOptions},
           Case{VoiceRules::SettingsMeetingRow, Service::Qwen, VoiceRules::QwenModes},
           Case{VoiceRules::SettingsMeetingRow, Service::Gemini, VoiceRules::QwenModes},
           Case{VoiceRules::MeetingPageRow, Service::Doubao, VoiceRules::DoubaoOptions},
           Case{VoiceRules::MeetingPageRow, Service::OpenAI, VoiceRules::QwenModes},
           // The rows of one provider ignore the meeting service.
           Case{VoiceRules::SettingsQwenRow, Service::Doubao, VoiceRules::QwenModes},
           Case{VoiceRules::SettingsDoubaoRow, Service::Qwen, VoiceRules::DoubaoOptions},
           // The venue's choice lists the venue's voices whatever the meeting uses.
           Case{VoiceRules::VenueRow, Service::Doubao, VoiceRules::VenueTargets},
           // An opener the window does not know shows Qwen's modes.
           Case{-1, Service::Doubao, VoiceRules::QwenModes},
           Case{5, Service::Doubao, VoiceRules::QwenModes},
       }) {
    SCOPED_TRACE(testing::Message() << "opener " << c.opener << " service " << c.meeting_service);
    EXPECT_EQ(VoiceRules::picker_list(c.opener, c.meeting_service), c.list);
  }
}

TEST(VoiceRules, PageVoiceByPageAndService) {
  struct Case {
    bool venue_page;
    int meeting_service;
    VoiceRules::VoiceList list;
  };
  for (const Case c : {
           Case{true, Service::Gemini, VoiceRules::VenueTargets},
           Case{true, Service::Doubao, VoiceRules::VenueTargets},
           Case{false, Service::Doubao, VoiceRules::DoubaoOptions},
           Case{false, Service::Qwen, VoiceRules::QwenModes},
           Case{false, Service::Gemini, VoiceRules::ServiceDefault},
           Case{false, Service::OpenAI, VoiceRules::ServiceDefault},
           Case{false, 9, VoiceRules::ServiceDefault},
       }) {
    SCOPED_TRACE(testing::Message()
                 << "venue " << c.venue_page << " service " << c.meeting_service);
    EXPECT_EQ(VoiceRules::page_voice(c.venue_page, c.meeting_service), c.list);
  }
}
