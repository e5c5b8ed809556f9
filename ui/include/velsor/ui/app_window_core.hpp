#pragma once
// What the generated AppWindow builds on: the per-window globals, the window's built-in
// interface languages, and the hook-up of a window to a QML engine.

#include <QImage>
#include <QObject>
#include <QString>

#include "velsor/core/result.hpp"
#include "velsor/ui/globals.hpp"
#include "velsor/ui/theme.hpp"

class QQmlEngine;

namespace velsor::ui {

class AppWindowCore : public QObject {
  Q_OBJECT
  // 0 shows the texts as written (Chinese), 1 English; any other index the texts as written.
  Q_PROPERTY(int language_index READ language_index NOTIFY language_index_changed)

 public:
  explicit AppWindowCore(QObject* parent = nullptr);
  ~AppWindowCore() override;

  Theme* global_theme() const { return theme_; }
  RuntimeTextGlobal* runtime_text() const { return runtime_text_; }
  PlatformGlobal* platform() const { return platform_; }

  // The window's two built-in languages: "" (the texts as written, Chinese) and "en".
  // Selecting any other name fails and changes nothing.
  Result<void> select_language(const QString& name);
  int language_index() const { return language_index_; }

  // Makes this window the one that the QML globals of `engine` (App, Theme, RuntimeTextBackend,
  // PlatformGlobal) stand for, and serves its image properties as image://velsor/<name>/<n>.
  // The window must outlive the engine's use of it.
  void attach_to(QQmlEngine& engine);
  static AppWindowCore* attached_to(const QQmlEngine* engine);

  virtual QImage image_by_name(const QString& name) const = 0;

 Q_SIGNALS:
  void language_index_changed();

 protected:
  // Re-evaluates the defaults that follow an expression, for properties never written.
  virtual void refresh_expression_defaults() = 0;

 private:
  Theme* theme_;
  RuntimeTextGlobal* runtime_text_;
  PlatformGlobal* platform_;
  int language_index_ = 0;
};

}  // namespace velsor::ui
