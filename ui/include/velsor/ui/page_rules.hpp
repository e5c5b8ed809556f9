#pragma once
// Which page shows what: the window title, the start shortcut, the meeting-app example, the
// headphone route row and the missing meeting-bus notice, and whether the page's audio and
// service are ready for a start, decided on the window's typed state (WindowPage and flags).
// QML binds to the answers and keeps the texts; the window's start action asks the same.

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
  // The page's audio can start: on the venue page a capture device and valid outputs; on the
  // meeting page the listening route, or on Windows the meeting bus as the source with an
  // output.
  struct AudioState {
    int page = 0;
    bool venue_capture_found = false;
    bool venue_outputs_valid = false;
    bool listen_route_ready = false;
    bool windows = false;
    bool source_is_bus = false;
    bool bus_missing = false;
    bool output_available = false;
  };
  static bool audio_ready(const AudioState& s);
  // The page's service can start: the managed mode serves every page, else the page's own key.
  static bool access_ready(bool managed, int page, bool venue_service_ready,
                           bool personal_key_ready);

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
  Q_INVOKABLE bool is_audio_ready(int page, bool venue_capture_found, bool venue_outputs_valid,
                                  bool listen_route_ready, bool windows, bool source_is_bus,
                                  bool bus_missing, bool output_available) const {
    return audio_ready({page,
                        venue_capture_found,
                        venue_outputs_valid,
                        listen_route_ready,
                        windows,
                        source_is_bus,
                        bus_missing,
                        output_available});
  }
  Q_INVOKABLE bool is_access_ready(bool managed, int page, bool venue_service_ready,
                                   bool personal_key_ready) const {
    return access_ready(managed, page, venue_service_ready, personal_key_ready);
  }
};

}  // namespace velsor::ui
