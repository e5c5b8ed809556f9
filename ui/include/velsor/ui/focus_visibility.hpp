#pragma once
// Whether the window's focus rings are drawn: a ring marks where the keyboard is for a person
// who uses the keyboard, so the rings follow how the last interaction came. A pointer press
// hides them until a key is pressed, whatever takes the focus meanwhile (a popup or dialog
// the click opened hands the keyboard to its first control); a key press shows them. Before
// any interaction they are shown. UI thread only.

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
