#pragma once
// The window's globals besides the Theme: the run-time text lookup, the platform flag and the
// window literals' lookup. One of each per window (per engine for the literals); UI thread only.

#include <QObject>
#include <QString>
#include <functional>

namespace velsor::ui {

class AppWindow;

// Shows texts that the application stores (in Chinese) in the interface language, once the
// application has installed its lookup. QML reads it through the RuntimeTextGlobal singleton,
// whose tr() reads `enabled`, `english` and `revision` so that bindings follow all three.
class RuntimeTextGlobal : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool english READ english WRITE set_english NOTIFY english_changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabled_changed)
  Q_PROPERTY(int revision READ revision NOTIFY revision_changed)

 public:
  using Lookup = std::function<QString(const QString& text, bool english)>;

  explicit RuntimeTextGlobal(QObject* parent = nullptr) : QObject(parent) {}

  bool english() const { return english_; }
  void set_english(bool english);
  bool enabled() const { return enabled_; }
  int revision() const { return revision_; }

  // Installs the lookup (replacing any earlier one), invalidates every text shown through
  // tr(), copies `english` and enables translation. Never disabled again.
  void install(Lookup lookup, bool english);

  // The text to show: unchanged while disabled; otherwise the lookup's answer, or the empty
  // text when no lookup is set.
  Q_INVOKABLE QString tr(const QString& text) const;

 Q_SIGNALS:
  void english_changed();
  void enabled_changed();
  void revision_changed();

 private:
  Lookup lookup_;
  bool english_ = false;
  bool enabled_ = false;
  int revision_ = 0;
};

// The catalogue lookup behind the runtime text global: `text` (a finished runtime text) in
// English when `english`, else in Chinese, as the platform this program was built for shows it
// (a text written for Windows becomes its Linux counterpart on Linux); a text the catalogue does
// not know comes back as it is. Any thread, though the global calls it on the UI thread.
QString runtime_text_hook(const QString& text, bool english);

// Start-up, once, on the UI thread after the window is created: installs runtime_text_hook into
// the window's runtime text global (replacing any earlier lookup), copies english_ui and
// enables translation. The global then follows english_ui, so every text shown through it
// switches language with the interface.
void install_runtime_text_hook(AppWindow& window);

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
