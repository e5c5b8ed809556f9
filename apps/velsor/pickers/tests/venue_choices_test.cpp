/*
 * Tests the venue side of the pickers, from the rules that repair a settings record to the labels
 * and state shown in the window. Most tests build a VenueSettings record, pass it through
 * normalize, apply_choice, resolve_voice or add_output, and compare the fields that result.
 * apply_choice takes a choice number, where 2 is the service, 3 the source language, 4 the target
 * language and 5 the voice, and its last argument tells whether managed mode is on. The output and
 * device tests share one list of three speakers whose default is spk-1.
 */
#include <gtest/gtest.h>

#include "velsor/pickers/venue_choices.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

using Venue = app::VenueSettings;

// The second member is the id of the default device, which the setting "default" resolves to. The
// settings name a particular device as "uid:" followed by its id.
const DeviceList kDevices{
    {{"spk-1", "Desk speaker"}, {"spk-2", "Hall left"}, {"spk-3", "Hall right"}}, "spk-1"};

// ---- Settings rules ----

TEST(VenueSettingsRules, NormalizeRepairsTheRecordForItsProvider) {
  // The source is repaired first and the targets are then judged against it. In the Doubao row
  // with source ja, the source becomes zh, so the target ja and the additional target ko both
  // become en. Gemini turns a plain zh into zh-Hans but keeps zh-Hant, and Qwen replaces only the
  // unknown xx.
  struct Case {
    const char* name;
    std::string provider, source, target;
    std::vector<std::string> extra_targets;
    std::string want_source, want_target;
    std::vector<std::string> want_extra;
  } cases[] = {
      {"default", "doubao", "zh", "en", {}, "zh", "en", {}},
      {"same language", "doubao", "zh", "zh", {}, "zh", "en", {}},
      {"doubao source ja", "doubao", "ja", "ja", {"ko"}, "zh", "en", {"en"}},
      {"gemini widens zh",
       "gemini",
       "ja",
       "zh",
       {"zh-Hant", "zh"},
       "ja",
       "zh-Hans",
       {"zh-Hant", "zh-Hans"}},
      {"qwen unknown target", "qwen", "ja", "xx", {"fil"}, "ja", "en", {"fil"}},
  };
  for (const Case& c : cases) {
    Venue v;
    // The result is dereferenced without a check, so each provider key in the table must be one
    // that provider_of_key knows.
    v.provider = *provider_wire::provider_of_key(c.provider);
    v.source_language = c.source;
    v.target_language = c.target;
    for (const auto& t : c.extra_targets) v.additional_outputs.push_back({"default", t});
    venue_settings::normalize(v);
    EXPECT_EQ(v.source_language, c.want_source) << c.name;
    EXPECT_EQ(v.target_language, c.want_target) << c.name;
    std::vector<std::string> extra;
    for (const auto& o : v.additional_outputs) extra.push_back(o.target_language);
    EXPECT_EQ(extra, c.want_extra) << c.name;
  }
}

// A speech target names the language to speak, an optional second language and the provider that
// speaks it. Only the Doubao rows fill the second language, with the source of the pair. Gemini's
// short codes come back in full form, so zh gives zh-Hans and pt gives pt-BR. A pair or target the
// provider cannot speak gives kNoVenueSpeech.
TEST(VenueSettingsRules, SpeechTargetOfTheMainAndAnAdditionalOutput) {
  using venue_settings::kNoVenueSpeech;
  using venue_settings::SpeechTarget;
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::string provider, source, target;
    std::optional<SpeechTarget> want;  // absent: refused with `error`
    std::string_view error = {};
  } cases[] = {
      {"default",
       "doubao",
       "zh",
       "en",
       SpeechTarget{"en", "zh", provider_wire::ProviderKind::DoubaoAst}},
      {"doubao en to zh",
       "doubao",
       "en",
       "zh",
       SpeechTarget{"zh", "en", provider_wire::ProviderKind::DoubaoAst}},
      {"doubao same language", "doubao", "zh", "zh", std::nullopt, kNoVenueSpeech},
      {"doubao other source", "doubao", "ja", "en", std::nullopt, kNoVenueSpeech},
      {"gemini zh",
       "gemini",
       "ja",
       "zh",
       SpeechTarget{"zh-Hans", none, provider_wire::ProviderKind::GeminiLiveTranslate}},
      {"gemini pt",
       "gemini",
       "en",
       "pt",
       SpeechTarget{"pt-BR", none, provider_wire::ProviderKind::GeminiLiveTranslate}},
      {"gemini zh-Hant",
       "gemini",
       "en",
       "zh-Hant",
       SpeechTarget{"zh-Hant", none, provider_wire::ProviderKind::GeminiLiveTranslate}},
      {"qwen ko",
       "qwen",
       "ja",
       "ko",
       SpeechTarget{"ko", none, provider_wire::ProviderKind::QwenLiveTranslate}},
      {"qwen xx", "qwen", "ja", "xx", std::nullopt, kNoVenueSpeech},
      {"openai de",
       "openai",
       "en",
       "de",
       SpeechTarget{"de", none, provider_wire::ProviderKind::OpenAiTranslate}},
  };
  for (const Case& c : cases) {
    Venue v;
    v.provider = *provider_wire::provider_of_key(c.provider);
    v.source_language = c.source;
    v.target_language = c.target;
    const auto got = venue_settings::speech_target(v);
    // An additional output is judged by its own target, whatever the main output speaks.
    Venue other = v;
    // The record's own target is replaced by zz, which no row expects. A successful row can
    // therefore match only if speech_target_for uses the language passed to it.
    other.target_language = "zz";
    const auto got_for = venue_settings::speech_target_for(other, c.target);
    if (c.want) {
      // ASSERT ends the test here if there is no value, because the next line dereferences the
      // result.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.name;
      ASSERT_TRUE(got_for.has_value()) << c.name;
      EXPECT_EQ(*got_for, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      ASSERT_FALSE(got_for.has_value()) << c.name;
      EXPECT_EQ(got_for.error(), c.error) << c.name;
    }
  }
}

// ---- Choices ----

TEST(VenueChoices, ProviderChoicesAndRefusalsLeaveTheRecordAlone) {
  Venue v;
  const Venue before = v;
  // Service keys are matched exactly, so "Qwen" with a capital is refused just like the unknown
  // "deepl". The other two pairs use choice numbers that do not exist. After each refusal the
  // whole record is compared, so a partial write would show.
  for (auto [choice, value] : {std::pair{2, "Qwen"}, {2, "deepl"}, {6, "x"}, {-1, "x"}}) {
    auto r = venue_controller::apply_choice(v, choice, value, false);
    ASSERT_FALSE(r) << choice << " " << value;
    EXPECT_EQ(r.error(), "invalid venue choice");
    EXPECT_EQ(v, before);
  }
  v.provider = provider_wire::ProviderKind::GeminiLiveTranslate;
  // The same voice choice is valid or not depending on the provider: Gemini refuses the system
  // voice name Tina.
  EXPECT_EQ(venue_controller::apply_choice(v, 5, "Tina", false).error(), "invalid venue choice");
}

// Two things are kept apart here: the service stored in the record, and the one provider_choice
// returns to run on. All four services are stored as chosen, but gemini and openai come back from
// provider_choice as doubao.
TEST(VenueChoices, EveryServiceOfThePageIsKeptAndOneAVenueCannotRunOnStartsAsDoubao) {
  for (const char* service : {"gemini", "openai", "qwen", "doubao"}) {
    SCOPED_TRACE(service);
    Venue v;
    // The record starts on Qwen, so for the other three services the stored key can match only if
    // the choice was really applied.
    v.provider = provider_wire::ProviderKind::QwenLiveTranslate;
    ASSERT_TRUE(venue_controller::apply_choice(v, 2, service, false));
    EXPECT_EQ(provider_wire::provider_key(v.provider), service);
    // The string_view makes this a comparison of characters. Comparing the two const char pointers
    // would compare addresses.
    const bool runs_on_it = std::string_view(service) == "qwen";
    EXPECT_EQ(provider_wire::provider_key(venue_controller::provider_choice(v).provider),
              runs_on_it ? "qwen" : "doubao");
  }
}

// The three kinds of Qwen voice exclude one another. Picking real-time cloning clears the saved
// voice, and picking a system name switches real-time cloning off. A personal voice id is accepted
// only outside managed mode.
TEST(VenueChoices, QwenVoiceChoices) {
  Venue v;
  v.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  v.qwen_realtime_clone = false;
  v.selected_qwen_clone = "voice-a";
  ASSERT_TRUE(venue_controller::apply_choice(v, 5, "@realtime", false));
  EXPECT_TRUE(v.qwen_realtime_clone);
  EXPECT_EQ(v.selected_qwen_clone, "");

  ASSERT_TRUE(venue_controller::apply_choice(v, 5, "Harvey", false));
  EXPECT_FALSE(v.qwen_realtime_clone);
  EXPECT_EQ(v.qwen_voice, "Harvey");

  const Venue before = v;
  // The same id is tried twice and only the managed flag differs, so the refusal comes from the
  // mode and not from the id.
  EXPECT_EQ(venue_controller::apply_choice(v, 5, "voice-a", true).error(),
            "personal voice ids are unavailable in managed mode");
  EXPECT_EQ(v, before);
  ASSERT_TRUE(venue_controller::apply_choice(v, 5, "voice-a", false));
  EXPECT_EQ(v.selected_qwen_clone, "voice-a");
}

TEST(VenueChoices, DoubaoVoiceChoices) {
  Venue v;
  v.selected_doubao_clone = "S_1";
  // The id is refused even though the record already has it selected: a saved Doubao voice cannot
  // be picked again through this choice.
  EXPECT_EQ(venue_controller::apply_choice(v, 5, "S_1", false).error(),
            "saved Doubao voice is hidden");
  ASSERT_TRUE(venue_controller::apply_choice(v, 5, "", false));
  EXPECT_EQ(v.doubao_voice, "");
  EXPECT_EQ(v.selected_doubao_clone, "");
  ASSERT_TRUE(venue_controller::apply_choice(v, 5, "zh_female_vv_uranus_bigtts", false));
  EXPECT_EQ(v.doubao_voice, "zh_female_vv_uranus_bigtts");
}

// Only a new source repairs the target here. Starting from the default zh to en, picking en as
// source would leave the same language on both sides, so the target moves to zh.
TEST(VenueChoices, SourceAndTargetChoices) {
  Venue v;
  ASSERT_TRUE(venue_controller::apply_choice(v, 3, "en", false));
  EXPECT_EQ(v.target_language, "zh");  // renormalised: the only Doubao target after en
  ASSERT_TRUE(venue_controller::apply_choice(v, 4, "ja", false));
  EXPECT_EQ(v.target_language, "ja");  // stored as chosen, not renormalised
  // Changing the service does not reset the languages: ja, which Doubao does not offer after en,
  // is still the target under Qwen.
  ASSERT_TRUE(venue_controller::apply_choice(v, 2, "qwen", false));
  EXPECT_EQ(v.target_language, "ja");
}

TEST(VenueChoices, ResolveVoiceTreatsOtherProvidersAsDoubaoAndDropsPersonalVoicesWhenManaged) {
  app::Settings settings;
  settings.qwen_region = "beijing";
  // The clone is filed under beijing, the same region as qwen_region above.
  settings.qwen_clones = {{"A",
                           {"voice-a",
                            "qwen3.8-livetranslate-flash-realtime",
                            {app::QwenRegion::beijing, ""},
                            std::nullopt}}};
  Venue v;
  v.provider = provider_wire::ProviderKind::OpenAiTranslate;
  v.doubao_voice = "zh_female_vv_uranus_bigtts";
  // The record names OpenAI, yet the result carries the Doubao speaker stored in it.
  auto doubao = venue_controller::resolve_voice(false, v, settings, std::nullopt);
  ASSERT_TRUE(doubao);
  EXPECT_EQ(doubao->doubao_speaker, "zh_female_vv_uranus_bigtts");

  v.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  v.qwen_realtime_clone = false;
  v.selected_qwen_clone = "voice-a";
  auto personal = venue_controller::resolve_voice(false, v, settings, std::nullopt);
  ASSERT_TRUE(personal);
  EXPECT_TRUE(personal->qwen_clone);
  // Managed mode does not turn the selected personal voice into an error. The call succeeds with
  // the clone left out.
  auto managed = venue_controller::resolve_voice(true, v, settings, std::nullopt);
  ASSERT_TRUE(managed);
  EXPECT_FALSE(managed->qwen_clone);
}

// ---- Outputs and devices ----

TEST(VenueOutputs, AddOutputPicksAFreeSpeakerAndAnUnusedLanguage) {
  Venue v;  // main output "default" = spk-1, doubao zh -> en
  // The main output holds spk-1 through "default", so the first free speaker in list order is
  // spk-2.
  venue_controller::add_output(v, kDevices);
  ASSERT_EQ(v.additional_outputs.size(), 1U);
  EXPECT_EQ(v.additional_outputs[0].output, "uid:spk-2");
  EXPECT_EQ(v.additional_outputs[0].target_language, "en");  // the only candidate, though used
  v.multi_output = true;
  // Additional outputs count as users of a speaker too. With spk-1 and spk-2 held, only spk-3 is
  // free.
  venue_controller::add_output(v, kDevices);
  EXPECT_EQ(v.additional_outputs[1].output, "uid:spk-3");
  venue_controller::add_output(v, kDevices);
  EXPECT_EQ(v.additional_outputs[2].output, "");  // every speaker in use

  Venue q;
  q.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  q.target_language = "zh";
  // With no devices at all an output is still added, without a speaker. The main output already
  // speaks zh, so the new one gets en.
  venue_controller::add_output(q, DeviceList{});
  EXPECT_EQ(q.additional_outputs[0].output, "");
  EXPECT_EQ(q.additional_outputs[0].target_language, "en");
}

// Each entry is the error text of one output, and an empty text means it did not fail. The entries
// at positions 0 and 2 have texts, which gives the numbers 1 and 3.
TEST(VenueOutputs, FailedOutputsAreNumberedFromOne) {
  EXPECT_EQ(venue::failed_output_numbers({"broken", "", "gone", ""}),
            (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(venue::failed_output_numbers({"", "", ""}).empty());
  EXPECT_TRUE(venue::failed_output_numbers({}).empty());
}

TEST(VenueOutputs, TheOtherOutputsTakeOnlyDevicesThatArePresent) {
  const std::vector<app::VenueOutputSettings> outputs = {
      {"default", "en"}, {"uid:spk-3", "ja"}, {"uid:unplugged", "ko"}, {"uid:spk-2", "fr"}};
  struct Case {
    const char* what;
    std::size_t edited;
    DeviceList devices;
    std::vector<std::string> taken;
  };
  // The output being edited is skipped, and the rest are resolved in their own order. Editing
  // index 1 leaves out spk-3, turns "default" into spk-1, drops the unplugged device and keeps
  // spk-2. Without a known default, "default" resolves to nothing, so only spk-2 remains. Index 9
  // matches no output, so nothing is skipped.
  const Case cases[] = {
      {"editing the second", 1, kDevices, {"spk-1", "spk-2"}},
      {"editing the first", 0, kDevices, {"spk-3", "spk-2"}},
      {"no default known", 1, DeviceList{kDevices.entries, std::nullopt}, {"spk-2"}},
      {"editing none of them", 9, kDevices, {"spk-1", "spk-3", "spk-2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(venue::devices_taken_by_other_outputs(outputs, c.edited, c.devices), c.taken)
        << c.what;
  }
}

TEST(DevicePickers, LabelsTheDefaultEveryEndpointAndAMissingSelection) {
  auto options = device_option_labels(kDevices, "uid:gone-7", false);
  // Five rows are one for the default, three for the devices present and one at the end for the
  // selected device that is missing.
  ASSERT_EQ(options.size(), 5U);
  EXPECT_EQ(options[0], (DeviceOption{"default", "系统默认（开始时选定） · Desk speaker"}));
  EXPECT_EQ(options[2], (DeviceOption{"uid:spk-2", "Hall left"}));
  // A missing device is never named by its id: by the name a listing gave it, else as saved.
  EXPECT_EQ(options[4], (DeviceOption{"uid:gone-7", "设备未连接 · 已保存的设备"}));
  EXPECT_EQ(device_option_labels(kDevices, "uid:gone-7", true)[4].label,
            "Device disconnected · Saved device");
  // Listed names are keyed by the bare device id, without the "uid:" prefix of the setting. They
  // serve missing devices only: spk-2 is present, so it keeps its current name Hall left and not
  // the listed Old name.
  const texts::ListedDeviceNames listed = {{"gone-7", "Speakers3"}, {"spk-2", "Old name"}};
  EXPECT_EQ(device_option_labels(kDevices, "uid:gone-7", false, listed)[4].label,
            "设备未连接 · Speakers3");
  EXPECT_EQ(device_option_labels(kDevices, "uid:gone-7", true, listed)[4].label,
            "Device disconnected · Speakers3");
  EXPECT_EQ(device_option_labels(kDevices, "uid:spk-2", false, listed)[2].label, "Hall left");

  auto none = device_option_labels(DeviceList{}, "", true);
  // Even an empty device list gives two rows: the default, marked unavailable, and a prompt to
  // select a device.
  ASSERT_EQ(none.size(), 2U);
  EXPECT_EQ(none[0].label, "System default (selected at Start) · Unavailable");
  EXPECT_EQ(none[1], (DeviceOption{"", "Select a device"}));
  // A selection that is present, or the default itself, needs no extra row, so the count stays at
  // one plus three.
  EXPECT_EQ(device_option_labels(kDevices, "uid:spk-3", true).size(), 4U);
  EXPECT_EQ(device_option_labels(kDevices, "default", true).size(), 4U);
}

TEST(DevicePickers, ResolvesSettingsIdsToPresentEndpoints) {
  EXPECT_EQ(resolve_device_id(kDevices, "default"), "spk-1");
  EXPECT_EQ(resolve_device_id(kDevices, "uid:spk-3"), "spk-3");
  EXPECT_EQ(resolve_device_id(kDevices, "uid:gone"), std::nullopt);
  // A bare id is not a valid setting. Without the "uid:" prefix it resolves to nothing, although
  // the device is present.
  EXPECT_EQ(resolve_device_id(kDevices, "spk-3"), std::nullopt);
  // The default id must be among the entries as well. Here it is b while only a is listed.
  EXPECT_EQ(resolve_device_id(DeviceList{{{"a", "A"}}, "b"}, "default"), std::nullopt);
}

TEST(VenueWindow, StateInputLabelsAndKeys) {
  ui::AppWindow window;
  // Set beforehand so that the test can tell the two states apart: state 2 leaves the session
  // visible, and state 4 hides it.
  window.set_venue_session_visible(true);
  show_venue_state(window, 2);
  EXPECT_TRUE(window.get_venue_running());
  EXPECT_TRUE(window.get_venue_session_visible());
  show_venue_state(window, 4);
  EXPECT_FALSE(window.get_venue_running());
  EXPECT_EQ(window.get_venue_state(), 4);
  EXPECT_FALSE(window.get_venue_session_visible());

  // The second member of each result is the label. A known language is shown under its native name
  // even in the English interface, an unknown code is shown as it is, and the number of input
  // languages is added for Qwen's automatic detection but not for Doubao's.
  auto labels = venue_controller::input_language_label(
      {"auto", "ja", "xx"}, provider_wire::ProviderKind::QwenLiveTranslate, true);
  EXPECT_EQ(labels[0].second, "Auto detect · 60 input languages");
  EXPECT_EQ(venue_controller::input_language_label(
                {"auto"}, provider_wire::ProviderKind::QwenLiveTranslate, false)[0]
                .second,
            "自动识别 · 60 种输入语言");
  EXPECT_EQ(labels[1].second, "日本語");
  EXPECT_EQ(labels[2].second, "xx");
  EXPECT_EQ(venue_controller::input_language_label(
                {"auto"}, provider_wire::ProviderKind::DoubaoAst, false)[0]
                .second,
            "自动识别");

  app::Credentials keys;
  // A key made only of spaces counts as no key, while spaces around a real character do no harm.
  // Each provider looks at its own key alone, so Doubao has none until its field is filled below.
  keys.gemini = "   ";
  keys.qwen = " k ";
  EXPECT_FALSE(has_key(keys, provider_wire::ProviderKind::GeminiLiveTranslate));
  EXPECT_TRUE(has_key(keys, provider_wire::ProviderKind::QwenLiveTranslate));
  EXPECT_FALSE(has_key(keys, provider_wire::ProviderKind::DoubaoAst));
  EXPECT_FALSE(has_key(keys, provider_wire::ProviderKind::OpenAiTranslate));
  keys.doubao = "d";
  EXPECT_TRUE(has_key(keys, provider_wire::ProviderKind::DoubaoAst));
}

}  // namespace
}  // namespace velsor::pickers
