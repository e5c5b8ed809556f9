#pragma once
// What the generated AppWindow builds on: the per-window globals, the window's built-in
// interface languages, and the hook-up of a window to a QML engine.

#include <QImage>
#include <QObject>
#include <QString>
#include <chrono>

#include "velsor/core/result.hpp"
#include "velsor/ui/globals.hpp"
#include "velsor/ui/theme.hpp"

class QQmlEngine;

namespace velsor::ui {

class PressGuard;

// How long a toast stays when the controller that showed it gives it no shorter life.
inline constexpr std::chrono::milliseconds kToastLifetime{4000};

class AppWindowCore : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool start_press_guarded READ start_press_guarded NOTIFY start_press_guarded_changed)

 public:
  explicit AppWindowCore(QObject* parent = nullptr);
  ~AppWindowCore() override;

  Theme* global_theme() const { return theme_; }
  PlatformGlobal* platform() const { return platform_; }

  // The window's two built-in languages: "" (the texts as written, Chinese) and "en".
  // Selecting one writes english_ui, the window's one interface language state, which every
  // translated text follows (QML's Lang, the runtime text global, the translated defaults);
  // writing english_ui directly is the same switch. Selecting any other name fails and changes
  // nothing. UI thread only.
  Result<void> select_language(const QString& name);

  // Makes this window the one that the QML globals of `engine` (App, Theme, PlatformGlobal)
  // stand for, and serves its image properties as image://velsor/<name>/<n>.
  // The window must outlive the engine's use of it.
  void attach_to(QQmlEngine& engine);
  static AppWindowCore* attached_to(const QQmlEngine* engine);

  virtual QImage image_by_name(const QString& name) const = 0;

  // Whether a press of the start/stop control now would be taken as part of the press before
  // it (PressGuard). UI thread only.
  bool start_press_guarded() const;
  PressGuard& start_press_guard() { return *start_press_guard_; }
  // The buttons whose action must run once however quickly they are pressed again (the QML
  // button's `single_press`): whether a press of `control` now is part of the one that acted
  // before it, and that a press of `control` is about to act (told of every button's press, so
  // that the next click after one that took its button away reaches nothing). UI thread only.
  Q_INVOKABLE bool single_press_absorbs(QObject* control);
  Q_INVOKABLE void single_press_acts(QObject* control);
  // A layer of the window (`layer`) has just come up: a click that brought it holds the next
  // click as part of it. UI thread only.
  Q_INVOKABLE void single_press_opens_layer(QObject* layer);
  // A layer of the window (`layer`) is about to go: a click that closes it, by whichever of its
  // controls, holds the next click as part of it. UI thread only.
  Q_INVOKABLE void single_press_closes_layer(QObject* layer);
  PressGuard& single_press_guard() { return *single_press_guard_; }

 Q_SIGNALS:
  void start_press_guarded_changed();

 protected:
  // Re-evaluates the defaults that follow an expression, for properties never written.
  virtual void refresh_expression_defaults() = 0;
  // Writes english_ui (the generated window holds it).
  virtual void set_interface_english(bool english) = 0;

 private:
  Theme* theme_;
  PlatformGlobal* platform_;
  PressGuard* start_press_guard_;
  PressGuard* single_press_guard_;
};

}  // namespace velsor::ui
