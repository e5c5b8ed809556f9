// Renders the window (or one component) offscreen to PNG, for people to look at.
//
//   velsor_ui_screenshot --out FILE [--lang zh|en] [--theme light|dark]
//                        [--component URL --width W --height H] [--set name=value ...]
//                        (a list property takes a JSON array: --set 'name=[...]')
//   velsor_ui_screenshot --all DIR     the bare window in Chinese and English, light and dark
//   velsor_ui_screenshot --icon FILE   the application icon at 256 px
//   --states                          with --component: instead of the component itself, a sheet
//                                     of its items named "state:<label>", each idle, under
//                                     the pointer, pressed and holding the keyboard focus
//   --prop name=value                 with --component: an initial value of a property of the
//                                     component's root (set before its bindings settle, so no
//                                     animation starts from another value)
//   --then name=value                 a window property set after a first frame was drawn (the
//                                     live page as it changes: rows that grow, a state that
//                                     follows), drawn again before the picture is taken
//   --compare GOLDEN                  also compare the picture with a reviewed one (exit 1 if
//                                     they differ beyond a small per-pixel tolerance)
//   --texts FILE                      also write the texts the picture shows, one line each
//                                     (the texts of every visible text item, in tree order), so
//                                     that a check can read what a person would
//
// Animations are frozen at their start, the window's own clocks (a toast's lifetime) stopped, and
// the interface fonts are pinned to the faces that
// the machine's set-up installs, in the lists start-up makes of them, so that two runs give the
// same picture and it is the one the program draws.

#include <QAnimationDriver>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/interface_fonts.hpp"
#include "velsor/ui/qml_types.hpp"

namespace {

// Time stands still: every animation stays at its first frame.
class FrozenClock : public QAnimationDriver {
 public:
  qint64 elapsed() const override { return 0; }
};

// The face of the tool's own labels (the state sheet's, the frame's title), which have texts of
// both languages.
constexpr const char* kPinnedFont = "Noto Sans CJK SC";

// Two pictures match when no channel of a pixel differs by more than kChannelTolerance, but
// for at most kMaxStrayPixels pixels (anti-aliasing may differ a little between machines);
// anything larger, even one icon drawn a little thicker, is a change a person has to review.
constexpr int kChannelTolerance = 16;
constexpr qint64 kMaxStrayPixels = 16;
// The PNG quality of a picture that differs from its reviewed one, which may become the reviewed
// one and live in the repository: the smallest file (zlib's slowest level). A picture that
// matched is not encoded at all but copied from the reviewed one (encoding took a tenth of a
// picture test's CPU even at zlib's fastest level), so that a golden made again from it is the
// same file.
constexpr int kSmallestPng = 0;
// How far from the window's right edge the page-background check looks: beyond the page's
// centred content column and clear of a scroll bar along the edge.
constexpr int kPageMarginProbe = 40;

struct Shot {
  QString out;
  bool english = false;
  bool dark = false;
  QString component;
  int width = 0;
  int height = 0;
  QStringList sets;
  QStringList props;
  // Root-state assignments made after the window is built (open popups, picker positions).
  QStringList root_sets;
  // A modal popup dims the whole page (--dimmed).
  bool dimmed = false;
  // The page paints its own fixed palette over the whole window (--own-palette).
  bool own_palette = false;
  QString golden;
  bool states = false;
  // Scrolls a named list or scroll view to its end after the window is built (--scroll-end).
  QStringList scroll_ends;
  // Window assignments made after a first frame was drawn (--then).
  QStringList later_sets;
  // Where the shown texts go (--texts); none when empty.
  QString texts_out;
};

// Delivers one pointer event to the window, as the platform would.
void send_mouse(QQuickWindow& window, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, window.mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &event);
}

// The item that takes the keyboard focus for a state sheet's target: its key scope, or its
// text input, or the target itself.
QQuickItem* focus_item_of(QQuickItem* target) {
  for (const char* name : {"keys", "input"}) {
    QList<QQuickItem*> pending = {target};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      if (item->objectName() == QLatin1String(name) && item->isVisible() && item->isEnabled())
        return item;
      pending << item->childItems();
    }
  }
  return target;
}

// One row per item named "state:<label>" (in the order of the labels), one column per
// state: idle, under the pointer, pressed, holding the keyboard focus. Each cell is the
// item's own rectangle and a margin that shows its focus ring.
QImage state_sheet(QQuickWindow& window, const QColor& background, const QColor& ink) {
  constexpr int kMargin = 6;
  constexpr int kLabelWidth = 200;
  constexpr int kHeaderHeight = 24;
  constexpr int kGap = 8;
  const QStringList states = {"idle", "hover", "pressed", "focus"};
  QList<QQuickItem*> targets;
  QList<QQuickItem*> pending = {window.contentItem()};
  while (!pending.isEmpty()) {
    QQuickItem* item = pending.takeFirst();
    if (item->objectName().startsWith(QLatin1String("state:"))) targets << item;
    pending << item->childItems();
  }
  std::sort(targets.begin(), targets.end(), [](QQuickItem* a, QQuickItem* b) {
    return a->objectName() < b->objectName();
  });
  int cell_width = 0;
  int height = kHeaderHeight;
  for (QQuickItem* item : targets) {
    cell_width = std::max(cell_width, static_cast<int>(std::ceil(item->width())) + 2 * kMargin);
    height += static_cast<int>(std::ceil(item->height())) + 2 * kMargin + kGap;
  }
  QImage sheet(kLabelWidth + states.size() * (cell_width + kGap), height, QImage::Format_RGB32);
  sheet.fill(background);
  QPainter painter(&sheet);
  QFont font(QString::fromLatin1(kPinnedFont));
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(ink);
  for (int c = 0; c < states.size(); ++c)
    painter.drawText(QRect(kLabelWidth + c * (cell_width + kGap), 0, cell_width, kHeaderHeight),
                     Qt::AlignCenter,
                     states[c]);
  const QPoint away(window.width() - 1, window.height() - 1);
  int y = kHeaderHeight;
  for (QQuickItem* item : targets) {
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRect crop = box.toAlignedRect().adjusted(-kMargin, -kMargin, kMargin, kMargin);
    const QPoint centre = box.center().toPoint();
    painter.drawText(QRect(0, y, kLabelWidth - kGap, crop.height()),
                     Qt::AlignVCenter | Qt::AlignLeft,
                     item->objectName().mid(6));
    for (int c = 0; c < states.size(); ++c) {
      window.contentItem()->forceActiveFocus();
      send_mouse(window, QEvent::MouseMove, away, Qt::NoButton);
      if (states[c] == QLatin1String("hover") || states[c] == QLatin1String("pressed"))
        send_mouse(window, QEvent::MouseMove, centre, Qt::NoButton);
      if (states[c] == QLatin1String("pressed"))
        send_mouse(window, QEvent::MouseButtonPress, centre, Qt::LeftButton);
      if (states[c] == QLatin1String("focus")) {
        // Reached by the keyboard: a key press comes first, which shows the focus rings the
        // pointer of the earlier columns hid.
        QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &shift);
        focus_item_of(item)->forceActiveFocus(Qt::TabFocusReason);
      }
      QCoreApplication::processEvents();
      painter.drawImage(kLabelWidth + c * (cell_width + kGap), y, window.grabWindow().copy(crop));
      // Released where it was pressed, so that no drag moves anything.
      if (states[c] == QLatin1String("pressed"))
        send_mouse(window, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    }
    y += crop.height() + kGap;
  }
  return sheet;
}

// Compares `shot` with the reviewed picture; on a mismatch writes a map of the differing
// pixels (red) next to `out` and says how many differ.
bool matches_golden(const QImage& shot, const QString& golden_path, const QString& out) {
  const QImage golden = QImage(golden_path).convertToFormat(QImage::Format_ARGB32);
  if (golden.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(golden_path));
    return false;
  }
  const QImage picture = shot.convertToFormat(QImage::Format_ARGB32);
  if (golden.size() != picture.size()) {
    std::fprintf(stderr,
                 "%s: size %dx%d, reviewed picture %dx%d\n",
                 qPrintable(out),
                 picture.width(),
                 picture.height(),
                 golden.width(),
                 golden.height());
    return false;
  }
  QImage diff(picture.size(), QImage::Format_ARGB32);
  diff.fill(Qt::white);
  qint64 stray = 0;
  for (int y = 0; y < picture.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      const int worst = std::max({std::abs(qRed(a[x]) - qRed(b[x])),
                                  std::abs(qGreen(a[x]) - qGreen(b[x])),
                                  std::abs(qBlue(a[x]) - qBlue(b[x])),
                                  std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
      if (worst > kChannelTolerance) {
        ++stray;
        diff.setPixel(x, y, qRgb(255, 0, 0));
      }
    }
  }
  const qint64 allowed = kMaxStrayPixels;
  if (stray <= allowed) return true;
  const QString diff_path = out + QStringLiteral(".diff.png");
  diff.save(diff_path);
  std::fprintf(stderr,
               "%s differs from %s in %lld pixels (at most %lld allowed); map: %s\n",
               qPrintable(out),
               qPrintable(golden_path),
               static_cast<long long>(stray),
               static_cast<long long>(allowed),
               qPrintable(diff_path));
  return false;
}

// A plain frame above the window's contents that shows the icon and the title, the way a
// desktop would, so that a picture also shows the title's language.
QImage with_title_bar(const QImage& content, const QString& title) {
  constexpr int bar = 36;
  QImage framed(content.width(), content.height() + bar, QImage::Format_ARGB32);
  framed.fill(QColor(0xdd, 0xdd, 0xdd));
  QPainter painter(&framed);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(10, 6, velsor::ui::application_icon().pixmap(24, 24));
  QFont font(QString::fromLatin1(kPinnedFont));
  font.setPixelSize(14);
  painter.setFont(font);
  painter.setPen(QColor(0x22, 0x22, 0x22));
  painter.drawText(
      QRect(44, 0, content.width() - 54, bar), Qt::AlignVCenter | Qt::AlignLeft, title);
  painter.drawImage(0, bar, content);
  return framed;
}

// Stops the clocks the window's state runs on its own (the toast's lifetime), which start when
// a property is set: a picture drawn on a loaded machine, seconds after its settings, still
// shows what they set.
void hold_clocks(velsor::ui::AppWindow& app) {
  for (auto* clock : app.findChildren<QTimer*>()) clock->stop();
}

bool apply_set(velsor::ui::AppWindow& app, const QString& assignment) {
  const auto name = assignment.section(QLatin1Char('='), 0, 0).toUtf8();
  const auto text = assignment.section(QLatin1Char('='), 1);
  const int index = app.metaObject()->indexOfProperty(name.constData());
  if (index < 0) return false;
  const QMetaProperty property = app.metaObject()->property(index);
  // A list property takes its rows as a JSON array: --set 'history_all_rows=[{"id": "a"}]'.
  if (property.metaType() == QMetaType::fromType<velsor::ui::ListModel*>()) {
    QJsonParseError error{};
    const QJsonDocument rows = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !rows.isArray()) return false;
    return QMetaObject::invokeMethod(
        &app, ("set_" + name).constData(), Q_ARG(QVariantList, rows.array().toVariantList()));
  }
  // A notice property shows the text as the application shows a lower layer's words: through
  // the runtime texts, in the interface language.
  if (app.show_named(QString::fromUtf8(name), velsor::texts::reason_notice(text.toStdString()))) {
    return true;
  }
  QVariant value = text;
  if (property.metaType().id() == QMetaType::Bool) value = text == QLatin1String("true");
  if (!value.convert(property.metaType())) return false;
  return property.write(&app, value);
}

// Writes one property of the window root's state: --root device_sheet_open=true. Texts that
// read as JSON (booleans, numbers, arrays, records) are written as such, others as text.
bool apply_root_set(QQuickWindow& window, const QString& assignment) {
  auto* state = window.property("root_state").value<QObject*>();
  if (!state) return false;
  const auto name = assignment.section(QLatin1Char('='), 0, 0);
  const auto text = assignment.section(QLatin1Char('='), 1);
  const QJsonDocument parsed = QJsonDocument::fromJson(("[" + text + "]").toUtf8());
  const QVariant value = parsed.isArray() && parsed.array().size() == 1
                             ? parsed.array().at(0).toVariant()
                             : QVariant(text);
  QQmlProperty property(state, name);
  return property.isValid() && property.write(value);
}

// The first item named `name` under `item`, following the visual tree (items made by loaders
// are not QObject children of the page that shows them).
QQuickItem* find_item(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (auto* child : item->childItems())
    if (auto* found = find_item(child, name)) return found;
  return nullptr;
}

// Whether `item` shows at all: it and every item above it visible and not fully transparent.
bool shows(const QQuickItem* item) {
  for (; item; item = item->parentItem()) {
    if (!item->isVisible() || item->opacity() <= 0) return false;
  }
  return true;
}

// The texts of the visible text items under `item` (labels, fields, editors), in tree order.
void collect_texts(const QQuickItem* item, QStringList& out) {
  if (!shows(item)) return;
  if (item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
      item->inherits("QQuickTextEdit")) {
    const QString text = item->property("text").toString().trimmed();
    if (!text.isEmpty()) out << text;
  }
  for (const QQuickItem* child : item->childItems()) collect_texts(child, out);
}

// Writes the texts `window` shows to `path`, its title first, one line each (line breaks inside
// a text become spaces).
bool write_texts(QQuickWindow& window, const QString& path) {
  QStringList texts;
  if (!window.title().isEmpty()) texts << window.title();
  collect_texts(window.contentItem(), texts);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  for (QString text : texts) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    file.write(text.toUtf8() + '\n');
  }
  return file.commit();
}

// A component's initial properties from "name=value" assignments: true and false as booleans,
// numbers as numbers, anything else as text.
QVariantMap initial_properties(const QStringList& props) {
  QVariantMap initial;
  for (const auto& assignment : props) {
    const QString text = assignment.section(QLatin1Char('='), 1);
    QVariant value = text;
    bool number = false;
    const double as_number = text.toDouble(&number);
    if (text == QLatin1String("true") || text == QLatin1String("false"))
      value = text == QLatin1String("true");
    else if (number)
      value = as_number;
    initial.insert(assignment.section(QLatin1Char('='), 0, 0), value);
  }
  return initial;
}

// Whether the window paints its theme's page background: the pages keep their content in a
// centred column, so the margin right of it, at mid-height, shows the background alone.
bool margin_shows_background(const Shot& shot, const QImage& content, velsor::ui::AppWindow& app) {
  const QColor margin =
      content.pixelColor(content.width() - kPageMarginProbe, content.height() / 2);
  const QColor expected = shot.dark ? QColor(0x1f, 0x1f, 0x1f) : QColor(0xfa, 0xfa, 0xfa);
  // A modal layer dims the page with the theme's scrim: the margin then shows the background
  // under it (one step of rounding either way).
  const QColor scrim = app.global_theme()->scrim();
  auto under_scrim = [&](int background, int cover) {
    return qRound(scrim.alphaF() * cover + (1.0 - scrim.alphaF()) * background);
  };
  const int dimmed = under_scrim(expected.red(), scrim.red());
  const bool dimmed_margin = std::abs(margin.red() - dimmed) <= 1 &&
                             margin.red() == margin.green() && margin.green() == margin.blue();
  if (margin.rgb() != expected.rgb() && !dimmed_margin) {
    std::fprintf(stderr,
                 "%s: page margin is %s, expected %s\n",
                 qPrintable(shot.out),
                 qPrintable(margin.name()),
                 qPrintable(expected.name()));
    return false;
  }
  return true;
}

// Renders one picture; for the window, also checks that its page margin shows the theme's
// background.
bool render(const Shot& shot) {
  velsor::ui::AppWindow app;
  if (shot.english && !app.select_language(QStringLiteral("en"))) return false;
  app.set_english_ui(shot.english);
  // As start-up does on this platform: the window shows its Windows variants.
  app.set_windows_platform(true);
  app.global_theme()->set_dark_mode(shot.dark);
  velsor::ui::follow_interface_fonts(app, velsor::ui::standard_interface_fonts());
  for (const auto& assignment : shot.sets) {
    if (!apply_set(app, assignment)) {
      std::fprintf(stderr, "cannot set %s\n", qPrintable(assignment));
      return false;
    }
  }
  hold_clocks(app);

  QQmlEngine engine;
  velsor::ui::prepare_engine(engine, app);
  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<QObject> created;
  if (shot.component.isEmpty()) {
    QQmlComponent component(&engine, velsor::ui::root_component_url());
    created.reset(component.create());
    window.reset(qobject_cast<QQuickWindow*>(created.release()));
    if (!window) {
      std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
      return false;
    }
    // The window at a size of its own (its smallest, say) instead of its preferred one.
    if (shot.width > 0 && shot.height > 0) window->resize(shot.width, shot.height);
  } else {
    QQmlComponent component(&engine, QUrl::fromUserInput(shot.component, QDir::currentPath()));
    created.reset(component.createWithInitialProperties(initial_properties(shot.props)));
    auto* item = qobject_cast<QQuickItem*>(created.get());
    if (!item) {
      std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
      return false;
    }
    window = std::make_unique<QQuickWindow>();
    window->setColor(app.global_theme()->background());
    window->resize(shot.width > 0 ? shot.width : 800, shot.height > 0 ? shot.height : 600);
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
  }
  window->show();
  QCoreApplication::processEvents();
  for (const auto& assignment : shot.root_sets) {
    if (!apply_root_set(*window, assignment)) {
      std::fprintf(stderr, "cannot set root state %s\n", qPrintable(assignment));
      return false;
    }
    // Popups place themselves after the change (deferred reactions, anchors).
    QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  if (!shot.later_sets.isEmpty()) {
    // A first frame, then the changes: what the renderer draws of a page that changes under it
    // can differ from what it draws of the same page built at once.
    (void)window->grabWindow();
    for (const auto& assignment : shot.later_sets) {
      if (!apply_set(app, assignment)) {
        std::fprintf(stderr, "cannot set %s\n", qPrintable(assignment));
        return false;
      }
      hold_clocks(app);
      QCoreApplication::processEvents();
    }
  }
  for (const auto& name : shot.scroll_ends) {
    auto* view = find_item(window->contentItem(), name);
    if (!view) {
      std::fprintf(stderr, "no scroll view %s\n", qPrintable(name));
      return false;
    }
    const qreal end = view->property("contentHeight").toReal() - view->height();
    view->setProperty("contentY", std::max<qreal>(end, 0));
    QCoreApplication::processEvents();
  }
  const QImage content =
      shot.states
          ? state_sheet(*window, app.global_theme()->background(), app.global_theme()->text())
          : window->grabWindow();
  const QImage image =
      shot.component.isEmpty() ? with_title_bar(content, window->title()) : content;
  QDir().mkpath(QFileInfo(shot.out).absolutePath());
  if (content.isNull()) {
    std::fprintf(stderr, "cannot grab %s\n", qPrintable(shot.out));
    return false;
  }
  const bool matched = !shot.golden.isEmpty() && matches_golden(image, shot.golden, shot.out);
  // A rendering that matched its reviewed picture is kept as that picture's bytes; any other in
  // opaque colour at the highest compression.
  const bool written =
      matched ? (!QFile::exists(shot.out) || QFile::remove(shot.out)) &&
                    QFile::copy(shot.golden, shot.out)
              : image.convertToFormat(QImage::Format_RGB888).save(shot.out, "PNG", kSmallestPng);
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(shot.out));
    return false;
  }
  std::printf("wrote %s (%dx%d)\n", qPrintable(shot.out), image.width(), image.height());
  if (!shot.texts_out.isEmpty() && !write_texts(*window, shot.texts_out)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(shot.texts_out));
    return false;
  }
  if (!shot.golden.isEmpty() && !matched) return false;
  // A component, a window dimmed under a modal popup, a page on its own fixed palette, or a
  // window at a size of its own (whose page may fill it to the edge) has no theme margin to
  // check.
  if (!shot.component.isEmpty() || shot.dimmed || shot.own_palette || shot.width > 0) return true;
  return margin_shows_background(shot, content, app);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  app.setWindowIcon(velsor::ui::application_icon());
  FrozenClock clock;
  clock.install();
  // Text carets stay on instead of blinking on a timer, so that a picture does not depend on
  // when it is taken.
  QGuiApplication::styleHints()->setCursorFlashTime(0);

  QStringList args = app.arguments().mid(1);
  std::vector<Shot> shots;
  Shot shot;
  QString all_dir;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
    if (a == "--all")
      all_dir = next, ++i;
    else if (a == "--out")
      shot.out = next, ++i;
    else if (a == "--lang")
      shot.english = next == "en", ++i;
    else if (a == "--theme")
      shot.dark = next == "dark", ++i;
    else if (a == "--component")
      shot.component = next, ++i;
    else if (a == "--width")
      shot.width = next.toInt(), ++i;
    else if (a == "--height")
      shot.height = next.toInt(), ++i;
    else if (a == "--set")
      shot.sets << next, ++i;
    else if (a == "--then")
      shot.later_sets << next, ++i;
    else if (a == "--prop")
      shot.props << next, ++i;
    else if (a == "--root")
      shot.root_sets << next, ++i;
    else if (a == "--dimmed")
      shot.dimmed = true;
    else if (a == "--own-palette")
      shot.own_palette = true;
    else if (a == "--states")
      shot.states = true;
    else if (a == "--scroll-end")
      shot.scroll_ends << next, ++i;
    else if (a == "--compare")
      shot.golden = next, ++i;
    else if (a == "--texts")
      shot.texts_out = next, ++i;
    else if (a == "--icon") {
      // The application icon alone, at 256 px.
      const QImage icon = velsor::ui::application_icon().pixmap(256, 256).toImage();
      return !icon.isNull() && icon.save(next) ? 0 : 1;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
      return 2;
    }
  }
  if (!all_dir.isEmpty()) {
    QDir().mkpath(all_dir);
    for (bool english : {false, true}) {
      for (bool dark : {false, true}) {
        Shot s = shot;
        s.english = english;
        s.dark = dark;
        s.out = QDir(all_dir).filePath(
            QStringLiteral("window-%1-%2.png").arg(english ? "en" : "zh", dark ? "dark" : "light"));
        shots.push_back(s);
      }
    }
  } else if (!shot.out.isEmpty()) {
    shots.push_back(shot);
  } else {
    std::fprintf(stderr, "usage: --out FILE | --all DIR\n");
    return 2;
  }
  for (const auto& s : shots)
    if (!render(s)) return 1;
  return 0;
}
