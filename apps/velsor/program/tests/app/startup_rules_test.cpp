/*
 * Checks the decisions taken around startup, from command line, keys, settings and device state to
 * what the window shows, by comparing return values. Most tests loop over a table of cases and
 * name the failing row through SCOPED_TRACE. The key tests form a chain: effective_credentials
 * merges saved and environment keys, and its result goes to personal_key_ready and
 * personal_key_notice. Notices are compared as kinds with arguments or as rendered text, where
 * false renders Chinese and true English, so a change of wording has to be made here as well. Only
 * the workspace test writes to disk, in a temporary folder.
 */
#include "velsor/program/startup_rules.hpp"

#include "app/settings_bridge.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velsor::program {
namespace {

// Each credential set holds exactly one key, so a rule that looks at the wrong key fails in one of
// the two columns. Gemini, for instance, is ready with the Doubao key "d" and not ready with the
// DashScope key "q".
TEST(StartupRules, ServiceIndexAndKeyFollowOnlyQwenOrDoubao) {
  providers::ProviderCredentials doubao_only{.doubao = "d"};
  providers::ProviderCredentials qwen_only{.dashscope = "q"};
  struct Case {
    provider_wire::ProviderKind provider;
    provider_wire::ProviderKind shown;
    bool ready_with_doubao;
    bool ready_with_qwen;
  };
  // Gemini and OpenAI are shown as the Doubao service and take its key state.
  constexpr provider_wire::ProviderKind kDoubao = provider_wire::ProviderKind::DoubaoAst,
                                        kQwen = provider_wire::ProviderKind::QwenLiveTranslate;
  // The braces deduce an initializer_list only if every element has the same type, which is why
  // each row spells out Case.
  for (const auto& c :
       {Case{kDoubao, kDoubao, true, false},
        Case{provider_wire::ProviderKind::GeminiLiveTranslate, kDoubao, true, false},
        Case{provider_wire::ProviderKind::OpenAiTranslate, kDoubao, true, false},
        Case{kQwen, kQwen, false, true}}) {
    SCOPED_TRACE(provider_wire::provider_key(c.provider));
    EXPECT_EQ(meeting_service(c.provider), c.shown);
    EXPECT_EQ(personal_key_ready(c.provider, doubao_only), c.ready_with_doubao);
    EXPECT_EQ(personal_key_ready(c.provider, qwen_only), c.ready_with_qwen);
  }
}

TEST(StartupRules, CommandLineKnowsItsSwitchesAndTheToolkitsOptionsOnly) {
  struct Case {
    // The words after the program's own name; no row carries that name as its first element.
    std::vector<const char*> args;
    bool list_devices;
    bool hifi_setup;
    // The first unknown option only. Reading goes on after it: "-V --version" reports "-V" and
    // still sets version, and of "--list-audio-device" and "--verbose" the earlier one is
    // reported.
    std::optional<std::string> unknown;
    // Defaulted, so that only the rows about help and version need to write the last two values.
    bool help = false;
    bool version = false;
  };
  const Case cases[] = {
      {{}, false, false, std::nullopt},
      {{"--list-audio-devices"}, true, false, std::nullopt},
      {{"--hifi-setup", "--list-audio-devices"}, true, true, std::nullopt},
      // The window toolkit's options, with one dash or two, a value after them or after "=".
      {{"-platform", "offscreen", "--style", "Basic", "-qmljsdebugger=port:1234", "-reverse"},
       false,
       false,
       std::nullopt},
      // A word that is no option is ignored.
      {{"meeting.wav", "--hifi-setup"}, false, true, std::nullopt},
      {{"--help"}, false, false, std::nullopt, true},
      {{"--version"}, false, false, std::nullopt, false, true},
      {{"--version", "--help"}, false, false, std::nullopt, true, true},
      // Only the long forms: a short one, or a value, is no option of the program.
      {{"-h"}, false, false, "-h"},
      {{"-V", "--version"}, false, false, "-V", false, true},
      {{"--version=1"}, false, false, "--version=1"},
      {{"--hifi-setup", "--list-audio-device", "--verbose"}, false, true, "--list-audio-device"},
      {{"--platformx"}, false, false, "--platformx"},
      // A lone dash is no option.
      {{"-"}, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Copied into std::string first, because GoogleTest prints a const char* with its address,
    // which would clutter the trace.
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    const CommandLine line = read_command_line(c.args);
    EXPECT_EQ(line.list_devices, c.list_devices);
    EXPECT_EQ(line.hifi_setup, c.hifi_setup);
    EXPECT_EQ(line.unknown, c.unknown);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
  }
  const std::string usage = command_line_usage();
  // The list is kept by hand: a new switch is checked against the usage text only once it is added
  // here.
  for (const char* option : {"--list-audio-devices", "--hifi-setup", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // The refusal is one line quoting the option, followed by the whole usage text.
  EXPECT_EQ(command_line_refusal("--verbose"), "velsor: unknown option '--verbose'\n" + usage);
}

// The empty id has index 0 and the two listed voices follow it. An id outside the list gives -1
// and not 0, so a caller can tell a custom voice from an empty choice and must not use the result
// as a position unchecked.
TEST(StartupRules, VoiceOptionIndex) {
  EXPECT_EQ(voice_option_index(""), 0);
  EXPECT_EQ(voice_option_index("zh_female_vv_uranus_bigtts"), 1);
  EXPECT_EQ(voice_option_index("zh_male_jingqiangkanye_emo_mars_bigtts"), 2);
  EXPECT_EQ(voice_option_index("S_custom_clone"), -1);
}

// The merge goes field by field: an environment key wins where there is one, otherwise the saved
// key stands. Doubao has both and becomes "env-d", Gemini has only the saved "file-g", and OpenAI
// has only "env-o".
TEST(StartupRules, EnvironmentKeysWinForThisRunOnly) {
  app::Credentials stored{
      .doubao = "file-d", .gemini = "file-g", .openai = std::nullopt, .qwen = "file-q"};
  providers::ProviderCredentials env;
  env.doubao = "env-d";
  env.openai = "env-o";
  const auto keys = effective_credentials(stored, env, "");
  EXPECT_EQ(keys.doubao, "env-d");
  EXPECT_EQ(keys.gemini, "file-g");
  EXPECT_EQ(keys.openai, "env-o");
  // The saved field is called qwen and the merged one dashscope; they carry the same key.
  EXPECT_EQ(keys.dashscope, "file-q");
  // An empty workspace in the settings comes out as no value, not as an engaged empty string.
  EXPECT_EQ(keys.qwen_workspace_id, std::nullopt);
  // The saved set must come through the merge unchanged, or an environment key would outlast this
  // run as soon as the set was stored again.
  EXPECT_EQ(stored.doubao, "file-d");
}

// A key of the environment that no service can take (a control character inside) leaves its
// service without a key, the saved one not standing in, and the window says the key is broken,
// as the key dialog says it, where a start on it would have failed as a network failure.
TEST(StartupRules, ARefusedEnvironmentKeyIsNotReplacedAndIsShownBroken) {
  app::Credentials stored{
      .doubao = "file-d", .gemini = "file-g", .openai = std::nullopt, .qwen = "file-q"};
  providers::ProviderCredentials env;
  // Only the refusal mark is set; the key fields stay empty. Without the mark this would look like
  // a variable that was never set, and "file-d" would be used.
  env.refused.doubao = true;
  env.refused.dashscope = true;
  const auto keys = effective_credentials(stored, env, "");
  EXPECT_EQ(keys.doubao, std::nullopt);
  EXPECT_EQ(keys.dashscope, std::nullopt);
  // The refusal counts per service: Gemini was not refused, so its saved key still applies.
  EXPECT_EQ(keys.gemini, "file-g");
  constexpr auto kDoubao = provider_wire::ProviderKind::DoubaoAst;
  constexpr auto kQwen = provider_wire::ProviderKind::QwenLiveTranslate;
  constexpr auto kGemini = provider_wire::ProviderKind::GeminiLiveTranslate;
  constexpr auto kOpenAi = provider_wire::ProviderKind::OpenAiTranslate;
  EXPECT_FALSE(personal_key_ready(kDoubao, keys));
  EXPECT_FALSE(personal_key_ready(kQwen, keys));
  // Three states are told apart. A refused key is incomplete, a present one configured, and
  // OpenAI, with neither a key nor a refusal, is missing.
  EXPECT_EQ(personal_key_notice(kDoubao, keys), texts::NoticeKind::key_incomplete);
  EXPECT_EQ(personal_key_notice(kQwen, keys), texts::NoticeKind::key_incomplete);
  EXPECT_EQ(personal_key_notice(kGemini, keys), texts::NoticeKind::key_configured);
  EXPECT_EQ(personal_key_notice(kOpenAi, keys), texts::NoticeKind::key_missing);
  // A key saved from the dialog afterwards is in force.
  auto saved = keys;
  // The copy keeps whatever marked Doubao as refused, so a key that is present has to outrank that
  // mark. A notice that tested the mark first would go on calling the newly typed key broken.
  saved.doubao = "typed-d";
  EXPECT_EQ(personal_key_notice(kDoubao, saved), texts::NoticeKind::key_configured);
}

// A key saved before the dialog refused what a copy brings along, or written into the file by
// hand, is used as the dialog would save it now, and one broken inside is shown broken, the file
// left as it is.
TEST(StartupRules, SavedKeysAreKeptAsTheDialogKeepsThem) {
  // One fault per key. Doubao has a "Bearer " prefix and a line end, which can be stripped. Gemini
  // has a line break inside and Qwen a Unicode line separator inside, which cannot. OpenAI holds
  // just blanks and a zero-width space, so nothing is left of it.
  const app::Credentials stored{.doubao = "Bearer file-d\r\n",
                                .gemini = "file\ng",
                                .openai = " \u200b ",
                                .qwen = "file-q\u2028q"};
  const auto keys = effective_credentials(stored, {}, "");
  EXPECT_EQ(keys.doubao, "file-d");
  EXPECT_EQ(keys.gemini, std::nullopt);
  EXPECT_EQ(keys.openai, std::nullopt);
  EXPECT_EQ(keys.dashscope, std::nullopt);
  // A missing key alone does not mean a refused one. Doubao was cleaned and is usable, and OpenAI
  // was in effect empty, so neither is marked; Gemini and Qwen had real content that was broken.
  EXPECT_FALSE(keys.refused.doubao);
  EXPECT_TRUE(keys.refused.gemini);
  EXPECT_FALSE(keys.refused.openai);
  EXPECT_TRUE(keys.refused.dashscope);
  EXPECT_EQ(personal_key_notice(provider_wire::ProviderKind::QwenLiveTranslate, keys),
            texts::NoticeKind::key_incomplete);
  // Cleaning works on the merged result, so the saved value still has its line break.
  EXPECT_EQ(stored.gemini, "file\ng");
}

// The workspace id from the settings arrives as the third argument, apart from the saved keys. It
// is used only while the environment has none, and an empty setting does not hide the
// environment's id.
TEST(StartupRules, WorkspaceFromEnvironmentBeforeSettings) {
  providers::ProviderCredentials env;
  EXPECT_EQ(effective_credentials({}, env, "ws-settings").qwen_workspace_id, "ws-settings");
  env.qwen_workspace_id = "ws-env";
  EXPECT_EQ(effective_credentials({}, env, "ws-settings").qwen_workspace_id, "ws-env");
  EXPECT_EQ(effective_credentials({}, env, "").qwen_workspace_id, "ws-env");
}

TEST(StartupRules, TheStoredQwenWorkspaceLoadsAsItsId) {
  // A full address built around the suffix constant, so the case follows that constant if it
  // changes. Loading has to drop the scheme, the suffix and the path and keep "abc-1".
  const std::string url =
      "https://abc-1" + std::string(providers::qwen::kBeijingWorkspaceSuffix) + "/api/v1";
  const std::pair<std::string, std::string> cases[] = {
      {"  abc-1 ", "abc-1"},
      {url, "abc-1"},
      // Neither an id nor a workspace address: kept as written, for the user to correct.
      {"not a workspace", "not a workspace"},
  };
  for (const auto& [stored, loaded] : cases) {
    SCOPED_TRACE(stored);
    // A new folder for each case, so no row can read the settings file of the row before.
    test::TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load reads it. The value goes between the quotes unescaped, so a case must not
    // contain a quote or a backslash.
    std::ofstream(dir.path() / "settings.toml") << "qwen_workspace_id = \"" << stored << "\"\n";
    EXPECT_EQ(program_settings_store(dir.path())->load().qwen_workspace_id, loaded);
  }
}

// The whole line is compared, so the order and spelling of its fields are fixed. The workspace id
// is given as true or false too, and "ws-1" does not appear.
TEST(StartupRules, CredentialsLineShowsPresenceNeverKeys) {
  const providers::ProviderCredentials keys{.doubao = "secret-doubao", .qwen_workspace_id = "ws-1"};
  const auto line = credentials_log_line(keys);
  EXPECT_EQ(line, "VELSOR_CREDENTIALS doubao=true qwen=false qwen_workspace=true gemini=false");
  // Already implied by the comparison above, but it keeps the rule in force when someone edits the
  // expected line.
  EXPECT_EQ(line.find("secret"), std::string::npos);
}

// Speaking needs speak_ok with virtual_mic_ready, and listening needs listen_ok with output_ok.
// Ends of different directions do not combine: speak_ok with output_ok is not ready. Despite its
// name, listen_route_ready is also true when only the speaking direction is complete.
TEST(StartupRules, RouteReadyAsSoonAsOneDirectionHasBothEnds) {
  struct Case {
    DeviceView flags;
    bool ready;
  };
  // The designated initializers must follow the order in which DeviceView declares its fields; C++
  // rejects any other order.
  for (const auto& c : {
           Case{{}, false},
           Case{{.speak_ok = true, .virtual_mic_ready = true}, true},
           Case{{.speak_ok = true, .output_ok = true}, false},
           Case{{.listen_ok = true, .output_ok = true}, true},
           Case{{.has_meeting_bus_choice = true, .listen_ok = true}, false},
           Case{{.listen_ok = true, .virtual_mic_ready = true}, false},
       }) {
    EXPECT_EQ(listen_route_ready(c.flags), c.ready);
  }
}

TEST(StartupRules, TheKeysLookUpIsShownAsItsPlaceAndWhatThePersonMustKnow) {
  using platform::KeyPlace;
  struct Case {
    const char* what;
    KeyPlace place;
    // Separates the two key_file rows: with it set the storage is shown as no_keyring, without it
    // as key_file.
    bool no_secret_service;
    KeyStorageShown storage;
    texts::Notice notice;
    // True where the keys could not be reached: locked, unavailable and failed. It cannot be
    // derived from the notice, since the failed row withholds the keys with an empty notice.
    bool withheld;
  };
  // Locked and unavailable are still shown as keyring storage, because that is where the keys are;
  // the notice carries the trouble. A failed key folder is shown as key_file.
  const Case cases[] = {
      {"in the keyring",
       KeyPlace::keyring,
       false,
       KeyStorageShown::keyring,
       texts::Notice{},
       false},
      {"no keyring runs",
       KeyPlace::key_file,
       true,
       KeyStorageShown::no_keyring,
       texts::Notice{},
       false},
      {"a keyring that could not take the key",
       KeyPlace::key_file,
       false,
       KeyStorageShown::key_file,
       texts::Notice{},
       false},
      {"locked",
       KeyPlace::locked,
       false,
       KeyStorageShown::keyring,
       texts::Notice(texts::NoticeKind::keys_locked),
       true},
      {"gone away",
       KeyPlace::unavailable,
       false,
       KeyStorageShown::keyring,
       texts::Notice(texts::NoticeKind::keyring_unreachable),
       true},
      {"the key folder failed",
       KeyPlace::failed,
       false,
       KeyStorageShown::key_file,
       texts::Notice{},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh status for each row leaves set_aside at its default, so no notice about kept files
    // gets into these cases.
    platform::KeyStatus status;
    status.place = c.place;
    status.no_secret_service = c.no_secret_service;
    const auto shown = key_status_shown(status);
    EXPECT_EQ(shown.storage, c.storage);
    EXPECT_EQ(shown.notice, c.notice);
    EXPECT_EQ(shown.keys_withheld, c.withheld);
  }
  // Files kept aside because their key was removed are named by what they held, with the folder
  // they stay in, and a new key opens what is saved from now on. The window names no file.
  platform::KeyStatus aside;
  aside.place = KeyPlace::keyring;
  // Each pair is the original path and the path it was moved to. The original name decides what
  // the file held, here keys and sign-in together, and "/c" is the folder of the kept files.
  aside.set_aside = {{"/c/credentials.dpapi", "/c/credentials.dpapi.key-lost-20261219-103000"},
                     {"/c/auth.dpapi", "/c/auth.dpapi.key-lost-20261219-103000"}};
  const auto shown = key_status_shown(aside);
  using texts::NoticeKind;
  // What was kept is itself a notice inside the notice, not finished text, so it is put into words
  // only when the outer one is rendered, in the same language.
  EXPECT_EQ(shown.notice,
            texts::Notice(NoticeKind::keys_set_aside,
                          {texts::Notice(NoticeKind::kept_keys_and_sign_in), "/c"}));
  EXPECT_EQ(texts::render(shown.notice, false),
            "数据保护密钥已不存在（已从桌面密钥环中删除，或密钥文件已删除），已保存的 API 密钥和"
            "登录信息无法再打开，原文件保留在 /c");
  EXPECT_EQ(texts::render(shown.notice, true),
            "The data-protection key is gone (removed from the desktop keyring, or its key file "
            "deleted), so the saved API keys and the sign-in can no longer be opened; the files "
            "were kept in /c");
  // One file alone, and a file the program does not know by name.
  struct Kept {
    std::filesystem::path from;
    // Either a notice, for contents the program can describe in both languages, or plain text, for
    // a file name that is the same in each.
    texts::NoticeArg what;
  };
  // A known file is described by its contents. An unknown one is named as it is now called in the
  // folder, with the added ending, since that is the name the user will find there.
  for (const Kept& c : {Kept{"/c/auth.dpapi", texts::Notice(NoticeKind::kept_sign_in)},
                        Kept{"/c/other.bin", "other.bin.key-lost-20261219-103000"}}) {
    platform::KeyStatus one;
    one.place = KeyPlace::keyring;
    one.set_aside = {{c.from, c.from.string() + ".key-lost-20261219-103000"}};
    EXPECT_EQ(key_status_shown(one).notice,
              texts::Notice(NoticeKind::keys_set_aside, {c.what, "/c"}))
        << c.from;
  }
  // Files set aside do not withhold the keys: the place is a working keyring, so new keys can be
  // saved.
  EXPECT_FALSE(shown.keys_withheld);
}

TEST(StartupRules, StatusNoticeLastApplicableWins) {
  using texts::NoticeKind;
  // The arguments are, in order: a route is ready, the detector's notice if it made one, the
  // credentials could not be read, and the missing helper's path if it is missing. With nothing to
  // report the notice is empty.
  EXPECT_TRUE(startup_status_notice(true, std::nullopt, false).empty());
  EXPECT_EQ(startup_status_notice(false, std::nullopt, false).kind(), NoticeKind::no_route);
  // The detector's notice is carried as it was made.
  const texts::Notice unreadable(NoticeKind::driver_identities_unreadable);
  // The detector's notice replaces no_route, although no route is ready here either, and goes
  // inside audio_setup_unavailable as its argument.
  EXPECT_EQ(startup_status_notice(false, unreadable, false),
            texts::Notice(NoticeKind::audio_setup_unavailable, {unreadable}));
  // Unreadable credentials outrank the other two conditions, both of which hold here.
  EXPECT_EQ(startup_status_notice(false, unreadable, true).kind(),
            NoticeKind::credentials_unreadable);
  EXPECT_EQ(startup_status_notice(true, std::nullopt, true).kind(),
            NoticeKind::credentials_unreadable);
  const std::optional<std::string> helper("/opt/velsor/bin/velsor-audio-host");
  EXPECT_EQ(startup_status_notice(true, std::nullopt, false, helper),
            texts::Notice(NoticeKind::helper_missing, {"/opt/velsor/bin/velsor-audio-host"}));
  EXPECT_EQ(texts::render(startup_status_notice(true, std::nullopt, false, helper), false),
            "找不到音频采集程序 /opt/velsor/bin/velsor-audio-host，无法采集应用或系统声音");
  // The helper's path is the last argument but does not win by it: a missing route is reported
  // first, and helper_missing shows only when a route is ready.
  EXPECT_EQ(startup_status_notice(false, std::nullopt, false, helper).kind(), NoticeKind::no_route);
}

TEST(StartupRules, SettingsLoadNotice) {
  // A default LoadedSettings has nothing to tell, so a clean load shows no notice.
  EXPECT_TRUE(settings_load_notice({}).empty());
  // The fields are filled by position: settings, whether the load failed, where the original was
  // kept, keys put back to defaults, keys given again, and tables opened more than once. Only the
  // file name of the kept path reaches the text.
  EXPECT_EQ(texts::render(settings_load_notice(
                              {{}, true, "/home/p/.config/Velsor/settings.toml.bad", {}, {}, {}}),
                          false),
            "设置文件无法读取，本次使用默认设置；原文件保留为 settings.toml.bad");
  // Neither copied nor moved: nothing to name.
  EXPECT_EQ(texts::render(settings_load_notice({{}, true, {}, {}, {}, {}}), true),
            "The settings file could not be read, so the defaults are in use");
  // A file read in part names what went back to its default.
  const app::LoadedSettings in_part{{},
                                    false,
                                    "/home/p/.config/Velsor/settings.toml.bad",
                                    {"ui_language", "qwen_clones[1]"},
                                    {},
                                    {}};
  EXPECT_EQ(texts::render(settings_load_notice(in_part), false),
            "设置文件中有几项无法读取，已改用默认值：ui_language, "
            "qwen_clones[1]；其余设置照常保留，原文件保留为 "
            "settings.toml.bad");
  EXPECT_EQ(texts::render(settings_load_notice(in_part), true),
            "Some values in the settings file could not be read and are back at their defaults: "
            "ui_language, qwen_clones[1]; everything else was kept, and the file as it was is kept "
            "as settings.toml.bad");
  // Without a kept path the closing clause about the file is left out.
  EXPECT_EQ(texts::render(settings_load_notice({{}, false, {}, {"dark_mode"}, {}, {}}), true),
            "Some values in the settings file could not be read and are back at their defaults: "
            "dark_mode; everything else was kept");
  // A key given again is named as such: its first value is in use, not the default.
  const app::LoadedSettings repeated{
      {}, false, "/home/p/.config/Velsor/settings.toml.bad", {}, {"speaker_volume"}, {}};
  EXPECT_EQ(texts::render(settings_load_notice(repeated), true),
            "speaker_volume is given more than once in the settings file: the first is in use, "
            "the later ones were left out; the file as it was is kept as settings.toml.bad");
  EXPECT_EQ(texts::render(settings_load_notice(repeated), false),
            "设置文件中 speaker_volume 出现了不止一次，现用第一处，其后的已略去；原文件保留为 "
            "settings.toml.bad");
  // With values that went back, one line each, the file named once.
  app::LoadedSettings both = in_part;
  // The sentence about defaults comes first and takes the clause about the kept file; the one
  // about repeated keys follows on its own line without it.
  both.repeated = {"venue.input"};
  EXPECT_EQ(texts::render(settings_load_notice(both), true),
            "Some values in the settings file could not be read and are back at their defaults: "
            "ui_language, qwen_clones[1]; everything else was kept, and the file as it was is kept "
            "as settings.toml.bad\nvenue.input is given more than once in the settings file: the "
            "first is in use, the later ones were left out");
  // A key given again whose first value did not read is at its default, and said so once.
  app::LoadedSettings unread = in_part;
  unread.set_aside = {"speaker_volume", "dark_mode"};
  // speaker_volume is in both lists. It leaves the sentences on defaults and on repeats and gets
  // one of its own between them, leaving dark_mode in the first and venue.input in the last.
  unread.repeated = {"speaker_volume", "venue.input"};
  EXPECT_EQ(texts::render(settings_load_notice(unread), true),
            "Some values in the settings file could not be read and are back at their defaults: "
            "dark_mode; everything else was kept, and the file as it was is kept as "
            "settings.toml.bad\nspeaker_volume is given more than once in the settings file and "
            "the first could not be read: it is back at its default, and the later ones were left "
            "out\nvenue.input is given more than once in the settings file: the first is in use, "
            "the later ones were left out");
  // With only the shared key the other two sentences vanish, and the clause about the kept file
  // moves to the one that remains.
  unread.set_aside = {"speaker_volume"};
  unread.repeated = {"speaker_volume"};
  EXPECT_EQ(texts::render(settings_load_notice(unread), false),
            "设置文件中 speaker_volume 出现了不止一次，第一处无法读取，已改用默认值，其后的已略去；"
            "原文件保留为 settings.toml.bad");
  // A table opened twice is read as one: nothing under it went back.
  app::LoadedSettings joined{
      {}, false, "/home/p/.config/Velsor/settings.toml.bad", {}, {}, {"venue", "windows_audio"}};
  EXPECT_EQ(texts::render(settings_load_notice(joined), true),
            "[venue], [windows_audio] appears more than once in the settings file: the values "
            "under each were read together; the file as it was is kept as settings.toml.bad");
  // Repeated keys come before joined tables, so the kept file is now named in the first line and
  // no longer in the one about tables.
  joined.repeated = {"venue.input"};
  EXPECT_EQ(texts::render(settings_load_notice(joined), false),
            "设置文件中 venue.input 出现了不止一次，现用第一处，其后的已略去；原文件保留为 "
            "settings.toml.bad\n设置文件中 [venue], [windows_audio] "
            "出现了不止一次，各处下的设置已合在一起读取");
}

// A file that did not load is not a first start: the defaults, without the first-run screens.
TEST(StartupRules, SettingsInUse) {
  app::Settings read;
  read.speaker_volume = 40;
  // With the failure flag false the settings pass through unchanged, volume 40 included.
  EXPECT_EQ(settings_in_use({read, false, {}, {}, {}, {}}), read);
  // A file read in part keeps its own first-run flags.
  EXPECT_EQ(settings_in_use({read, false, "/c/settings.toml.bad", {"dark_mode"}, {}, {}}), read);
  app::Settings defaults_after_a_bad_file;
  // These two flags are the only difference from plain defaults that a failed load may make.
  defaults_after_a_bad_file.onboarding_complete = true;
  defaults_after_a_bad_file.configuration_coach_complete = true;
  EXPECT_EQ(settings_in_use({{}, true, "/c/settings.toml.bad", {}, {}, {}}),
            defaults_after_a_bad_file);
  // The failure flag alone decides; it makes no difference whether a copy of the file could be
  // kept.
  EXPECT_EQ(settings_in_use({{}, true, {}, {}, {}, {}}), defaults_after_a_bad_file);
  // No file at all is a first start.
  EXPECT_EQ(settings_in_use({}), app::Settings{});
}

TEST(StartupRules, QueueLabel) {
  using velsor::Direction;
  auto shown = [](const texts::Notice& notice, bool english) {
    return texts::render(notice, english);
  };
  // Being disconnected outranks a known amount: the 1200 is not shown.
  EXPECT_EQ(shown(direction_queue_label(Direction::Speak, false, 1200), false), "我说待播：未连接");
  // Connected but with no figure yet reads as switching.
  EXPECT_EQ(shown(direction_queue_label(Direction::Listen, true, std::nullopt), false),
            "我听待播：切换中");
  // The amount is in milliseconds and is shown in seconds with two decimals, 1234 becoming 1.23.
  EXPECT_EQ(shown(direction_queue_label(Direction::Speak, true, 1234), false), "我说待播：1.23 秒");
  // Zero is a real amount and shows as 0.00, unlike a missing one.
  EXPECT_EQ(shown(direction_queue_label(Direction::Listen, true, 0), true),
            "Listen queued: 0.00 s");
  EXPECT_EQ(shown(direction_queue_label(Direction::Speak, false, std::nullopt), true),
            "Speak queued: disconnected");
}

// Fixes the position of each preference by number, so reordering the enum or the choices without
// adjusting the other shows up here.
TEST(StartupRules, NodeIndex) {
  EXPECT_EQ(node_index(app::NodePreference::Auto), 0);
  EXPECT_EQ(node_index(app::NodePreference::Shanghai), 1);
  EXPECT_EQ(node_index(app::NodePreference::Singapore), 2);
}

}  // namespace
}  // namespace velsor::program
