/*
 * Makes the window's font follow its interface language. Each list names a leading family and then
 * its fallbacks, which are registered as Qt substitutions under that leading name, so the window
 * is given just one family. A probe text in both scripts can be laid out to load the faces ahead
 * of use.
 */
#include "velsor/ui/interface_fonts.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QTextLayout>
#include <string>
#include <vector>

#include "velsor/texts/ui_font.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::ui {
namespace {

// The faces of a standard set-up: the CJK face and the Latin face start-up chooses there.
constexpr const char* kStandardCjkFace = "Noto Sans CJK SC";
constexpr const char* kStandardLatinFace = "DejaVu Sans";
// Laid out at the size of body text to load the faces of both scripts.
constexpr int kFaceProbePixelSize = 14;

void register_fallbacks(const QStringList& list) {
  if (list.isEmpty()) return;
  // insertSubstitutions adds to the entries already there, so the old ones go first; otherwise a
  // second call would leave stale families ahead of the new ones.
  QFont::removeSubstitutions(list.front());
  if (list.size() > 1) QFont::insertSubstitutions(list.front(), list.mid(1));
}

QStringList string_list(const std::vector<std::string>& families) {
  QStringList list;
  for (const auto& family : families) list.append(QString::fromStdString(family));
  return list;
}

void lay_out_probe(const QString& family) {
  QFont font(family);
  font.setPixelSize(kFaceProbePixelSize);
  const auto probe = std::string(texts::kLatinProbeText) + std::string(texts::kHanProbeText);
  QTextLayout layout(QString::fromStdString(probe), font);
  layout.beginLayout();
  (void)layout.createLine();
  layout.endLayout();
  (void)layout.glyphRuns();
}

}  // namespace

InterfaceFontLists InterfaceFontLists::from(const texts::UiFontFamilies& families) {
  return {string_list(families.english), string_list(families.chinese)};
}

InterfaceFontLists standard_interface_fonts() {
  const QString cjk = QString::fromLatin1(kStandardCjkFace);
  const QString latin = QString::fromLatin1(kStandardLatinFace);
  return {{latin, cjk}, {cjk, latin}};
}

void follow_interface_fonts(AppWindow& window, const InterfaceFontLists& lists) {
  register_fallbacks(lists.english);
  register_fallbacks(lists.chinese);
  // The lists are captured by value because the connection outlives this call. The window is held
  // by reference, which is sound because it is also the connection's context and the connection
  // ends with it.
  const auto apply = [&window, lists] {
    const QStringList& list = window.get_english_ui() ? lists.english : lists.chinese;
    if (!list.isEmpty()) window.set_ui_font_family(list.front());
  };
  apply();
  QObject::connect(&window, &AppWindow::english_ui_changed, &window, apply);
}

void load_interface_faces(const InterfaceFontLists& lists) {
  (void)QFontDatabase::families();
  for (const QStringList* list : {&lists.english, &lists.chinese}) {
    if (!list->isEmpty()) lay_out_probe(list->front());
  }
}

}  // namespace velsor::ui
