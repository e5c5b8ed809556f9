#pragma once
// The window's smaller controllers around first use, client updates and the user community:
// the onboarding and configuration-guide completions, the configuration coach that offers the
// guide once to an idle signed-in user, the client version line and the update dialog's
// download button, the community invite and the community group's QR image. Everything here
// runs on the UI thread except the QR image job, which reaches the window only through its
// completion.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "interface/interface_context.hpp"
#include "velsor/account/support_image.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/platform/links.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

inline constexpr std::chrono::milliseconds kConfigurationCoachPeriod{500};

// What the QR image job hands back: the image or the failure's notice, and whether the job never
// ran because the system refused its thread (or its event loop).
struct QrImageOutcome {
  engine_loop::JobResult<account::RgbaImage> image;
  bool thread_refused = false;
};
using QrImageDone = std::move_only_function<void(ui::AppWindow&, QrImageOutcome)>;

// What the handlers reach outside the window; each may be replaced by a test. UI thread.
struct OnboardingPorts {
  SettingsSaver save_settings;
  std::function<Result<void, platform::LinkFailure>(std::string_view url)> open_browser;
  // Starts the QR image download of `address`; `done` runs later on the UI thread with the
  // outcome, unless the window is gone by then.
  std::function<void(url::Url address, QrImageDone done)> fetch_qr_image;
  // The account service's origin; none without an account service.
  std::optional<url::Url> service_origin;
};

// Downloads and decodes one QR image; runs on a background job's own event loop.
using QrImageFetch =
    std::function<async::Task<account::AccountResult<account::RgbaImage>>(url::Url address)>;

// The ports over the settings store, the system browser and `fetch` (the support image job)
// run as a background job whose completion is posted through `poster`.
OnboardingPorts program_onboarding_ports(const InterfaceContext& c,
                                         std::shared_ptr<engine_loop::UiPoster> poster,
                                         ui::AppWindowWeak window,
                                         QrImageFetch fetch = &account::support_image_job);

// The community the "Contact us" tab invites to (a deployment value).
inline constexpr std::string_view kCommunityInviteLink = "https://discord.gg/velsor";

// The number of the newest QR request: a result made for an older number is dropped. Any thread.
using QrGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

// Whether a client download address may be opened: https on one of the official hosts, or on
// the service origin itself. Pure.
bool update_download_allowed(std::string_view address, const std::optional<url::Url>& origin);

// The web site the QR image comes from: the account service's origin, or `fallback` (the
// international web site) without an account service. A fallback that is no address says that
// the QR code service's address cannot be determined; the log keeps why. Pure but for the log.
std::expected<url::Url, Notice> qr_image_origin(const std::optional<url::Url>& service_origin,
                                                std::string_view fallback);

// Handlers; `window` is null once the window is gone.
void onboarding_completed(const InterfaceContext& c, const OnboardingPorts& ports);
void configuration_guide_completed(const InterfaceContext& c, const OnboardingPorts& ports);
void open_update_download(const OnboardingPorts& ports, ui::AppWindow& window);
void open_community_invite(const OnboardingPorts& ports, ui::AppWindow* window);
void refresh_wechat_qr(const OnboardingPorts& ports, const QrGeneration& generation,
                       ui::AppWindow& window);
// The QR job's completion: applied only while `recorded` is still the newest request.
void apply_wechat_qr(ui::AppWindow& window, const QrGeneration& generation, std::uint64_t recorded,
                     QrImageOutcome outcome);

// One coach tick: offers the configuration guide when the user is signed in, idle and on the
// meeting page with no dialog open (an unanswered failure dialog or update offer included);
// once the guide is shown (or saved as completed) the coach stays quiet for the rest of the run.
// `shown` is the coach's own memory.
void configuration_coach_tick(const InterfaceContext& c, bool& shown, ui::AppWindow* window);

// Shows the client version, the invite link and registers `onboarding_completed`,
// `configuration_guide_completed`, `open_update_download`, `open_community_invite` and
// `refresh_wechat_qr`; starts the 500 ms configuration coach. UI thread, once at start-up.
void install_onboarding_controllers(const InterfaceContext& c, ui::AppWindow& window,
                                    OnboardingPorts ports);
// The QR image is downloaded with `support_image_client` when there is one.
void install_onboarding_controllers(
    const InterfaceContext& c, ui::AppWindow& window, std::shared_ptr<engine_loop::UiPoster> poster,
    std::shared_ptr<const account::HttpClient> support_image_client = nullptr);

}  // namespace velsor::program
