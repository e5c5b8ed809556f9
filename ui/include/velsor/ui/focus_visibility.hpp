#pragma once
// Whether the window's focus rings are drawn: a ring marks where the keyboard is for a person
// who uses the keyboard. A click never moves the keyboard focus of the window's buttons, so a
// control focused by Tab keeps the focus under the pointer; the ring then hides from the press
// until a key is pressed or the focus moves to another control (by Tab, by a page that hands
// it on, or by a click into a text field). UI thread only.

#include <QObject>

namespace velsor::ui {

class FocusVisibility : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool rings_shown READ rings_shown NOTIFY rings_shown_changed)

 public:
  // Watches the application's input and focus from now on (QML makes one per engine).
  explicit FocusVisibility(QObject* parent = nullptr);
  ~FocusVisibility() override;

  bool rings_shown() const { return rings_shown_; }

 Q_SIGNALS:
  void rings_shown_changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_rings(bool shown);

  bool rings_shown_ = true;
};

}  // namespace velsor::ui
