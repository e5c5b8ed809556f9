// A probe of notices of the runtime text table rendered in both interface languages with the
// font lists that start-up chooses.

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QSignalSpy>
#include <memory>

#include "test_support.hpp"
#include "velsor/texts/notice.hpp"
#include "velsor/texts/ui_font.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/interface_fonts.hpp"
#include "velsor/ui/qml_types.hpp"

using velsor::ui::AppWindow;

namespace {

// Two pictures of the same text differ only in anti-aliasing noise below this share of pixels.
constexpr double kMaxDifferingPixelShare = 0.01;
// A pixel counts as different when a channel differs by more than this.
constexpr int kChannelTolerance = 48;

double differing_share(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1.0;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  qint64 differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row);
      const QRgb q = y.pixel(col, row);
      if (std::abs(qRed(p) - qRed(q)) > kChannelTolerance ||
          std::abs(qGreen(p) - qGreen(q)) > kChannelTolerance ||
          std::abs(qBlue(p) - qBlue(q)) > kChannelTolerance)
        ++differing;
    }
  }
  return static_cast<double>(differing) / static_cast<double>(x.width() * x.height());
}

// Renders the probe component over `window` and returns its lines and its picture.
struct Probe {
  QStringList lines;
  QImage picture;
};

Probe render_probe(AppWindow& window) {
  QQmlEngine engine;
  velsor::ui::prepare_engine(engine, window);
  QQmlComponent component(
      &engine, QUrl::fromLocalFile(QStringLiteral(VELSOR_UI_TEST_DIR "/qml/RuntimeTextProbe.qml")));
  std::unique_ptr<QObject> created(component.create());
  auto* item = qobject_cast<QQuickItem*>(created.get());
  EXPECT_NE(item, nullptr) << component.errorString().toStdString();
  if (item == nullptr) return {};
  QQuickWindow view;
  view.resize(static_cast<int>(item->width()), static_cast<int>(item->height()));
  item->setParentItem(view.contentItem());
  view.show();
  QCoreApplication::processEvents();
  Probe probe;
  for (QObject* line : item->findChildren<QObject*>(QStringLiteral("probe_line")))
    probe.lines.push_back(line->property("text").toString());
  probe.picture = view.grabWindow();
  return probe;
}

}  // namespace

TEST(RuntimeTextProbe, RendersChineseAndEnglishWithRealGlyphs) {
  AppWindow window;
  window.set_windows_platform(true);
  velsor::ui::follow_interface_fonts(
      window, velsor::ui::InterfaceFontLists::from(velsor::texts::system_ui_font_families()));

  // The probe's lines, as the program renders them.
  using velsor::texts::Notice;
  using velsor::texts::NoticeKind;
  const Notice insufficient(NoticeKind::insufficient_balance_retry);
  const Notice shown[] = {
      Notice(NoticeKind::speak_queued_seconds, {12}),
      Notice(NoticeKind::settings_save_failed, {insufficient}),
  };
  struct Language {
    bool english;
    const char* name;
  };
  const Language languages[] = {{false, "zh"}, {true, "en"}};
  QDir().mkpath(QStringLiteral(VELSOR_UI_OUTPUT_DIR));
  for (const Language& language : languages) {
    SCOPED_TRACE(language.name);
    window.set_english_ui(language.english);
    const QString family = window.get_ui_font_family();
    QFont font(family);
    font.setPixelSize(18);
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    const Probe probe = render_probe(window);
    ASSERT_EQ(probe.lines.size(), 3);
    for (std::size_t i = 0; i < std::size(shown); ++i)
      EXPECT_EQ(probe.lines[static_cast<qsizetype>(i)].toStdString(),
                velsor::texts::render(shown[i], language.english));
    EXPECT_EQ(
        probe.lines[2].toStdString(),
        "RTC_STATE: " + velsor::texts::render(Notice(NoticeKind::audio_busy), language.english));
    // The interface font itself has every glyph: nothing is left to a box or a substitute.
    for (const QString& line : probe.lines)
      for (QChar c : line)
        EXPECT_TRUE(raw.supportsCharacter(c))
            << QString(c).toStdString() << " in " << family.toStdString();

    const QString name = QStringLiteral("runtime_text_probe_%1.png").arg(language.name);
    ASSERT_FALSE(probe.picture.isNull());
    probe.picture.save(QStringLiteral(VELSOR_UI_OUTPUT_DIR "/") + name);
    const QImage golden(QStringLiteral(VELSOR_UI_TEST_DIR "/goldens/") + name);
    ASSERT_FALSE(golden.isNull()) << "no golden " << name.toStdString();
    EXPECT_LE(differing_share(probe.picture, golden), kMaxDifferingPixelShare)
        << "compare " VELSOR_UI_OUTPUT_DIR "/" << name.toStdString() << " with the golden";
  }
}
