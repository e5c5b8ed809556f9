// Texts that state facts of Windows and their Linux counterparts: what the runtime text lookup
// and the window's literals show on each platform.

#include <gtest/gtest.h>

#include <string>

#include "filled_template.hpp"
#include "velsor/texts/platform_texts.hpp"
#include "velsor/texts/runtime_text.hpp"
#include "velsor/texts/runtime_text_table.hpp"

namespace velsor::texts {
namespace {

using platform::BuildPlatform;

RuntimeTextCatalog catalogue_for(BuildPlatform platform) {
  return RuntimeTextCatalog::build(runtime_text_table(), text_counterparts(platform));
}

using testing::filled;

// A few representative texts, as a Chinese and an English interface show them on Linux and on
// Windows.
TEST(PlatformTexts, RepresentativeTextsInBothLanguagesOnEachPlatform) {
  struct Case {
    std::string stored;
    std::string linux_chinese;
    std::string linux_english;
    std::string windows_english;
  };
  const Case cases[] = {
      {"Windows 音频路由已就绪",
       "音频路由已就绪",
       "Audio routes ready",
       "Windows audio routes ready"},
      {"在此保存的密钥由 Windows DPAPI 加密，不会写入 settings.toml。",
       "在此保存的密钥以 AES-256-GCM 加密，加解密密钥存放在只有你能读取的密钥文件中"
       "（~/.local/share/velsor/protect），不会写入 settings.toml。",
       "Keys saved here are encrypted with AES-256-GCM under a key file only you can read "
       "(~/.local/share/velsor/protect), never written to settings.toml.",
       "Keys saved here are encrypted with Windows DPAPI, never written to settings.toml."},
      {"打开 Windows 设置 → 隐私和安全性 → 麦克风，允许桌面应用访问。",
       "打开系统声音设置或 pavucontrol → 输入设备，选中你的麦克风，取消静音并调高音量。",
       "Open Sound settings or pavucontrol → Input Devices, select your microphone, unmute it "
       "and turn it up.",
       "Open Windows Settings → Privacy & security → Microphone and allow desktop app access."},
      {"Windows 将请求管理员授权，安装随 Velsor 提供的 "
       "VB-CABLE。系统可能要求重启；不会自动重启电脑。",
       "Velsor 自带的安装程序将在你的音频服务器中创建两条虚拟线缆，无需密码，也无需重启电脑；"
       "正在进行的通话不受影响。",
       "Velsor's own installer creates two virtual cables on your audio server. No password or "
       "restart is needed, and an ongoing call is not interrupted.",
       "Windows will ask for administrator authorization to install the included VB-CABLE. A "
       "restart may be required; Velsor will not restart your PC automatically."},
      // Only the English form of this one names Windows; its value stays as it was.
      {"驱动安装失败（3），请查看系统提示",
       "虚拟线缆安装失败（3），请确认音频服务器（PulseAudio 或 PipeWire）正在运行",
       "Virtual cable installation failed (3). Check that the audio server (PulseAudio or "
       "PipeWire) is running.",
       "Audio driver installation failed (3). Check the Windows prompt."},
      // A flagged row: the inserted value is a Windows text too.
      {"Windows 虚拟声卡配置不可用：驱动已安装；请保存工作并重启 Windows 后打开 Velsor",
       "PulseAudio 虚拟声卡配置不可用：虚拟线缆已安装；请重启音频服务器（或注销后重新登录）后打开 "
       "Velsor",
       "PulseAudio virtual device configuration unavailable: The virtual cables are installed. "
       "Restart the audio server (or log out and back in) before opening Velsor.",
       "Windows virtual audio configuration unavailable: The driver is installed. Save your "
       "work and restart Windows before opening Velsor."},
      // A device notice around another text that states a fact of Windows.
      {"刷新音频来源失败，保留原选择：Windows 音频路由未配置",
       "刷新音频来源失败，保留原选择：音频路由未配置",
       "Could not refresh audio sources. Previous selection retained: Audio routes not configured",
       "Could not refresh audio sources. Previous selection retained: Windows audio routes not "
       "configured"},
      // Pieces and codes around a Windows text.
      {"保存 · Windows 音频路由未配置",
       "保存 · 音频路由未配置",
       "Save · Audio routes not configured",
       "Save · Windows audio routes not configured"},
      {"RTC_STATE: Windows 音频路由未配置",
       "RTC_STATE: 音频路由未配置",
       "RTC_STATE: Audio routes not configured",
       "RTC_STATE: Windows audio routes not configured"},
      // Texts that state nothing about Windows are shown as before.
      {"保存", "保存", "Save", "Save"},
      {"无此文本", "无此文本", "无此文本", "无此文本"},
  };
  const RuntimeTextCatalog on_linux = catalogue_for(BuildPlatform::gnu_linux);
  const RuntimeTextCatalog on_windows = catalogue_for(BuildPlatform::windows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(on_linux.show(c.stored, false), c.linux_chinese);
    EXPECT_EQ(on_linux.show(c.stored, true), c.linux_english);
    EXPECT_EQ(on_windows.show(c.stored, false), c.stored);
    EXPECT_EQ(on_windows.show(c.stored, true), c.windows_english);
  }
}

// Every counterpart, filled with values, replaces its Windows text in both languages, and a text
// already in its Linux form is shown in the other language too.
TEST(PlatformTexts, EveryCounterpartReplacesItsWindowsTextInBothLanguages) {
  const RuntimeTextCatalog on_linux = catalogue_for(BuildPlatform::gnu_linux);
  for (const TextCounterpart& c : linux_text_counterparts()) {
    SCOPED_TRACE(c.windows_chinese);
    EXPECT_EQ(on_linux.show(filled(c.windows_chinese), false), filled(c.chinese));
    EXPECT_EQ(on_linux.show(filled(c.windows_chinese), true), filled(c.english));
    EXPECT_EQ(on_linux.show(filled(c.chinese), true), filled(c.english));
    EXPECT_EQ(on_linux.show(filled(c.english), false), filled(c.chinese));
  }
}

// On Linux the cables are installed as the user: a runtime text that asks for administrator
// approval of the installation has a counterpart, and no counterpart asks for it.
TEST(PlatformTexts, NoLinuxFormAsksForAdministratorApproval) {
  auto asks = [](std::string_view text) {
    for (std::string_view word : {"管理员", "pkexec", "admin"}) {
      if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
  };
  for (const RuntimeTextEntry& row : runtime_text_table()) {
    // The macOS installer's own prompt is never a text of this program's Linux or Windows runs.
    if (!asks(row.chinese) || row.chinese.find("macOS") != std::string_view::npos) continue;
    EXPECT_NE(find_text_counterpart(row.chinese, BuildPlatform::gnu_linux), nullptr) << row.chinese;
  }
  for (const TextCounterpart& c : linux_text_counterparts()) {
    EXPECT_FALSE(asks(c.chinese)) << c.chinese;
    EXPECT_FALSE(asks(c.english)) << c.english;
  }
}

TEST(PlatformTexts, AWindowsBuildHasNoCounterpartsAndAnEnglishTextStillTurnsChinese) {
  EXPECT_TRUE(text_counterparts(BuildPlatform::windows).empty());
  EXPECT_EQ(find_text_counterpart("Windows 音频路由已就绪", BuildPlatform::windows), nullptr);
  const RuntimeTextCatalog on_windows = catalogue_for(BuildPlatform::windows);
  EXPECT_EQ(on_windows.show("Windows audio routes ready", false), "Windows 音频路由已就绪");
  // Every row but those only rendered from their kind.
  std::size_t matched = 0;
  for (const RuntimeTextEntry& row : runtime_text_table()) {
    if ((row.flag & kRowRenderedOnly) == 0) ++matched;
  }
  EXPECT_EQ(on_windows.entries().size(), matched);
}

TEST(PlatformTexts, WindowLiteralsFollowThePlatformAndTheLanguage) {
  struct Case {
    const char* chinese;
    const char* english;
    BuildPlatform platform;
    bool english_ui;
    const char* shown;
  };
  const Case cases[] = {
      {"Windows 音频路由未配置",
       "Windows audio routes not configured",
       BuildPlatform::gnu_linux,
       false,
       "音频路由未配置"},
      {"Windows 音频路由未配置",
       "Windows audio routes not configured",
       BuildPlatform::gnu_linux,
       true,
       "Audio routes not configured"},
      {"Windows 音频路由未配置",
       "Windows audio routes not configured",
       BuildPlatform::windows,
       false,
       "Windows 音频路由未配置"},
      {"Windows 音频路由未配置",
       "Windows audio routes not configured",
       BuildPlatform::windows,
       true,
       "Windows audio routes not configured"},
      {"保存", "Save", BuildPlatform::gnu_linux, false, "保存"},
      {"保存", "Save", BuildPlatform::gnu_linux, true, "Save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(window_literal(c.chinese, c.english, c.english_ui, c.platform), c.shown);
  }
}

// The interface's own lookups decide by the platform this program was built for.
TEST(PlatformTexts, TheInterfaceLookupsUseTheBuildPlatform) {
  const RuntimeTextCatalog expected = catalogue_for(platform::kBuildPlatform);
  for (const char* text : {"Windows 音频路由已就绪", "请在 Windows 设置中允许桌面应用访问麦克风"}) {
    for (bool english : {false, true}) {
      EXPECT_EQ(show_runtime_text(text, english), expected.show(text, english));
      EXPECT_EQ(runtime_text::localize(text, english), expected.show(text, english));
    }
  }
  if constexpr (platform::kBuildPlatform == BuildPlatform::gnu_linux) {
    EXPECT_EQ(show_runtime_text("Windows 音频路由已就绪", false), "音频路由已就绪");
    EXPECT_EQ(window_literal("Windows 音频路由已就绪", "Windows audio routes ready", true),
              "Audio routes ready");
  }
}

}  // namespace
}  // namespace velsor::texts
