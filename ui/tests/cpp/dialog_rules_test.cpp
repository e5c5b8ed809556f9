// What the sign-in dialog's message row shows, how a typed key is counted, and the key dialog's
// submit on the window: what it checks, what it saves, what it reports and when it closes.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "velsor/texts/notice.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/dialog_rules.hpp"

using velsor::ui::AppWindow;
using velsor::ui::DialogRules;

TEST(DialogRules, MessageLine) {
  // The alert is the application's mark on a taken phone number; the words decide nothing.
  const QString taken =
      QStringLiteral("此手机号码已属于另外一个账号。请使用未注册的手机号码绑定。");
  struct Case {
    QString message;
    bool alert;
    bool sms;
    int mode;
    DialogRules::MessageLine line;
  };
  for (const Case& c : {
           Case{taken, true, true, 2, DialogRules::PhoneTakenLine},
           Case{taken, true, false, 0, DialogRules::PhoneTakenLine},
           Case{QStringLiteral("This phone number belongs to another account. Please link an "
                               "unregistered phone number."),
                true,
                true,
                2,
                DialogRules::PhoneTakenLine},
           // The same words without the mark are an ordinary message.
           Case{taken, false, true, 2, DialogRules::HandlerMessageLine},
           Case{QStringLiteral("请输入有效的手机号"),
                false,
                false,
                2,
                DialogRules::HandlerMessageLine},
           // An alert left over without words shows the hints.
           Case{QString(), true, true, 2, DialogRules::LinkCodeHintLine},
           Case{QString(), false, false, 0, DialogRules::SmsUnavailableLine},
           Case{QString(), false, false, 2, DialogRules::SmsUnavailableLine},
           Case{QString(), false, true, 2, DialogRules::LinkCodeHintLine},
           Case{QString(), false, true, 0, DialogRules::CarrierHintLine},
           Case{QString(), false, true, 7, DialogRules::CarrierHintLine},
       }) {
    SCOPED_TRACE(c.message.toStdString() + " mode " + std::to_string(c.mode));
    EXPECT_EQ(DialogRules::message_line(c.message, c.alert, c.sms, c.mode), c.line);
  }
}

TEST(DialogRules, KeysAreCountedInUserPerceivedCharacters) {
  struct Case {
    QString text;
    int count;
  };
  for (const Case& c : {
           Case{QString(), 0},
           Case{QStringLiteral("sk-abc"), 6},
           // A letter with a combining accent, a thumb with its skin tone, a family joined by
           // zero-width joiners, a flag and a Hangul syllable in conjoining letters: one each.
           Case{QStringLiteral("e\u0301"), 1},
           Case{QStringLiteral("\U0001F44D\U0001F3FD"), 1},
           Case{QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1},
           Case{QStringLiteral("\U0001F1E8\U0001F1F3"), 1},
           Case{QStringLiteral("\u1112\u1161\u11AB"), 1},
           Case{QStringLiteral("ab\r\ncd"), 5},
       }) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(DialogRules::grapheme_count(c.text), c.count);
  }
}

TEST(DialogRules, ShortKeys) {
  const QString eleven = QStringLiteral("abcdefghijk");
  struct Case {
    QString key;
    bool short_key;
  };
  for (const Case& c : {
           Case{QString(), false},
           Case{eleven, true},
           Case{eleven + QStringLiteral("l"), false},
           // Eleven letters and one emoji of several code points are twelve characters.
           Case{eleven + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), false},
           // Eleven accented letters are 22 code units, still eleven characters.
           Case{QStringLiteral("a\u0301").repeated(11), true},
           // The blanks and line breaks a copy from a web page brings along are not part of the
           // key that is saved, so they do not make a key long enough.
           Case{QStringLiteral("  ") + eleven + QStringLiteral("\n"), true},
           Case{QStringLiteral("\u3000") + eleven + QStringLiteral("\u00a0\r\n"), true},
           Case{QStringLiteral("  ") + eleven + QStringLiteral("l\n"), false},
           // Nor do the word "Bearer " in front or an invisible space after it.
           Case{QStringLiteral("Bearer ") + eleven, true},
           Case{QStringLiteral("Bearer ") + eleven + QStringLiteral("l"), false},
           Case{eleven + QStringLiteral("\ufeff"), true},
           // Blanks alone would save no key at all, which removes the one stored.
           Case{QStringLiteral(" ").repeated(12), true},
           Case{QStringLiteral("\n"), true},
           // A blank inside the key is part of it.
           Case{QStringLiteral("abcde fghijk"), false},
       }) {
    SCOPED_TRACE(c.key.toStdString());
    EXPECT_EQ(DialogRules::key_too_short(c.key), c.short_key);
  }
}

TEST(DialogRules, KeysBrokenByAControlCharacter) {
  struct Case {
    QString key;
    bool broken;
  };
  for (const Case& c : {
           Case{QStringLiteral("sk-abcdef-0123456789"), false},
           // The blanks and line breaks around a copied key are not saved.
           Case{QStringLiteral("  sk-abcdef-0123456789\r\n"), false},
           Case{QStringLiteral("\tsk-abcdef-0123456789\n"), false},
           // A blank inside the key is part of it, as the service will judge.
           Case{QStringLiteral("sk-abcdef 0123456789"), false},
           // A key copied across a wrapped line, or with the line after it.
           Case{QStringLiteral("sk-abcdef\n0123456789"), true},
           Case{QStringLiteral("sk-abcdef\r\n0123456789"), true},
           Case{QStringLiteral("sk-abcdef\t0123456789"), true},
           Case{QStringLiteral("sk-abcdef-0123456789\u0000x"), true},
           Case{QStringLiteral("sk-abcdef\u007f0123456789"), true},
           // Invisible characters copied out of a web page: around the key they are not saved,
           // inside it they break it.
           Case{QStringLiteral("\u200bsk-abcdef-0123456789\ufeff"), false},
           Case{QStringLiteral("sk-abcdef\u200b0123456789"), true},
           Case{QStringLiteral("sk-abcdef\u20280123456789"), true},
           // The word an Authorization header puts in front is not saved.
           Case{QStringLiteral("Bearer sk-abcdef-0123456789"), false},
           Case{QString(), false},
       }) {
    SCOPED_TRACE(c.key.toStdString());
    EXPECT_EQ(DialogRules::key_broken_by_control(c.key), c.broken);
  }
}

namespace {

// The workspace handler's answer: the outcome it reports and the id it saved.
struct WorkspaceAnswer {
  int kind = 0;
  QString saved;
};

struct SubmitCase {
  const char* name;
  int service;
  QString key;
  QString workspace;
  std::optional<WorkspaceAnswer> answer;  // absent: the handler must not be asked
  QString error;                          // empty: no problem reported
  bool saves_key;
  bool closes;
  QString workspace_after;
};

}  // namespace

TEST(SubmitApiKey, ChecksSavesAndCloses) {
  const QString key = QStringLiteral("sk-0123456789abcdef");
  const QString short_key = QStringLiteral("sk-01234567");
  const QString url = QStringLiteral("https://dashscope.aliyuncs.com/api/v1/ws/llm-abc");
  const QString too_short = QStringLiteral("密钥看起来不完整，请检查是否整段粘贴");
  const QString broken =
      QStringLiteral("密钥中含有换行、制表符或不可见字符，请只复制密钥本身后重新粘贴");
  const QString bad_workspace = QStringLiteral("请输入北京业务空间 ID 或完整 API URL");
  const QString not_saved = QStringLiteral("业务空间保存失败，请重新保存");
  for (const SubmitCase& c : {
           SubmitCase{"doubao, key", 0, key, {}, std::nullopt, {}, true, true, {}},
           SubmitCase{"doubao, empty key", 0, {}, {}, std::nullopt, {}, false, false, {}},
           SubmitCase{
               "openai, short key", 2, short_key, {}, std::nullopt, too_short, false, false, {}},
           // A key broken inside is told as such, however long it is.
           SubmitCase{"gemini, a line break inside",
                      1,
                      QStringLiteral("sk-01234567\n89abcdef"),
                      {},
                      std::nullopt,
                      broken,
                      false,
                      false,
                      {}},
           SubmitCase{"gemini, a short key broken inside",
                      1,
                      QStringLiteral("sk-0\n1"),
                      {},
                      std::nullopt,
                      broken,
                      false,
                      false,
                      {}},
           SubmitCase{
               "qwen, short key", 3, short_key, url, std::nullopt, too_short, false, false, url},
           SubmitCase{"qwen, key and workspace",
                      3,
                      key,
                      url,
                      WorkspaceAnswer{0, "llm-abc"},
                      {},
                      true,
                      true,
                      "llm-abc"},
           SubmitCase{"qwen, workspace only",
                      3,
                      {},
                      url,
                      WorkspaceAnswer{0, "llm-abc"},
                      {},
                      false,
                      true,
                      "llm-abc"},
           SubmitCase{"qwen, both cleared", 3, {}, {}, WorkspaceAnswer{0, {}}, {}, false, true, {}},
           SubmitCase{"qwen, unknown workspace",
                      3,
                      key,
                      "nonsense",
                      WorkspaceAnswer{1, {}},
                      bad_workspace,
                      false,
                      false,
                      "nonsense"},
           SubmitCase{"qwen, settings not written",
                      3,
                      key,
                      url,
                      WorkspaceAnswer{2, {}},
                      not_saved,
                      false,
                      false,
                      url},
       }) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    window.set_signed_in(true);
    window.set_meeting_service_index(c.service);
    window.set_prestart_passed(true);
    window.set_api_key_input(c.key);
    window.set_active_voice_id(c.workspace);
    std::vector<QString> workspaces;
    std::vector<std::pair<int, QString>> saved;
    window.on_qwen_workspace_changed([&](const QString& typed) {
      workspaces.push_back(typed);
      if (!c.answer) return;
      window.set_voice_choice_kind(c.answer->kind);
      window.set_selected_voice_id(c.answer->saved);
    });
    window.on_save_api_key([&](int service, const QString& k) { saved.emplace_back(service, k); });

    window.submit_api_key();

    EXPECT_EQ(window.get_api_key_dialog_error(), c.error);
    EXPECT_EQ(workspaces.size(), c.answer ? 1U : 0U);
    if (c.answer) {
      EXPECT_EQ(workspaces.front(), c.workspace);
    }
    EXPECT_EQ(saved.size(), c.saves_key ? 1U : 0U);
    if (c.saves_key) {
      EXPECT_EQ(saved.front(), std::make_pair(c.service, c.key));
    }
    EXPECT_EQ(window.get_prestart_passed(), !c.closes);
    EXPECT_EQ(window.get_api_key_input(), c.closes ? QString() : c.key);
    EXPECT_EQ(window.get_active_voice_id(), c.workspace_after);
    // No message quotes the key.
    if (!c.key.isEmpty()) {
      EXPECT_FALSE(window.get_api_key_dialog_error().contains(c.key));
    }
  }
}

TEST(SubmitApiKey, DoesNothingSignedOut) {
  AppWindow window;
  window.set_prestart_passed(true);
  window.set_api_key_input(QStringLiteral("short"));
  int saves = 0;
  window.on_save_api_key([&](int, const QString&) { ++saves; });
  window.submit_api_key();
  EXPECT_TRUE(window.get_prestart_passed());
  EXPECT_TRUE(window.get_api_key_dialog_error().isEmpty());
  EXPECT_EQ(saves, 0);
}

// The venue page's key line tells of the key saved for the service it stood under: the same
// service written again keeps it, another service chosen (by the person or by settings read
// again) takes it down with its failure colour, so nothing said of one key stands under another.
TEST(VenueKeySaveLine, GoesWhenAnotherServiceIsChosen) {
  AppWindow window;
  window.set_venue_service_index(1);
  window.set_venue_key_save_failure(true);
  window.show_venue_key_save_text(
      velsor::texts::Notice(velsor::texts::NoticeKind::venue_key_not_saved));
  const QString said = window.get_venue_key_save_text();
  ASSERT_FALSE(said.isEmpty());
  window.set_venue_service_index(1);
  EXPECT_EQ(window.get_venue_key_save_text(), said);
  EXPECT_TRUE(window.get_venue_key_save_failure());
  window.set_venue_service_index(3);
  EXPECT_EQ(window.get_venue_key_save_text(), QString());
  EXPECT_FALSE(window.get_venue_key_save_failure());
}

TEST(KeyDialogService, FollowsThePageItIsOpenedOn) {
  AppWindow window;
  window.set_meeting_service_index(3);
  window.set_venue_service_index(1);
  EXPECT_EQ(window.get_api_key_dialog_service(), 3);
  window.set_current_page(2);
  EXPECT_EQ(window.get_api_key_dialog_service(), 1);
  window.set_venue_service_index(2);
  EXPECT_EQ(window.get_api_key_dialog_service(), 2);
  window.set_current_page(1);
  EXPECT_EQ(window.get_api_key_dialog_service(), 3);
}
