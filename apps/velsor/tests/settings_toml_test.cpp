/*
 * Pins the text form of the settings record by running its TOML writer and reader against literal
 * documents and against each other, in memory. Two fixtures feed the writing tests: a literal
 * default document, and a record whose keys outside the venue all differ from it. Tables of small
 * documents then fix what the reader accepts, what it refuses and which error it reports first.
 * The reader gives back either a whole record or an error text, so a test checks success before it
 * looks at the record. The last tests cover helpers that work on parts of the record: language
 * normalising, route JSON and the venue's output list. Tests share no changing state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velsor/app/settings_toml.hpp"

namespace velsor::app {
namespace {

// The default record as written: every key in declaration order, the absent Qwen meeting
// languages left out, the routes always present.
constexpr std::string_view kDefaultDocument = R"(venue.input = "default"
venue.output = "default"
venue.provider = "doubao"
venue.source_language = "zh"
venue.target_language = "en"
venue.multi_output = false
venue.additional_outputs = []
venue.qwen_voice = "Tina"
venue.qwen_realtime_clone = true
venue.selected_qwen_clone = ""
venue.doubao_voice = ""
venue.selected_doubao_clone = ""
direction = "zh-en"
provider = "doubao"
access_mode = "managed"
translation_node = "auto"
access_mode_user_selected = false
qwen_region = "beijing"
qwen_workspace_id = ""
qwen_voice = "Tina"
qwen_realtime_clone = true
doubao_voice = ""
qwen_clones = []
doubao_clones = []
voice_creations = []
selected_qwen_clone = ""
selected_doubao_clone = ""
mic_source = "default"
listen_source = "system"
listen_output = "default"
speaker_volume = 100
listen_source_user_selected = false
hifi_recommendation_dismissed = false
windows_hifi_default_applied = false
windows_meeting_speaker_default_applied = false
windows_cables_verified = ""
speak_monitor_enabled = true
speak_monitor_volume = 15
ui_language = "en"
dark_mode = false
onboarding_complete = false
configuration_coach_complete = false
windows_audio.speak_render_id = ""
windows_audio.speak_capture_id = ""
windows_audio.listen_render_id = ""
windows_audio.listen_capture_id = ""
windows_audio_auto = false
)";

// Keys outside the venue all differ here from kDefaultDocument, so a writer that skips one or a
// reader that ignores one breaks the equality in EveryRecordRoundTrips. A field still at its
// default would come back equal even when lost; give a new field a non-default value here.
Settings full_settings() {
  Settings s;
  s.venue.multi_output = true;
  // The first output id holds braces, dots and a colon, which must stay plain text inside a quoted
  // string. The second has an empty output, which must come back as an entry and not be dropped.
  s.venue.additional_outputs = {{"uid:{0.0.0.00000000}.{abc}", "ja"}, {"", "ko"}};
  s.venue.selected_doubao_clone = "S_venue";
  s.direction = "ja->ko|en->zh";
  // This group is optional and its keys are written only when it is set. The first member is
  // speak_input, which the round trip looks for as "ja"; four different values make a swap of two
  // members visible.
  s.qwen_meeting_languages = QwenMeetingLanguages{"ja", "ko", "en", "zh"};
  s.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  s.access_mode = "personal_key";
  s.translation_node = NodePreference::Singapore;
  s.access_mode_user_selected = true;
  s.qwen_region = "intl";
  s.qwen_workspace_id = "ws-1";
  s.qwen_voice = "Serena";
  s.qwen_realtime_clone = false;
  s.doubao_voice = "zh_female";
  QwenClonedVoice qv{"qwen-tts-vc-1",
                     "qwen3.8-livetranslate-flash-realtime",
                     {QwenRegion::intl, "ws-1"},
                     std::nullopt};
  // The copy keeps the target model and workspace and changes the id, region and creation time, so
  // the list holds both regions and a created_at that is absent once and present once.
  QwenClonedVoice qv2 = qv;
  qv2.voice_id = "qwen-tts-vc-2";
  qv2.scope.region = QwenRegion::beijing;
  qv2.created_at = "2026-01-02 03:04:05";
  // The names need escaping: the first holds non-ASCII text and double quotes, the second a real
  // backslash and a real line break. Written raw, a quote or line break would end the TOML string
  // early.
  s.qwen_clones = {{"我的声音 \"one\"", qv}, {"two\\back\nline", qv2}};
  // The two voices take the two kinds of slot, prepaid and postpaid, and have the creation time
  // present in one and absent in the other.
  DoubaoClonedVoice dv{
      DoubaoPrepaidSlot{"S_abc"}, "S_abc", DoubaoVoiceState::Ready, 5, 1'700'000'000'000};
  // 4294967295 is the largest unsigned 32-bit value and must survive as it is. One more,
  // 4294967296, is refused by the reader in RefusesWholeDocument.
  DoubaoClonedVoice dv2{
      DoubaoPostpaidSlot{"custom"}, "S_xyz", DoubaoVoiceState::Active, 4294967295u, std::nullopt};
  // The last member is usage_approved, given both ways so that a reader that fell back to a fixed
  // value would fail on one of them.
  s.doubao_clones = {{"A", dv, false}, {"B", dv2, true}};
  // The receipts cover the five outcomes the reader knows, with Doubao twice: once with all its
  // optional numbers and once with none. Pending has to come back as Pending here, because turning
  // it into Unknown is the work of SettingsStore::load, not of the reader.
  s.voice_creations = {
      {"11111111-1111-4111-8111-111111111111",
       1,
       "q",
       QwenCreationTarget{{QwenRegion::beijing, ""}, "my_name"},
       OutcomeQwenReady{qv},
       true},
      {"22222222-2222-4222-8222-222222222222",
       2,
       "d",
       DoubaoCreationTarget{DoubaoPostpaidSlot{"custom"}},
       OutcomeDoubao{{"S_xyz", DoubaoVoiceState::Training, 5, 3, 9}},
       false},
      {"33333333-3333-4333-8333-333333333333",
       3,
       "u",
       DoubaoCreationTarget{DoubaoPrepaidSlot{"S_abc"}},
       OutcomeUnknown{},
       false},
      {"44444444-4444-4444-8444-444444444444",
       4,
       "r",
       QwenCreationTarget{{QwenRegion::intl, "w"}, "n"},
       OutcomeRejected{},
       false},
      {"55555555-5555-4555-8555-555555555555",
       5,
       "p",
       QwenCreationTarget{{QwenRegion::intl, "w"}, "m"},
       OutcomePending{},
       false},
      {"66666666-6666-4666-8666-666666666666",
       6,
       "m",
       DoubaoCreationTarget{DoubaoPrepaidSlot{"S_q"}},
       OutcomeDoubao{{"S_q", DoubaoVoiceState::NotFound, std::nullopt, std::nullopt, std::nullopt}},
       false},
  };
  // A selection holds the voice's id and not its display name: this is the voice_id of the first
  // Qwen clone above, and the next line has the speaker id of the first Doubao clone.
  s.selected_qwen_clone = "qwen-tts-vc-1";
  s.selected_doubao_clone = "S_abc";
  s.mic_source = "uid:mic";
  s.listen_source = "app:pid:42";
  s.listen_output = "out";
  // Zero is a real volume at the low end of the range, not a sign for unset, so it must be written
  // and read back rather than replaced by the default 100.
  s.speaker_volume = 0;
  s.listen_source_user_selected = true;
  s.hifi_recommendation_dismissed = true;
  s.windows_hifi_default_applied = true;
  s.windows_meeting_speaker_default_applied = true;
  s.windows_cables_verified = "a|b";
  s.speak_monitor_enabled = false;
  s.speak_monitor_volume = 100;
  s.ui_language = "zh";
  s.dark_mode = true;
  s.onboarding_complete = true;
  s.configuration_coach_complete = true;
  // The members are the speak render, speak capture, listen render and listen capture ids, in that
  // order. All four differ, so crossed fields show up, and the first holds a backslash and a quote
  // that need escaping.
  s.windows_audio = {"{0.0.0.00000000}.{a\\b\"c}", "cap", "lr", "lc"};
  s.windows_audio_auto = true;
  return s;
}

// The whole text is compared, so a new key, a changed default or a moved field fails here until
// kDefaultDocument is changed with it. Reading the text back then shows that the written defaults
// and those of Settings{} agree.
TEST(SettingsToml, DefaultRecordIsWrittenInDeclarationOrder) {
  auto text = write_settings_toml(Settings{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultDocument);
  auto back = read_settings_toml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, Settings{});
}

// Goes from record to text to record, then back to text. Comparing records shows that no value was
// lost, but it cannot see the order of keys inside nested tables, so fragments of the text are
// searched for as well.
TEST(SettingsToml, EveryRecordRoundTrips) {
  const Settings s = full_settings();
  auto text = write_settings_toml(s);
  ASSERT_TRUE(text);
  auto back = read_settings_toml(*text);
  ASSERT_TRUE(back) << back.error() << "\n" << *text;
  // The error and the text are printed when the read fails; this comparison is reached only with a
  // record in hand.
  EXPECT_EQ(*back, s);
  // Written twice, the same text.
  EXPECT_EQ(write_settings_toml(*back).value(), *text);
  // Fields inside nested records keep their declared order.
  for (
      std::string_view in_order : {
          R"(attempt_id = "11111111-1111-4111-8111-111111111111", started_at_ms = 1, name = "q", target = )",
          R"({ slot = { Postpaid = { custom_speaker_id = "custom" } }, speaker_id = "S_xyz", state = "Active", model_type = 4294967295 })",
          R"({ voice_id = "qwen-tts-vc-2", target_model = "qwen3.8-livetranslate-flash-realtime", scope = { region = "beijing", workspace_id = "ws-1" }, created_at = "2026-01-02 03:04:05" })",
          R"(outcome = { Doubao = { metadata = { speaker_id = "S_xyz", state = "Training", model_type = 5, available_training_times = 3, created_at_ms = 9 } } }, account_changed = false)",
          R"(outcome = "Pending", account_changed = false)",
          "qwen_meeting_languages.speak_input = \"ja\"\n",
      }) {
    EXPECT_NE(text->find(in_order), std::string::npos) << in_order;
  }
}

// TOML integers are signed 64-bit, while the record's time is unsigned. 9223372036854775808 is
// 2^63, one past the largest TOML value, so the whole write fails instead of storing a wrapped
// negative number.
TEST(SettingsToml, IntegerAboveTomlRangeFailsTheWrite) {
  Settings s;
  s.doubao_clones = {
      {"A",
       {DoubaoPrepaidSlot{"S"}, "S", DoubaoVoiceState::Ready, 5, 9223372036854775808ull},
       false}};
  EXPECT_FALSE(write_settings_toml(s));
  // One less is 2^63 - 1, the largest value that fits. The rest of the record is unchanged, so the
  // number alone decides between failure and success.
  s.doubao_clones[0].voice.created_at_ms = 9223372036854775807ull;
  EXPECT_TRUE(write_settings_toml(s));
}

// Equal venues must give equal text and a changed venue different text, so that two venues can be
// compared through what is written for them.
TEST(SettingsToml, VenueTextIsStable) {
  VenueSettings a, b;
  EXPECT_EQ(write_venue_toml(a), write_venue_toml(b));
  b.additional_outputs.push_back({"x", "ja"});
  EXPECT_NE(write_venue_toml(a), write_venue_toml(b));
  // Keys stand here without the "venue." prefix they have in the full document. The first line
  // takes 17 characters and its line break one more, so the 19th is the "o" that begins the output
  // key: input comes first and output next.
  EXPECT_EQ(write_venue_toml(a).substr(0, 19), "input = \"default\"\no");
}

// Documents that read, and what they read as.
struct ReadCase {
  const char* name;
  const char* document;
  std::function<void(Settings&)> expect;  // applied to Settings{} to give the expected record
};

const Settings kDefaults{};

// Each case is compared as a whole record that starts from Settings{}, so a key absent from the
// document must leave its default, and a stray change to an unrelated field fails too.
TEST(SettingsToml, ReadsWhatThePartsAllow) {
  // The reader and the store share the work on volumes. The reader brings speaker_volume into 0 to
  // 100, so -5 gives 0 and 4000 gives 100, but it passes speak_monitor_volume through up to 255. A
  // monitor value of 150 therefore stays 150 here and is cut to 100 only by SettingsStore::load.
  const std::vector<ReadCase> cases = {
      {"empty", "", [](Settings&) {}},
      {"node only",
       "translation_node = \"singapore\"",
       [](Settings& s) { s.translation_node = NodePreference::Singapore; }},
      {"node as table with empty table",
       "translation_node = { shanghai = {} }",
       [](Settings& s) { s.translation_node = NodePreference::Shanghai; }},
      {"node as standard table with empty array",
       "[translation_node]\nshanghai = []",
       [](Settings& s) { s.translation_node = NodePreference::Shanghai; }},
      {"volume below", "speaker_volume = -5", [](Settings& s) { s.speaker_volume = 0; }},
      {"volume above", "speaker_volume = 4000", [](Settings& s) { s.speaker_volume = 100; }},
      {"monitor 150 kept by the reader",
       "speak_monitor_volume = 150",
       [](Settings& s) { s.speak_monitor_volume = 150; }},
      {"monitor 255",
       "speak_monitor_volume = 255",
       [](Settings& s) { s.speak_monitor_volume = 255; }},
      {"qwen languages partial",
       "[qwen_meeting_languages]\nspeak_output = \"ja\"",
       [](Settings& s) {
         // Naming one member creates the whole group, and the reader fills the other three with
         // "zh", "en" and "zh". Without the table the group would stay absent.
         s.qwen_meeting_languages = QwenMeetingLanguages{"zh", "ja", "en", "zh"};
       }},
      {"routes partial inline",
       "windows_audio = { speak_render_id = \"r\" }",
       [](Settings& s) { s.windows_audio.speak_render_id = "r"; }},
      {"unknown keys skipped",
       "made_up = true\n[venue]\nprovider = \"qwen\"\nmulti_outputs = true",
       [](Settings& s) { s.venue.provider = provider_wire::ProviderKind::QwenLiveTranslate; }},
      {"venue empty", "venue = {}", [](Settings&) {}},
      {"venue output entries",
       "[[venue.additional_outputs]]\noutput = \"o\"\ntarget_language = \"ja\"\nextra = 1",
       [](Settings& s) {
         // The entry's unknown key is skipped, as at the top level. Its two known keys are both
         // required: RefusesWholeDocument has the same table without the language.
         s.venue.additional_outputs = {{"o", "ja"}};
       }},
      {"qwen voice without created_at",
       "[[qwen_clones]]\nname = \"n\"\nextra = 1\n[qwen_clones.voice]\nvoice_id = "
       "\"v\"\ntarget_model = \"m\"\n"
       "scope = { region = { beijing = {} }, workspace_id = \"\", extra = 2 }",
       [](Settings& s) {
         // A created_at that is not given by name reads as absent. The region may be a plain
         // string or, as here, a table whose one key is the name and whose value is an empty
         // table.
         s.qwen_clones = {{"n", {"v", "m", {QwenRegion::beijing, ""}, std::nullopt}}};
       }},
      {"qwen voice positional",
       "qwen_clones = [[\"n\", [\"v\", \"m\", [\"intl\", \"w\"], \"\"]]]",
       [](Settings& s) {
         // An array gives the members in declaration order. The last "" is a created_at that is
         // present and empty, which differs from an absent one. By position it cannot be left out:
         // "qwen positional short" below stops after the scope and is refused.
         s.qwen_clones = {{"n", {"v", "m", {QwenRegion::intl, "w"}, ""}}};
       }},
      {"doubao slot as array, state as table",
       "doubao_clones = [{ name = \"n\", usage_approved = true, voice = { slot = { Prepaid = "
       "[\"S_1\", 7] }, "
       "speaker_id = \"S_1\", state = { Ready = {} }, model_type = 0 } }]",
       [](Settings& s) {
         // The array form of the slot takes its first element and ignores the 7 after it, while
         // the table form refuses an extra key. Named keys may come in any order: usage_approved
         // stands before voice in the document but is the last member of the record.
         s.doubao_clones = {
             {"n",
              {DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::Ready, 0, std::nullopt},
              true}};
       }},
      {"empty doubao list", "doubao_clones = []", [](Settings&) {}},
      {"receipt defaults and unit outcome as table",
       "[[voice_creations]]\nattempt_id = \"a\"\nstarted_at_ms = 0\nname = \"n\"\nextra = 1\n"
       "target = { Doubao = { slot = { Postpaid = { custom_speaker_id = \"c\" } } } }\noutcome = { "
       "Rejected = {} }",
       [](Settings& s) {
         // The closing false is account_changed, which the document does not give; a receipt
         // without it still reads.
         s.voice_creations = {{"a",
                               0,
                               "n",
                               DoubaoCreationTarget{DoubaoPostpaidSlot{"c"}},
                               OutcomeRejected{},
                               false}};
       }},
      {"receipt positional without account_changed",
       "voice_creations = [[\"a\", 1, \"n\", { Qwen = [[\"intl\", \"\"], \"p\"] }, \"Pending\"]]",
       [](Settings& s) {
         // Five elements fill the first five members, and the missing sixth, account_changed,
         // reads as false. A receipt may thus be one short by position, unlike a Qwen voice.
         s.voice_creations = {{"a",
                               1,
                               "n",
                               QwenCreationTarget{{QwenRegion::intl, ""}, "p"},
                               OutcomePending{},
                               false}};
       }},
  };
  for (const auto& c : cases) {
    Settings expected;
    c.expect(expected);
    auto got = read_settings_toml(c.document);
    // A refused document ends the test here, since there is no record to compare. A record that
    // merely differs is reported below and the remaining cases still run.
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, expected) << c.name;
  }
}

// One bad value anywhere refuses the document and no partial record comes back. Keeping the good
// values and setting the bad one aside is what SettingsStore::load_reporting adds for its callers.
TEST(SettingsToml, RefusesWholeDocument) {
  // The limits mirror documents that read: 255 is accepted for the monitor volume and 256 is not,
  // and -5 is a speaker volume to clamp while 55.5 has the wrong type. Leniency differs by type
  // and must not be evened out: an empty array is fine as the value under a node name but not
  // under a region name, and an extra key is skipped in a scope but refused in a slot or a Qwen
  // target.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"syntax", "direction = "},
      {"node other text", "translation_node = \"Shanghai\""},
      {"node integer", "translation_node = 1"},
      {"node empty table", "translation_node = {}"},
      {"node two keys", "translation_node = { auto = {}, shanghai = {} }"},
      {"node non-empty value", "translation_node = { auto = { x = 1 } }"},
      {"node scalar value", "translation_node = { auto = 1 }"},
      {"monitor 256", "speak_monitor_volume = 256"},
      {"monitor -1", "speak_monitor_volume = -1"},
      {"volume float", "speaker_volume = 55.5"},
      {"volume string", "speaker_volume = \"80\""},
      {"dark mode string", "dark_mode = \"true\""},
      {"venue string", "venue = \"x\""},
      {"venue date", "venue = 1979-05-27"},
      {"multi_output string", "[venue]\nmulti_output = \"true\""},
      {"additional outputs table", "[venue.additional_outputs]\noutput = \"o\""},
      {"output without language", "[[venue.additional_outputs]]\noutput = \"o\""},
      {"output empty", "venue = { additional_outputs = [{}] }"},
      {"qwen clones table", "qwen_clones = { a = 1 }"},
      {"qwen clones string", "qwen_clones = \"x\""},
      {"region capital",
       "qwen_clones = [{ name = \"n\", voice = { voice_id = \"v\", target_model = \"m\", scope = { "
       "region = \"Intl\", workspace_id = \"\" } } }]"},
      {"region table with empty array",
       "qwen_clones = [{ name = \"n\", voice = { voice_id = \"v\", target_model = \"m\", scope = { "
       "region = { intl = [] }, workspace_id = \"\" } } }]"},
      {"region empty table",
       "qwen_clones = [{ name = \"n\", voice = { voice_id = \"v\", target_model = \"m\", scope = { "
       "region = {}, workspace_id = \"\" } } }]"},
      {"qwen positional short", "qwen_clones = [[\"n\", [\"v\", \"m\", [\"intl\", \"w\"]]]]"},
      {"doubao without usage_approved",
       "doubao_clones = [{ name = \"n\", voice = { slot = { Prepaid = { speaker_id = \"S\" } }, "
       "speaker_id = \"S\", state = \"Ready\", model_type = 5 } }]"},
      {"doubao without model_type",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Prepaid = { "
       "speaker_id = \"S\" } }, speaker_id = \"S\", state = \"Ready\" } }]"},
      {"doubao slot extra key",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Prepaid = { "
       "speaker_id = \"S\", x = 1 } }, speaker_id = \"S\", state = \"Ready\", model_type = 5 } }]"},
      {"doubao slot bare name",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = \"Prepaid\", "
       "speaker_id = \"S\", state = \"Ready\", model_type = 5 } }]"},
      {"doubao postpaid wrong field",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Postpaid = { "
       "speaker_id = \"S\" } }, speaker_id = \"S\", state = \"Ready\", model_type = 5 } }]"},
      {"doubao state case",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Prepaid = { "
       "speaker_id = \"S\" } }, speaker_id = \"S\", state = \"ready\", model_type = 5 } }]"},
      {"doubao state number",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Prepaid = { "
       "speaker_id = \"S\" } }, speaker_id = \"S\", state = 2, model_type = 5 } }]"},
      {"doubao state table not empty",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Prepaid = { "
       "speaker_id = \"S\" } }, speaker_id = \"S\", state = { Ready = { a = 1 } }, model_type = 5 "
       "} }]"},
      {"model_type negative",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Prepaid = { "
       "speaker_id = \"S\" } }, speaker_id = \"S\", state = \"Ready\", model_type = -1 } }]"},
      {"model_type too large",
       "doubao_clones = [{ name = \"n\", usage_approved = false, voice = { slot = { Prepaid = { "
       "speaker_id = \"S\" } }, speaker_id = \"S\", state = \"Ready\", model_type = 4294967296 } "
       "}]"},
      {"doubao clones table", "[doubao_clones]\na = 1"},
      {"outcome QwenReady string",
       "voice_creations = [{ attempt_id = \"a\", started_at_ms = 1, name = \"n\", target = { "
       "Doubao = { slot = { Prepaid = { speaker_id = \"S\" } } } }, outcome = \"QwenReady\" }]"},
      {"outcome unit with fields",
       "voice_creations = [{ attempt_id = \"a\", started_at_ms = 1, name = \"n\", target = { "
       "Doubao = { slot = { Prepaid = { speaker_id = \"S\" } } } }, outcome = { Rejected = { a = 1 "
       "} } }]"},
      {"target string",
       "voice_creations = [{ attempt_id = \"a\", started_at_ms = 1, name = \"n\", target = "
       "\"Qwen\", outcome = \"Pending\" }]"},
      {"target two keys",
       "voice_creations = [{ attempt_id = \"a\", started_at_ms = 1, name = \"n\", target = { Qwen "
       "= {}, Doubao = {} }, outcome = \"Pending\" }]"},
      {"target extra key beside preferred_name",
       "voice_creations = [{ attempt_id = \"a\", started_at_ms = 1, name = \"n\", target = { Qwen "
       "= { scope = { region = \"intl\", workspace_id = \"\" }, preferred_name = \"p\", x = 1 } }, "
       "outcome = \"Pending\" }]"},
      {"negative start",
       "voice_creations = [{ attempt_id = \"a\", started_at_ms = -1, name = \"n\", target = { "
       "Doubao = { slot = { Prepaid = { speaker_id = \"S\" } } } }, outcome = \"Pending\" }]"},
      {"receipt missing start",
       "voice_creations = [{ attempt_id = \"a\", name = \"n\", target = { Doubao = { slot = { "
       "Prepaid = { speaker_id = \"S\" } } } }, outcome = \"Pending\" }]"},
  };
  for (const auto& [name, doc] : cases) {
    // The loop sees only that a document was refused, not why. A new case should hold a single
    // mistake, or it could pass because of another one; exact messages are checked in the error
    // tests further down.
    auto got = read_settings_toml(doc);
    EXPECT_FALSE(got) << name;
  }
}

// The meeting's and the venue's provider are stored by their keys; any other text is the
// reader's error, which names the text it found and the keys it takes.
TEST(SettingsToml, ProvidersAreReadByTheirStoredKeysAndAnyOtherNameAsDoubao) {
  // These pairs hold in both directions: the key must read as the kind, and a record with that
  // kind must be written with the same key. Changing a key would make files already saved with it
  // read as Doubao.
  const std::pair<std::string_view, provider_wire::ProviderKind> stored[] = {
      {"doubao", provider_wire::ProviderKind::DoubaoAst},
      {"gemini", provider_wire::ProviderKind::GeminiLiveTranslate},
      {"openai", provider_wire::ProviderKind::OpenAiTranslate},
      {"qwen", provider_wire::ProviderKind::QwenLiveTranslate},
  };
  for (const auto& [key, kind] : stored) {
    SCOPED_TRACE(key);
    const std::string doc =
        fmt::format("provider = \"{}\"\n[venue]\nprovider = \"{}\"\n", key, key);
    auto got = read_settings_toml(doc);
    ASSERT_TRUE(got) << got.error();
    // One document sets both providers, so the meeting's and the venue's are shown to go through
    // the same set of keys.
    EXPECT_EQ(got->provider, kind);
    EXPECT_EQ(got->venue.provider, kind);
    auto written = write_settings_toml(*got);
    ASSERT_TRUE(written);
    EXPECT_NE(written->find(fmt::format("provider = \"{}\"", key)), std::string::npos);
  }
  // A name the program does not know reads as Doubao and leaves the rest of the file as it is.
  for (const std::string_view doc : {"provider = \"Qwen\"\ndirection = \"en-zh\"",
                                     "direction = \"en-zh\"\n[venue]\nprovider = \"azure\"",
                                     "provider = \"\"\ndirection = \"en-zh\""}) {
    SCOPED_TRACE(doc);
    auto got = read_settings_toml(doc);
    ASSERT_TRUE(got) << got.error();
    // Matching is exact, so "Qwen" with a capital is as unknown as "azure" or an empty string. The
    // provider the document does not mention is Doubao by default, which is why both can be
    // checked alike. The direction shows that the other keys were still read.
    EXPECT_EQ(got->provider, provider_wire::ProviderKind::DoubaoAst);
    EXPECT_EQ(got->venue.provider, provider_wire::ProviderKind::DoubaoAst);
    EXPECT_EQ(got->direction, "en-zh");
  }
  // Falling back to Doubao is for unknown text only. A value that is not a string is an error and
  // refuses the document like any other wrong type.
  auto typed = read_settings_toml("provider = 3");
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("expected a string"), std::string::npos) << typed.error();
}

// The receipt lacks both attempt_id and name, and the error names attempt_id, the first of them in
// declaration order and not in the order of the document.
TEST(SettingsToml, MissingFieldErrorsNameTheFirstMissingKey) {
  auto r = read_settings_toml(
      "voice_creations = [{ started_at_ms = 1, target = { Doubao = { slot = { Prepaid = { "
      "speaker_id = \"S\" } } } }, outcome = \"Pending\" }]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `attempt_id`");
  r = read_settings_toml("[[venue.additional_outputs]]\noutput = \"o\"");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `target_language`");
  // The slot has a key that is not its own and also lacks custom_speaker_id. The foreign key is
  // what gets reported, along with the name that was expected.
  r = read_settings_toml(
      "doubao_clones = [{ name = \"n\", voice = { slot = { Postpaid = { speaker_id = \"S\" } }, "
      "speaker_id = \"S\", state = \"Ready\", model_type = 5 }, usage_approved = true }]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown field `speaker_id`, expected `custom_speaker_id`");
}

// Errors follow the order of the file, not the order in which the record declares its fields. For
// example, dark_mode is declared after speak_monitor_volume, yet its bad value is reported because
// its line comes first. In the receipt case the unknown outcome is reported although three
// required fields are missing as well, so a bad value goes ahead of a missing key.
TEST(SettingsToml, OfTwoErrorsTheOneFirstInTheFileIsReported) {
  // In each document the error declared later stands first in the file.
  const std::pair<const char*, const char*> cases[] = {
      {"dark_mode = \"yes\"\nspeak_monitor_volume = 256\n",
       "invalid type: string \"yes\", expected a boolean"},
      {"windows_audio = { listen_capture_id = 1 }\nvenue = { multi_output = \"true\" }\n",
       "invalid type: integer `1`, expected a string"},
      {"voice_creations = [{ outcome = \"Done\", attempt_id = 5 }]",
       "unknown variant `Done`, expected one of `Pending`, `Unknown`, `Rejected`, `QwenReady`, "
       "`Doubao`"},
      {"doubao_clones = [{ usage_approved = 1, voice = { model_type = -1 }, name = 2 }]",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [doc, error] : cases) {
    auto r = read_settings_toml(doc);
    ASSERT_FALSE(r) << doc;
    // The full wording is compared, so changing an error text in the reader means changing it here
    // too.
    EXPECT_EQ(r.error(), error) << doc;
  }
}

// Each member has its own set of accepted languages and its own fallback, and one being replaced
// leaves the others alone. Here "yue" is kept as the first member but becomes "en" as the second,
// while "fil" is kept in both of the last two.
TEST(QwenMeetingLanguages, NormalisesEachMemberOnItsOwn) {
  EXPECT_EQ((QwenMeetingLanguages{"yue", "yue", "fil", "fil"}.normalized()),
            (QwenMeetingLanguages{"yue", "en", "fil", "fil"}));
  // The fallbacks are "zh" for the first member, "en" for the third and "zh" for the fourth. Codes
  // are matched by exact case, so "ZH" is replaced, and "uk" is not accepted in the fourth place.
  EXPECT_EQ((QwenMeetingLanguages{"xx", "zh", "ZH", "uk"}.normalized()),
            (QwenMeetingLanguages{"zh", "zh", "en", "zh"}));
  // The same "uk" is accepted as the first member, so a set made of values that fit their places
  // comes back unchanged.
  EXPECT_EQ((QwenMeetingLanguages{"uk", "fa", "az", "en"}.normalized()),
            (QwenMeetingLanguages{"uk", "fa", "az", "en"}));
}

// The id holds one backslash and one quote, and each must gain a backslash in front in the JSON
// and in the TOML. Compact means no blanks between the parts; keys keep their declared order and
// an empty route is still written.
TEST(WindowsAudioRoutes, CompactJsonEscapesInBothForms) {
  WindowsAudioRoutes r{"{0.0.0.00000000}.{a\\b\"c}", "", "x", "y"};
  EXPECT_EQ(
      windows_audio_routes_json(r),
      R"({"speak_render_id":"{0.0.0.00000000}.{a\\b\"c}","speak_capture_id":"","listen_render_id":"x","listen_capture_id":"y"})");
  Settings s;
  s.windows_audio = r;
  EXPECT_NE(write_settings_toml(s).value().find(
                R"(windows_audio.speak_render_id = "{0.0.0.00000000}.{a\\b\"c}")"),
            std::string::npos);
}

// The additional outputs stay stored while multi_output is off but are left out of the result.
// Switching it on gives 1 + 2 = 3 outputs without the list being entered again.
TEST(VenueOutputs, MainOutputThenAdditionalOnlyWhenMultiOutput) {
  VenueSettings v;
  v.output = "main";
  v.additional_outputs = {{"a", "ja"}, {"b", "ko"}};
  EXPECT_EQ(venue_outputs(v).size(), 1u);
  v.multi_output = true;
  auto outs = venue_outputs(v);
  ASSERT_EQ(outs.size(), 3u);
  // The main output comes first and is paired with the venue's own target language, "en" by
  // default. The additional ones follow in list order with the language stored beside them.
  EXPECT_EQ(outs[0], (VenueOutputSettings{"main", "en"}));
  EXPECT_EQ(outs[2].output, "b");
  v.additional_outputs.clear();
  // An empty list with multi_output on still gives the main output, so the result does not become
  // empty.
  EXPECT_EQ(venue_outputs(v).size(), 1u);
}

}  // namespace
}  // namespace velsor::app
