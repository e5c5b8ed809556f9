// The window's font lists by interface language, drawn: every English text of the window is set
// in a Latin face (its letters and punctuation never fall to the CJK face, which draws quotes and
// apostrophes full-width), and Chinese in the CJK face.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QGlyphRun>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>
#include <functional>

#include "velsor/texts/runtime_text_table.hpp"
#include "velsor/texts/ui_font.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/interface_fonts.hpp"

using velsor::ui::AppWindow;

namespace {

constexpr int kPixelSize = 14;
// Failures listed in full before the rest are only counted.
constexpr int kListedFailures = 25;

// Letters, digits and punctuation of Latin texts (Basic Latin to Latin Extended-B) and the
// general punctuation block (typographic quotes, dashes, the ellipsis).
bool is_latin_or_punctuation(char32_t c) {
  return (c >= 0x20 && c <= 0x24f) || (c >= 0x2000 && c <= 0x206f);
}

bool is_han(char32_t c) {
  return c >= 0x4e00 && c <= 0x9fff;
}

// The English texts of the window: the runtime text table and the markup's Lang.t pairs.
QStringList english_texts() {
  QStringList texts;
  for (const auto& row : velsor::texts::runtime_text_table())
    texts.append(QString::fromUtf8(row.english.data(), static_cast<qsizetype>(row.english.size())));
  static const QRegularExpression pair(
      QStringLiteral(R"(Lang\.t\(\s*"(?:[^"\\]|\\.)*"\s*,\s*"((?:[^"\\]|\\.)*)\")"));
  QDirIterator files(QStringLiteral(VELSOR_UI_TEST_DIR "/../qml/Velsor/Ui"),
                     {QStringLiteral("*.qml")});
  while (files.hasNext()) {
    QFile file(files.next());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString markup = QString::fromUtf8(file.readAll());
    for (auto match = pair.globalMatch(markup); match.hasNext();) {
      QString text = match.next().captured(1);
      text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
      text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
      texts.append(text);
    }
  }
  return texts;
}

QStringList chinese_texts() {
  QStringList texts;
  for (const auto& row : velsor::texts::runtime_text_table())
    texts.append(QString::fromUtf8(row.chinese.data(), static_cast<qsizetype>(row.chinese.size())));
  return texts;
}

// For each character of `text` that `wanted` picks, the face its glyphs are drawn from.
template <typename Pick>
void for_each_face(const QString& family, const QString& text, Pick wanted,
                   const std::function<void(char32_t, const QString&)>& seen) {
  QFont font(family);
  font.setPixelSize(kPixelSize);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  while (layout.createLine().isValid()) {}
  layout.endLayout();
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text.at(i).unicode();
    qsizetype length = 1;
    if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
      c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      length = 2;
    }
    if (wanted(c) && !QChar::isSpace(c)) {
      for (const QGlyphRun& run : layout.glyphRuns(static_cast<int>(i), static_cast<int>(length)))
        seen(c, run.rawFont().familyName());
    }
    i += length - 1;
  }
}

// Lists the first strays in full and counts the rest.
void note_stray(int& failures, char32_t c, const QString& face, const QString& text) {
  if (++failures <= kListedFailures)
    ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " drawn from "
                  << face.toStdString() << " in \"" << text.toStdString() << "\"";
}

class InterfaceFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    lists_ = velsor::ui::InterfaceFontLists::from(velsor::texts::system_ui_font_families());
    ASSERT_EQ(lists_.english.size(), 2);
    velsor::ui::follow_interface_fonts(window_, lists_);
  }

  AppWindow window_;
  velsor::ui::InterfaceFontLists lists_;
};

// The window's font follows its language, both ways.
TEST_F(InterfaceFonts, TheWindowsFontFollowsItsLanguage) {
  const struct {
    const char* language;
    bool english;
  } steps[] = {{"", false}, {"en", true}, {"", false}, {"en", true}};
  for (const auto& step : steps) {
    ASSERT_TRUE(window_.select_language(QString::fromLatin1(step.language)));
    EXPECT_EQ(window_.get_ui_font_family(),
              step.english ? lists_.english.front() : lists_.chinese.front())
        << step.language;
  }
  // The toolkit keeps the fallbacks' names in lower case.
  EXPECT_EQ(QFont::substitutes(lists_.english.front()).join(u','),
            lists_.english.mid(1).join(u',').toLower());
  EXPECT_EQ(QFont::substitutes(lists_.chinese.front()).join(u','),
            lists_.chinese.mid(1).join(u',').toLower());
}

// The reviewed pictures are drawn with the standard lists: on the faces scripts/setup installs
// (the tests' own font configuration) start-up makes the same ones, so a picture shows what the
// program draws.
TEST_F(InterfaceFonts, StartUpOnTheSetUpsFacesMakesTheListsThePicturesAreDrawnWith) {
  if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"))
    GTEST_SKIP() << "the tests see the machine's own fonts";
  const velsor::ui::InterfaceFontLists standard = velsor::ui::standard_interface_fonts();
  EXPECT_EQ(lists_.english.join(u',').toStdString(), standard.english.join(u',').toStdString());
  EXPECT_EQ(lists_.chinese.join(u',').toStdString(), standard.chinese.join(u',').toStdString());
}

TEST_F(InterfaceFonts, EnglishTextsDrawNoLatinLetterOrPunctuationFromTheCjkFace) {
  ASSERT_TRUE(window_.select_language(QStringLiteral("en")));
  const QString family = window_.get_ui_font_family();
  const QString cjk = lists_.chinese.front();
  const QStringList texts = english_texts();
  ASSERT_GT(texts.size(), 1000);
  int failures = 0;
  for (const QString& text : texts) {
    for_each_face(family, text, is_latin_or_punctuation, [&](char32_t c, const QString& face) {
      if (face.compare(cjk, Qt::CaseInsensitive) != 0) return;
      note_stray(failures, c, face, text);
    });
  }
  EXPECT_EQ(failures, 0) << "characters drawn from the CJK face in English texts";
}

// Chinese texts draw their Han characters from the Chinese CJK face, never another region's.
TEST_F(InterfaceFonts, ChineseTextsDrawHanFromTheChineseFace) {
  ASSERT_TRUE(window_.select_language(QString()));
  const QString family = window_.get_ui_font_family();
  int failures = 0;
  for (const QString& text : chinese_texts()) {
    for_each_face(family, text, is_han, [&](char32_t c, const QString& face) {
      if (face.compare(family, Qt::CaseInsensitive) == 0) return;
      note_stray(failures, c, face, text);
    });
  }
  EXPECT_EQ(failures, 0);
  // Han in an English window (captions, languages named in their own script) comes from the
  // same face.
  ASSERT_TRUE(window_.select_language(QStringLiteral("en")));
  for_each_face(
      window_.get_ui_font_family(),
      QStringLiteral("中文 · Chinese"),
      is_han,
      [&](char32_t, const QString& face) { EXPECT_EQ(face.toStdString(), family.toStdString()); });
}

}  // namespace
