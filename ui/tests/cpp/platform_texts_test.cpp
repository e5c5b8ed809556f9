// The Linux counterparts of texts that state facts of Windows stay attached to texts the window
// really shows: each key is a runtime text or a window literal, and each such text that names
// Windows has a counterpart. A later edit of a Windows text that forgot its counterpart fails here.
// The window's texts choose their language only through Lang.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velsor/texts/platform_texts.hpp"
#include "velsor/texts/runtime_text.hpp"
#include "velsor/texts/runtime_text_table.hpp"
#include "velsor/ui/cable_guide_rules.hpp"
#include "velsor/ui/globals.hpp"
#include "velsor/ui/setup_example_rules.hpp"

namespace {

struct Literal {
  std::string chinese;
  std::string english;
  std::string where;
};

std::string unescape_js(const QString& quoted) {
  QString out;
  for (qsizetype i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == u'\\' && i + 1 < quoted.size()) {
      const QChar next = quoted[++i];
      out += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
    } else {
      out += quoted[i];
    }
  }
  return out.toStdString();
}

struct QmlFile {
  QString name;
  QString source;
};

// The window's QML files.
std::vector<QmlFile> window_qml_files() {
  const QDir folder(QStringLiteral(VELSOR_UI_TEST_DIR "/../qml/Velsor/Ui"));
  std::vector<QmlFile> files;
  for (const QString& name : folder.entryList({QStringLiteral("*.qml")}, QDir::Files)) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    files.push_back({name, QString::fromUtf8(file.readAll())});
  }
  return files;
}

// Every t("…", "…") of the window's QML files: Lang's, or that of a part with a language input
// of its own (the welcome showcase, the Hi-Fi Cable guide).
std::vector<Literal> window_literals() {
  static const QRegularExpression call(
      QString::fromUtf8(R"re(\b\w+\.t\(\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"\s*\))re"));
  std::vector<Literal> literals;
  for (const QmlFile& file : window_qml_files()) {
    for (auto it = call.globalMatch(file.source); it.hasNext();) {
      const auto match = it.next();
      literals.push_back({unescape_js(match.captured(1)),
                          unescape_js(match.captured(2)),
                          file.name.toStdString()});
    }
  }
  return literals;
}

// The Windows cables and their maker. On Linux the cables are the program's own, under its own
// names (VelsorVirtualMic, VelsorMeetingBus).
bool names_windows_cables(std::string_view text) {
  for (std::string_view name :
       {"VB-CABLE", "VB-Audio", "CABLE Output", "CABLE Input", "Hi-Fi Cable"}) {
    if (text.find(name) != std::string_view::npos) return true;
  }
  return false;
}

// Windows, its key store (by name or by the extension of the files kept in it) or its cables.
bool names_windows(std::string_view text) {
  return text.find("Windows") != std::string_view::npos ||
         text.find("DPAPI") != std::string_view::npos ||
         text.find(".dpapi") != std::string_view::npos || names_windows_cables(text);
}

TEST(PlatformTexts, TheWindowLiteralsAreFound) {
  const auto literals = window_literals();
  // The scan reads the window's files: a handful of known literals must be among its finds.
  std::set<std::string> chinese;
  for (const Literal& l : literals) chinese.insert(l.chinese);
  EXPECT_GT(literals.size(), 50U);
  EXPECT_TRUE(chinese.contains("Windows 音频路由已就绪"));
  EXPECT_TRUE(chinese.contains("双向 Windows 音频路由已就绪"));
  EXPECT_TRUE(chinese.contains("开始 / 停止"));
}

// Every text switches language together only while all of them go through Lang: no QML file but
// Lang reads english_ui; the switches ask the window to change it.
TEST(WindowLanguage, OnlyLangReadsTheLanguageState) {
  static const QRegularExpression state(QStringLiteral(R"(\benglish_ui\b)"));
  int files = 0;
  for (const QmlFile& file : window_qml_files()) {
    ++files;
    if (file.name == QStringLiteral("Lang.qml")) continue;
    EXPECT_FALSE(file.source.contains(state)) << file.name.toStdString() << " reads english_ui";
  }
  EXPECT_GT(files, 50);
}

TEST(PlatformTexts, EveryCounterpartReplacesARuntimeTextOrAWindowLiteral) {
  std::set<std::string> known;
  for (const auto& row : velsor::texts::runtime_text_table()) known.emplace(row.chinese);
  for (const Literal& l : window_literals()) known.insert(l.chinese);
  for (const auto& c : velsor::texts::linux_text_counterparts())
    EXPECT_TRUE(known.contains(std::string(c.windows_chinese)))
        << "no runtime text or window literal is \"" << c.windows_chinese << '"';
}

// A Linux form names the program's own cables, never the Windows ones or their maker.
TEST(PlatformTexts, NoCounterpartNamesTheWindowsCables) {
  for (const auto& c : velsor::texts::linux_text_counterparts()) {
    EXPECT_FALSE(names_windows_cables(c.chinese)) << c.chinese;
    EXPECT_FALSE(names_windows_cables(c.english)) << c.english;
  }
}

TEST(PlatformTexts, EveryTextThatNamesWindowsHasACounterpart) {
  using velsor::texts::linux_text_counterparts;
  std::set<std::string_view> keys;
  for (const auto& c : linux_text_counterparts()) keys.insert(c.windows_chinese);
  auto check = [&](std::string_view chinese, std::string_view english, const std::string& where) {
    if (!names_windows(chinese) && !names_windows(english)) return;
    EXPECT_TRUE(keys.contains(chinese)) << where << ": \"" << chinese << "\" has no counterpart";
  };
  for (const auto& row : velsor::texts::runtime_text_table())
    check(row.chinese, row.english, "runtime text table");
  for (const Literal& l : window_literals()) check(l.chinese, l.english, l.where);
}

// A Linux build's pictures show this system and the program's own cables: the cable guide's
// two steps and the meeting set-up example in both variants and languages. The guide's first
// step offers no download of another vendor's driver.
TEST(PlatformTexts, TheLinuxPicturesShowNoOtherSystemOrVendor) {
  using velsor::platform::BuildPlatform;
  using velsor::ui::CableGuideRules;
  using velsor::ui::SetupExampleRules;
  std::vector<QString> pictures;
  for (const int step : {CableGuideRules::DownloadStep, CableGuideRules::InstallStep})
    pictures.push_back(CableGuideRules::illustration_for(step, BuildPlatform::gnu_linux));
  for (const bool windows_variant : {true, false}) {
    for (const bool english : {true, false}) {
      pictures.push_back(
          SetupExampleRules::screenshot_for(windows_variant, english, BuildPlatform::gnu_linux));
    }
  }
  const QDir module(QStringLiteral(VELSOR_UI_TEST_DIR "/../qml/Velsor/Ui"));
  for (const QString& picture : pictures) {
    SCOPED_TRACE(picture.toStdString());
    QFile file(module.filePath(picture));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string drawing = QString::fromUtf8(file.readAll()).toStdString();
    EXPECT_FALSE(names_windows(drawing));
    for (std::string_view other : {"macOS", "Remove", "Download", "ZIP", "HiFiCableAsioBridge"})
      EXPECT_EQ(drawing.find(other), std::string::npos) << other;
    EXPECT_NE(drawing.find("VelsorMeetingBus"), std::string::npos);
  }
  EXPECT_FALSE(
      CableGuideRules::secondary_shown(CableGuideRules::DownloadStep, BuildPlatform::gnu_linux));
}

// The device library's messages reach the window as its own words: each that names a cable is
// a platform text with its Linux counterpart, never a bare literal. The only other literals
// that name the Windows cables find devices that an earlier installer made, and label a source
// in the log.
TEST(PlatformTexts, TheDeviceLibraryNamesTheWindowsCablesOnlyInItsPlatformTexts) {
  static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
  const std::set<std::string> allowed = {
      "(VB-Audio Virtual Cable)",          // the device names of earlier installers' cables
      "会议扬声器 · Hi-Fi Cable（推荐）",  // the meeting bus source's log label
  };
  const QDir folder(QStringLiteral(VELSOR_UI_TEST_DIR "/../../libs/devices/src"));
  const QStringList files = folder.entryList({QStringLiteral("*.cpp")}, QDir::Files);
  ASSERT_GT(files.size(), 10);
  for (const QString& name : files) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(file.readAll());
    for (auto it = literal.globalMatch(source); it.hasNext();) {
      const std::string text = unescape_js(it.next().captured(1));
      if (!names_windows_cables(text) || allowed.contains(text)) continue;
      ADD_FAILURE() << name.toStdString() << ": \"" << text << "\" names the Windows cables";
    }
  }
}

TEST(PlatformTexts, StoredTextsAndTheLiteralsShowTheLinuxFormsOnThisBuild) {
  if constexpr (velsor::platform::kBuildPlatform != velsor::platform::BuildPlatform::gnu_linux)
    GTEST_SKIP() << "a Windows build shows its texts as written";
  const QString stored =
      QStringLiteral("请在 Windows 隐私设置中允许桌面应用访问麦克风，以翻译你说的话。");
  const auto shown = [&](bool english) {
    return QString::fromStdString(velsor::texts::show_runtime_text(stored.toStdString(), english));
  };
  EXPECT_EQ(shown(false),
            QStringLiteral("请在系统声音设置或 pavucontrol "
                           "中确认麦克风输入设备可用、未静音且音量不为零，以翻译你说的话。"));
  EXPECT_EQ(shown(true),
            QStringLiteral("Check in Sound settings or pavucontrol that your microphone input "
                           "device is present, unmuted and turned up, to translate your speech."));
  const velsor::ui::PlatformTextsGlobal literals;
  const QString zh = QStringLiteral("双向 Windows 音频路由已就绪");
  const QString en = QStringLiteral("Two-way Windows audio routes ready");
  EXPECT_EQ(literals.literal(zh, en, false), QStringLiteral("双向音频路由已就绪"));
  EXPECT_EQ(literals.literal(zh, en, true), QStringLiteral("Two-way audio routes ready"));
  EXPECT_EQ(literals.literal(QStringLiteral("保存"), QStringLiteral("Save"), true),
            QStringLiteral("Save"));
  EXPECT_EQ(literals.literal(QStringLiteral("保存"), QStringLiteral("Save"), false),
            QStringLiteral("保存"));
}

}  // namespace
