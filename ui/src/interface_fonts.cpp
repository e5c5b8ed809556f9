#include "velsor/ui/interface_fonts.hpp"

#include <QFont>
#include <string>
#include <vector>

#include "velsor/ui/app_window.hpp"

namespace velsor::ui {
namespace {

// The faces of a standard set-up: the CJK face and the Latin face start-up chooses there.
constexpr const char* kStandardCjkFace = "Noto Sans CJK SC";
constexpr const char* kStandardLatinFace = "DejaVu Sans";

void register_fallbacks(const QStringList& list) {
  if (list.isEmpty()) return;
  QFont::removeSubstitutions(list.front());
  if (list.size() > 1) QFont::insertSubstitutions(list.front(), list.mid(1));
}

QStringList string_list(const std::vector<std::string>& families) {
  QStringList list;
  for (const auto& family : families) list.append(QString::fromStdString(family));
  return list;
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
  const auto apply = [&window, lists] {
    const QStringList& list = window.get_english_ui() ? lists.english : lists.chinese;
    if (!list.isEmpty()) window.set_ui_font_family(list.front());
  };
  apply();
  QObject::connect(&window, &AppWindow::english_ui_changed, &window, apply);
}

}  // namespace velsor::ui
