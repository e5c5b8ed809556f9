#pragma once
// Which page shows what: the window title, the start shortcut, the meeting-app example, the
// headphone route row and the missing meeting-bus notice, decided on the window's typed state
// (WindowPage and flags). QML binds to the answers and keeps the texts.

#include <QObject>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class PageRules : public QObject {
  Q_OBJECT

 public:
  enum Title : int { SignInTitle = 0, MeetingTitle = 1, VenueTitle = 2 };
  Q_ENUM(Title)

  explicit PageRules(QObject* parent = nullptr) : QObject(parent) {}

  // The sign-in screen covers the window while a sign-in is required and missing.
  static bool sign_in_screen(bool sign_in_required, bool signed_in);
  // The sign-in screen's title while a sign-in is required and missing, else the page's.
  static Title title(bool sign_in_required, bool signed_in, int page);
  // The start shortcut works on the two live pages.
  static bool start_shortcut(int page);
  // The meeting-app set-up example is offered off the venue page, on Windows or on the splash.
  static bool meeting_example(bool splash_visible, bool windows, int page);
  // The headphone route row shows off the venue page on Windows until the verified meeting
  // bus is the source.
  static bool headphone_route(bool windows, int page, bool bus_verified, bool source_is_bus);
  // The missing meeting-bus notice shows off the venue page on Windows while no run is on.
  static bool meeting_bus_notice(bool windows, bool bus_missing, int page, bool translating);

  Q_INVOKABLE bool shows_sign_in_screen(bool sign_in_required, bool signed_in) const {
    return sign_in_screen(sign_in_required, signed_in);
  }
  Q_INVOKABLE int title_of(bool sign_in_required, bool signed_in, int page) const {
    return title(sign_in_required, signed_in, page);
  }
  Q_INVOKABLE bool shows_start_shortcut(int page) const { return start_shortcut(page); }
  Q_INVOKABLE bool shows_meeting_example(bool splash_visible, bool windows, int page) const {
    return meeting_example(splash_visible, windows, page);
  }
  Q_INVOKABLE bool shows_headphone_route(bool windows, int page, bool bus_verified,
                                         bool source_is_bus) const {
    return headphone_route(windows, page, bus_verified, source_is_bus);
  }
  Q_INVOKABLE bool shows_meeting_bus_notice(bool windows, bool bus_missing, int page,
                                            bool translating) const {
    return meeting_bus_notice(windows, bus_missing, page, translating);
  }
};

}  // namespace velsor::ui
