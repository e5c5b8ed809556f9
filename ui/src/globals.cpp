/*
 * Swaps a Chinese and English pair for the counterpart found under its Chinese text, and keeps a
 * Windows flag that signals only real changes.
 */
#include "velsor/ui/globals.hpp"

#include <string_view>

#include "velsor/texts/platform_texts.hpp"

namespace velsor::ui {

namespace {

std::string_view view(const QByteArray& utf8) {
  return {utf8.constData(), static_cast<std::size_t>(utf8.size())};
}

}  // namespace

QString PlatformTextsGlobal::literal(const QString& zh, const QString& en, bool english) const {
  const QByteArray key = zh.toUtf8();
  // The view borrows the bytes of `key`, which therefore has to stay a named local until the
  // lookup returns.
  const texts::TextCounterpart* counterpart = texts::find_text_counterpart(view(key));
  if (!counterpart) return english ? en : zh;
  const std::string_view shown = english ? counterpart->english : counterpart->chinese;
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

void PlatformGlobal::set_is_windows(bool on) {
  if (is_windows_ == on) return;
  is_windows_ = on;
  Q_EMIT is_windows_changed();
}

}  // namespace velsor::ui
