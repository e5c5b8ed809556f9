#include "velsor/ui/globals.hpp"

#include <string_view>
#include <utility>

#include "velsor/texts/platform_texts.hpp"
#include "velsor/texts/runtime_text.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::ui {

namespace {

std::string_view view(const QByteArray& utf8) {
  return {utf8.constData(), static_cast<std::size_t>(utf8.size())};
}

}  // namespace

QString runtime_text_hook(const QString& text, bool english) {
  const QByteArray utf8 = text.toUtf8();
  return QString::fromStdString(texts::show_runtime_text(view(utf8), english));
}

QString PlatformTextsGlobal::literal(const QString& zh, const QString& en, bool english) const {
  const QByteArray key = zh.toUtf8();
  const texts::TextCounterpart* counterpart = texts::find_text_counterpart(view(key));
  if (!counterpart) return english ? en : zh;
  const std::string_view shown = english ? counterpart->english : counterpart->chinese;
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

void install_runtime_text_hook(AppWindow& window) {
  window.runtime_text()->install(&runtime_text_hook, window.get_english_ui());
}

void RuntimeTextGlobal::set_english(bool english) {
  if (english_ == english) return;
  english_ = english;
  Q_EMIT english_changed();
}

void RuntimeTextGlobal::install(Lookup lookup, bool english) {
  lookup_ = std::move(lookup);
  ++revision_;
  Q_EMIT revision_changed();
  set_english(english);
  if (!enabled_) {
    enabled_ = true;
    Q_EMIT enabled_changed();
  }
}

QString RuntimeTextGlobal::tr(const QString& text) const {
  if (!enabled_) return text;
  if (!lookup_) return {};
  return lookup_(text, english_);
}

void PlatformGlobal::set_is_windows(bool on) {
  if (is_windows_ == on) return;
  is_windows_ = on;
  Q_EMIT is_windows_changed();
}

}  // namespace velsor::ui
