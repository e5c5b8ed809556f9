#include "velsor/ui/globals.hpp"

#include <utility>

namespace velsor::ui {

void RuntimeTextGlobal::set_english(bool english) {
  if (english_ == english) return;
  english_ = english;
  emit english_changed();
}

void RuntimeTextGlobal::install(Lookup lookup, bool english) {
  lookup_ = std::move(lookup);
  ++revision_;
  emit revision_changed();
  set_english(english);
  if (!enabled_) {
    enabled_ = true;
    emit enabled_changed();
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
  emit is_windows_changed();
}

}  // namespace velsor::ui
