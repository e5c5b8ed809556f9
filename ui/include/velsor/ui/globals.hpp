#pragma once
// The window's globals besides the Theme: the platform flag and the window literals' lookup. One
// of each per window (per engine for the literals); UI thread only.

#include <QObject>
#include <QString>

namespace velsor::ui {

// Whether the window runs on Windows (a copy of the window's windows_platform).
class PlatformGlobal : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool is_windows READ is_windows NOTIFY is_windows_changed)

 public:
  explicit PlatformGlobal(QObject* parent = nullptr) : QObject(parent) {}
  bool is_windows() const { return is_windows_; }
  void set_is_windows(bool on);

 Q_SIGNALS:
  void is_windows_changed();

 private:
  bool is_windows_ = false;
};

// The window's literals in the interface language: QML's Lang.t(zh, en) asks literal() with the
// window's english_ui, and it decides on the build platform and that language; a literal that
// states a fact of Windows comes out as its counterpart where the program is built for Linux.
// Stateless; the QML singleton PlatformTexts.
class PlatformTextsGlobal : public QObject {
  Q_OBJECT

 public:
  explicit PlatformTextsGlobal(QObject* parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE QString literal(const QString& zh, const QString& en, bool english) const;
};

}  // namespace velsor::ui
