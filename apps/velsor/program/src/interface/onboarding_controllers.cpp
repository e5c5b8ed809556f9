#include "interface/onboarding_controllers.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <cstring>
#include <utility>

#include "velsor/account/client_update.hpp"
#include "velsor/account/client_update_check.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/app/link_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/platform/links.hpp"

namespace velsor::program {

namespace {

constexpr int kMeetingPage = 0;
constexpr std::size_t kRgbaBytesPerPixel = 4;

// Sets one completion flag of the settings and saves; a failed save is only logged and the flag
// stays set for this run.
void complete_step(const InterfaceContext& c, const OnboardingPorts& ports,
                   bool app::Settings::*flag, std::string_view log_line) {
  auto settings = c.settings->lock();
  (*settings).*flag = true;
  if (auto saved = ports.save_settings(*settings); !saved) {
    log::err("{}{}", log_line, saved.error().message);
  }
}

// The QR image as the window shows it; a null image when the pixels do not fill the size.
QImage rgba_image(const account::RgbaImage& image) {
  const std::size_t needed =
      static_cast<std::size_t>(image.width) * image.height * kRgbaBytesPerPixel;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != needed) return {};
  QImage shown(
      static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_RGBA8888);
  if (shown.isNull()) return {};
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * kRgbaBytesPerPixel;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(
        shown.scanLine(static_cast<int>(y)), image.pixels.data() + y * row_bytes, row_bytes);
  }
  return shown;
}

// The download with a given client, which the job's frame keeps while the request runs.
async::Task<account::AccountResult<account::RgbaImage>> support_image_with(
    std::shared_ptr<const account::HttpClient> client, url::Url address) {
  auto fetched = account::fetch_support_image(*client, std::move(address));
  co_return co_await std::move(fetched);
}

}  // namespace

OnboardingPorts program_onboarding_ports(const InterfaceContext& c,
                                         std::shared_ptr<engine_loop::UiPoster> poster,
                                         ui::AppWindowWeak window, QrImageFetch fetch) {
  OnboardingPorts ports;
  ports.save_settings = settings_saver(c.settings_store);
  ports.open_browser = [](std::string_view url) { return platform::open_in_browser(url); };
  ports.fetch_qr_image = [poster = std::move(poster), window, fetch = std::move(fetch)](
                             url::Url address, QrImageDone done) {
    // Set once the job's thread runs the request: a failure before that is a refused thread.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    engine_loop::JobRequest<account::RgbaImage> request =
        [fetch,
         address = std::move(address),
         ran]() mutable -> async::Task<engine_loop::JobResult<account::RgbaImage>> {
      ran->store(true);
      auto job = fetch(std::move(address));
      auto fetched = co_await std::move(job);
      if (!fetched) co_return std::unexpected(fetched.error().notice());
      co_return std::move(*fetched);
    };
    engine_loop::spawn_background_job<account::RgbaImage>(
        poster,
        window,
        std::move(request),
        [done = std::move(done), ran](
            ui::AppWindow& w, engine_loop::JobResult<account::RgbaImage> result) mutable {
          done(w, QrImageOutcome{std::move(result), !ran->load()});
        });
  };
  if (c.account) ports.service_origin = c.account->origin();
  return ports;
}

bool update_download_allowed(std::string_view address, const std::optional<url::Url>& origin) {
  if (account::is_official_download_url(address)) return true;
  return origin && address.size() <= account::kMaxDownloadUrlBytes &&
         account::is_service_download_address(address, *origin);
}

void onboarding_completed(const InterfaceContext& c, const OnboardingPorts& ports) {
  complete_step(
      c, ports, &app::Settings::onboarding_complete, "VELSOR_SETTINGS onboarding save failed: ");
}

void configuration_guide_completed(const InterfaceContext& c, const OnboardingPorts& ports) {
  complete_step(c,
                ports,
                &app::Settings::configuration_coach_complete,
                "VELSOR_SETTINGS configuration guide save failed: ");
}

void open_update_download(const OnboardingPorts& ports, ui::AppWindow& window) {
  const std::string address = window.get_update_download_url().toStdString();
  if (!update_download_allowed(address, ports.service_origin)) {
    window.show_update_error_text(Notice(NoticeKind::update_address_invalid));
    return;
  }
  if (auto opened = ports.open_browser(address); !opened) {
    window.show_update_error_text(app::link_failure_notice(opened.error()));
    return;
  }
  window.show_update_error_text({});
  // A required update keeps its dialog open: the program cannot be used until it is installed.
  if (!window.get_update_required()) window.set_update_dialog_visible(false);
}

void open_community_invite(const OnboardingPorts& ports, ui::AppWindow* window) {
  // The browser is tried even when the window is gone.
  // Each press answers afresh: the note of an earlier failure goes before the browser is tried,
  // so a failure again puts it back and is heard again.
  if (window) window->set_community_open_failed(false);
  const bool opened = ports.open_browser(kCommunityInviteLink).has_value();
  // A failure lets the window offer the link for copying instead.
  if (window && !opened) window->set_community_open_failed(true);
}

std::expected<url::Url, Notice> qr_image_origin(const std::optional<url::Url>& service_origin,
                                                std::string_view fallback) {
  if (service_origin) return *service_origin;
  auto parsed = url::parse(fallback);
  if (!parsed) {
    log::err("VELSOR_SUPPORT_IMAGE origin {} unusable: {}", fallback, parsed.error());
    return std::unexpected(Notice(NoticeKind::support_image_origin_invalid));
  }
  return std::move(*parsed);
}

void refresh_wechat_qr(const OnboardingPorts& ports, const QrGeneration& generation,
                       ui::AppWindow& window) {
  const std::uint64_t recorded = generation->fetch_add(1, std::memory_order_acq_rel) + 1;
  window.set_wechat_qr_loading(true);
  window.set_wechat_qr_ready(false);
  window.set_wechat_qr_image(QImage());
  window.set_wechat_qr_failed(false);
  auto origin = qr_image_origin(ports.service_origin, account::official_international_origin());
  if (!origin) {
    apply_wechat_qr(
        window, generation, recorded, QrImageOutcome{std::unexpected(std::move(origin.error()))});
    return;
  }
  auto address = account::support_image_url(*origin);
  if (!address) {
    apply_wechat_qr(
        window, generation, recorded, QrImageOutcome{std::unexpected(address.error().notice())});
    return;
  }
  ports.fetch_qr_image(std::move(*address),
                       [generation, recorded](ui::AppWindow& w, QrImageOutcome outcome) {
                         apply_wechat_qr(w, generation, recorded, std::move(outcome));
                       });
}

void apply_wechat_qr(ui::AppWindow& window, const QrGeneration& generation, std::uint64_t recorded,
                     QrImageOutcome outcome) {
  // A newer request's completion updates the window.
  if (generation->load(std::memory_order_acquire) != recorded) return;
  window.set_wechat_qr_loading(false);
  // A job that never ran says so itself (the task not started, with the system's reason).
  if (!outcome.image && outcome.thread_refused) window.show_status_notice(outcome.image.error());
  QImage shown = outcome.image ? rgba_image(*outcome.image) : QImage();
  if (shown.isNull()) {
    // The failure's text is not shown: pressing the button again retries.
    window.set_wechat_qr_failed(true);
    return;
  }
  window.set_wechat_qr_image(shown);
  window.set_wechat_qr_ready(true);
}

void configuration_coach_tick(const InterfaceContext& c, bool& shown, ui::AppWindow* window) {
  if (shown) return;
  if (c.settings->lock()->configuration_coach_complete) return;
  if (!window) return;
  const ui::AppWindow& w = *window;
  // A failure dialog or an update offer the person has not answered yet comes first: the guide
  // would open under it and be waiting when it closes. Once it is closed the guide is offered
  // if still due.
  const bool idle = w.get_signed_in() && !w.get_onboarding_visible() && !w.get_settings_visible() &&
                    !w.get_sign_in_dialog_visible() && !w.get_audio_setup_open() &&
                    !w.get_installing_virtual_devices() && !w.get_translating() &&
                    !w.get_venue_running() && !w.get_start_pending() &&
                    !w.get_session_failure_visible() && !w.get_update_dialog_visible() &&
                    w.get_current_page() == kMeetingPage;
  if (!idle) return;
  window->show_configuration_guide();
  // Shown once per run, whether or not the user finishes it; a guide the window refused to
  // show is offered again on the next tick.
  shown = window->get_configuration_guide_visible();
}

void install_onboarding_controllers(const InterfaceContext& c, ui::AppWindow& window,
                                    OnboardingPorts ports) {
  auto shared = std::make_shared<const OnboardingPorts>(std::move(ports));
  const ui::AppWindowWeak weak = window.as_weak();
  const api::Release release = account::current_release();
  window.set_app_version(qtext(fmt::format("{} ({})", release.version, release.build)));
  window.set_community_invite_link(qtext(kCommunityInviteLink));

  // The settings change is saved even when the window is already gone.
  window.on_onboarding_completed([c, shared] { onboarding_completed(c, *shared); });
  window.on_configuration_guide_completed(
      [c, shared] { configuration_guide_completed(c, *shared); });
  window.on_open_update_download([shared, weak] {
    if (auto* w = weak.upgrade()) open_update_download(*shared, *w);
  });
  window.on_open_community_invite(
      [shared, weak] { open_community_invite(*shared, weak.upgrade()); });
  window.on_refresh_wechat_qr(
      [shared, weak, generation = std::make_shared<std::atomic<std::uint64_t>>(0)] {
        if (auto* w = weak.upgrade()) refresh_wechat_qr(*shared, generation, *w);
      });

  // The coach's timer is a child of the application, so it never outlives the event loop.
  if (auto* application = QCoreApplication::instance()) {
    auto* coach = new QTimer(application);
    QObject::connect(coach, &QTimer::timeout, [c, weak, shown = false]() mutable {
      configuration_coach_tick(c, shown, weak.upgrade());
    });
    coach->start(kConfigurationCoachPeriod);
  }
}

void install_onboarding_controllers(
    const InterfaceContext& c, ui::AppWindow& window, std::shared_ptr<engine_loop::UiPoster> poster,
    std::shared_ptr<const account::HttpClient> support_image_client) {
  QrImageFetch fetch = &account::support_image_job;
  if (support_image_client) {
    fetch = [client = std::move(support_image_client)](url::Url address) {
      return support_image_with(client, std::move(address));
    };
  }
  install_onboarding_controllers(
      c,
      window,
      program_onboarding_ports(c, std::move(poster), window.as_weak(), std::move(fetch)));
}

}  // namespace velsor::program
