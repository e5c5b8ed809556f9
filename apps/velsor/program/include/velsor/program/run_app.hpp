#pragma once
// The body of the desktop program: start-up, the window's event loop and shut-down.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/voices/enrollment.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::account {
class AccountService;
class HttpClient;
}  // namespace velsor::account

namespace velsor::program {

// What a caller may observe of a run (tests read the window's first state through it), and
// where a test's run reaches its services. The program itself sets none of these.
struct RunHooks {
  // UI thread, once, when the window's first frame is drawn, before start-up opens the audio
  // devices and installs the window's controllers.
  std::function<void(ui::AppWindow&)> first_frame;
  // UI thread, once, from the event loop right after start-up has finished.
  std::function<void(ui::AppWindow&)> window_shown;
  // Start-up's account thread (never the UI thread: it runs while the window draws and start-up
  // finds the audio devices), once, in place of setting up the account service from the
  // environment: the service, or the text of the window's account notice.
  std::function<account::AccountResult<account::AccountService>()> account_service;
  // Where personal-key sessions connect; none: the providers' own endpoints.
  std::optional<start::ProviderRedirect> provider_redirect;
  // Where managed meeting runs over RTC find their node; none: the service's node list.
  std::optional<start::ManagedNodeRedirect> managed_node;
  // Where voice creation and the voice library's status queries go; none: the services' own
  // hosts.
  std::optional<voices::EnrollmentConnection> voice_enrollment;
  // The client the Contact us page's QR image is downloaded with; none: one of its own with the
  // built-in roots, reaching the official web site.
  std::shared_ptr<const account::HttpClient> support_image_client;
};

// The main thread, which becomes the UI thread; a process may run it more than once (tests do).
// Returns the process's exit status: 1 when the RTC installation file is invalid, 0 otherwise (also
// when the window was closed or the process was asked to end by SIGINT, SIGTERM or SIGHUP).
int run_app(int argc, char** argv, RunHooks hooks = {});

}  // namespace velsor::program
