#pragma once
// What the venue tests share: a signed-in account whose view the venue start reads, with the
// access mode the settings hold, and a device catalogue of one microphone and three speakers.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program_contexts.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/venue/catalog.hpp"
#include "velsor/venue/run.hpp"
#include "venue/venue_controllers.hpp"

namespace velsor::program::testing {

inline devices::DeviceEntry venue_device(std::string id, std::string name) {
  return {id, std::move(name), id, 48000};
}

// Mic A; Speakers 1 to 3, speaker 1 the system default.
inline venue::DeviceCatalog three_speakers() {
  venue::DeviceCatalog catalog;
  catalog.inputs = {venue_device("mic-a", "Mic A")};
  catalog.outputs = {venue_device("spk-1", "Speaker 1"),
                     venue_device("spk-2", "Speaker 2"),
                     venue_device("spk-3", "Speaker 3")};
  catalog.default_microphone = "mic-a";
  catalog.default_listen_output = "spk-1";
  return catalog;
}

// Catalogue sources that list what `catalog` holds when they are asked (the test may change it
// between refreshes); `catalog` outlives them.
inline venue::CatalogSources sources_of(const venue::DeviceCatalog& catalog) {
  venue::CatalogSources sources;
  sources.inputs = [&catalog] {
    return audio::ControlResult<std::vector<devices::DeviceEntry>>(catalog.inputs);
  };
  sources.outputs = [&catalog] {
    return audio::ControlResult<std::vector<devices::DeviceEntry>>(catalog.outputs);
  };
  sources.default_microphone = [&catalog] { return catalog.default_microphone; };
  sources.default_listen_output = [&catalog] { return catalog.default_listen_output; };
  return sources;
}

// How long a whole venue run against local peers may take to reach what a test waits for.
inline constexpr std::chrono::seconds kVenueRunBound{60};

// A stand-in device of the private audio server, at 48 kHz, named as its id.
inline devices::DeviceEntry server_device(const std::string& id) {
  return {id, id, id, 48000};
}

// The real venue run's parts without the check of physical devices (the tests' devices are
// virtual to that filter; the check is the device tests' business), captions paired as the
// program pairs them.
inline venue::VenueRunParts unchecked_venue_parts() {
  venue::VenueRunParts parts;
  const venue::VenueDeviceCheck any = [](const std::string&, const std::vector<std::string>&) {
    return Result<void>{};
  };
  parts.check_devices = any;
  parts.open_audio = [any](venue::AudioOpening opening) {
    return venue::open_audio(std::move(opening), any);
  };
  parts.caption_list = [](std::size_t, const venue::VenueOutputRequest& output) {
    return venue_caption_list(output);
  };
  return parts;
}

// Polls `done` until it holds or `bound` has passed; whether it held.
template <class Done>
bool venue_wait(Done&& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Signs the program in (an account view with a profile read a moment ago, funds and a valid
// access token) and sets the access mode: personal keys or the managed service. `client` is the
// account service's HTTP client (none: nothing is ever sent).
inline void sign_in_for_venue(Program& p, ui::AppWindow& window, const std::filesystem::path& dir,
                              bool personal,
                              std::shared_ptr<const account::HttpClient> client = nullptr) {
  auto store = std::make_shared<account::SignInStore>(
      dir / "account", std::make_shared<platform::FakeDataProtector>());
  p.account.emplace(*url::parse("https://api.velsor.app/"), std::move(client), store);
  {
    auto state = p.account->state()->lock();
    state->generation = 3;
    state->profile_generation = state->generation;
    state->profile_fetched_at = system_clock().now();
    state->profile.emplace();
    state->profile->user.id = "u1";
    // Funds for a managed Doubao or Qwen start.
    state->profile->billing_unit = "per_minute";
    state->profile->reserve_window_ms = 60'000;
    state->profile->wallet.currency = "CNY";
    state->profile->wallet.balance_micro = 10'000'000;
    state->profile->wallet.available_micro = 10'000'000;
    for (const char* key : {"doubao", "qwen"})
      state->profile->model_prices[key] = api::Price{"CNY", "v1", 60'000, {}, {}, {}};
    state->access_token = "token-1";
    state->access_expires_at = system_clock().now() + std::chrono::hours(1);
  }
  {
    auto settings = p.settings->lock();
    settings->access_mode = personal ? "personal_key" : "managed";
    settings->access_mode_user_selected = personal;
  }
  *p.personal_mode->lock() = personal;
  window.set_signed_in(true);
}

}  // namespace velsor::program::testing
