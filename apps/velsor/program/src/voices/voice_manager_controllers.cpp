/*
 * Runs the saved-voice panel on the UI thread, where window callbacks and one repeating timer
 * share a VoiceManagerState. query_voices starts a status query and parks it in state.query;
 * voice_query_tick later collects the answer, joins the worker and writes the result to settings
 * and window. While a query is parked, choosing a voice, resetting the panel and starting a second
 * query are refused. The generation number ties an answer to the opening that asked for it, so one
 * that arrives after a cancel or a reopening is dropped. Settings are held in short scopes that
 * end before refresh_saved_voices, which locks them itself.
 */
#include "voices/voice_manager_controllers.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <QVariantMap>

#include "velsor/app/voice_data.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

namespace {

// The notice is built from state.status, because the argument has been moved from by then.
void set_status(VoiceManagerState& state, ui::AppWindow& window, voices::VoiceQueryStatus status) {
  state.status = std::move(status);
  window.show_voice_manager_notice(voices::query_status_notice(state.status));
}

// Copies the keys out, so their lock is released on return; without a key store the credentials
// are default-constructed.
providers::ProviderCredentials current_keys(const VoicesContext& c) {
  return c.effective_keys ? *c.effective_keys->lock() : providers::ProviderCredentials{};
}

}  // namespace

void show_selected_clone_names(ui::AppWindow& window, const app::Settings& settings) {
  pickers::voice_options::refresh(window, settings);
  const auto labels =
      voices::selected_clone_labels(app::voice_data(settings), window.get_english_ui());
  // The catalog title carries the Qwen label and the catalog note the Doubao one, whatever the
  // property names suggest.
  window.set_voice_catalog_title(qtext(labels.qwen));
  window.set_voice_catalog_note(qtext(labels.doubao));
}

namespace {

// The saved voices of the service whose tab the window shows. The caller holds the settings.
void show_saved_voice_rows(const VoicesContext& c, ui::AppWindow& window,
                           const app::Settings& settings) {
  // The keys are locked with the settings already held, as in use_saved_voice; taking the two in
  // the opposite order elsewhere could deadlock.
  const auto keys = current_keys(c);
  const auto list =
      voices::saved_voice_rows(app::voice_data(settings), keys, !window.get_voice_provider_qwen());
  QVariantList rows;
  for (const auto& row : list.rows) {
    QVariantMap m;
    m["title"] = qtext(row.title);
    m["id"] = qtext(row.id);
    m["name"] = qtext(row.name);
    m["needs_confirmation"] = row.needs_confirmation;
    m["usable"] = row.usable;
    m["selected"] = row.selected;
    rows.push_back(m);
  }
  // Receives whether a key is present, although the property is named for loading.
  window.set_saved_voices_loading(list.key_present);
  window.set_saved_voices(rows);
}

}  // namespace

void refresh_saved_voices(const VoicesContext& c, ui::AppWindow& window) {
  // One lock spans both calls, so the rows and the labels describe the same settings.
  auto settings = c.settings->lock();
  show_saved_voice_rows(c, window, *settings);
  show_selected_clone_names(window, *settings);
}

void voice_manager_toggled(const VoicesContext& c, VoiceManagerState& state, ui::AppWindow& window,
                           bool closing) {
  // Closing clears the busy flag, which serves as the panel's open flag. A running query stays in
  // state.query until the tick joins it and, finding the panel closed, drops its answer.
  if (closing) {
    window.set_voice_manager_busy(false);
    return;
  }
  if (window.get_translating()) return;
  // The manager opens on the service whose button asked for it (that button wrote the tab):
  // the Doubao button's manager would otherwise close as it opens, or show Qwen's voices. The
  // opening rebuilds the list alone and leaves the voice choices, and with them the flag that
  // lets the Doubao pages show, as they are.
  ++state.generation;
  window.set_voice_manager_busy(true);
  // This property mirrors a query in flight, not a chosen row: query_voices raises it and the tick
  // lowers it. One left from an earlier opening still counts.
  window.set_saved_voice_selected(state.query.has_value());
  set_status(state, window, voices::query_status::Idle{});
  window.set_voice_manager_state(0);
  window.set_voice_delete_pending(false);
  auto settings = c.settings->lock();
  show_saved_voice_rows(c, window, *settings);
}

void use_saved_voice(const VoicesContext& c, VoiceManagerState& state, const SettingsSaver& save,
                     ui::AppWindow& window, const std::string& voice_id, bool confirmed) {
  if (!window.get_voice_manager_busy() || state.query) return;
  // Declared outside the block so that the refusal outlives the settings lock, which has to be
  // gone before refresh_saved_voices.
  std::expected<void, voices::CloneRefusal> chosen;
  {
    auto settings = c.settings->lock();
    auto data = app::voice_data(*settings);
    const voices::CloneChoice choice{voice_id, !window.get_voice_provider_qwen(), confirmed};
    chosen = voices::select_saved_clone(data,
                                        current_keys(c),
                                        choice,
                                        window.get_translating(),
                                        app::voice_data_saver(*settings, save));
  }
  // A refusal becomes the panel's status; the rows and the window's state number stay as they
  // were.
  if (!chosen) {
    set_status(state, window, chosen.error());
    return;
  }
  refresh_saved_voices(c, window);
  set_status(state, window, voices::query_status::Idle{});
  window.set_voice_manager_state(6);
}

void reset_voice_manager(const VoicesContext& c, VoiceManagerState& state, ui::AppWindow& window) {
  if (!window.get_voice_manager_busy() || state.query) return;
  window.set_voice_delete_pending(false);
  set_status(state, window, voices::query_status::Idle{});
  refresh_saved_voices(c, window);
}

void query_voices(const VoicesContext& c, VoiceManagerState& state,
                  const VoiceManagerServices& services, ui::AppWindow& window) {
  // The Doubao tab asks the service about the slot of the newest Doubao attempt, so that an
  // attempt whose answer was lost (a restart during its upload) can be settled.
  if (!window.get_voice_manager_busy() || state.query || window.get_translating() ||
      window.get_voice_provider_qwen())
    return;
  std::optional<app::DoubaoVoiceSlot> slot;
  {
    auto settings = c.settings->lock();
    slot = voices::slot_to_query(app::voice_data(*settings));
  }
  // With no slot to ask about, the press has no effect and the status on show remains.
  if (!slot) return;
  const auto key = current_keys(c).doubao;
  // A key of blanks alone counts as no key, so no thread is started for it.
  if (!key || text::trim(*key).empty()) {
    set_status(state, window, voices::query_status::NoApiKey{});
    return;
  }
  auto started = voices::start_status_query(*key, *slot, services.connection);
  if (!started) {
    log::err("VELSOR_VOICES voice query thread refused: {}", started.error().system_text);
    set_status(state, window, voices::query_status::NotStarted{});
    return;
  }
  // The generation is stored with the query for the tick to compare: asked under 3, then closed
  // and reopened (now 4), the answer is discarded.
  state.query = VoiceManagerState::Query{std::move(*started), state.generation};
  window.set_saved_voice_selected(true);
  set_status(state, window, voices::query_status::Idle{});
}

void voice_query_tick(const VoicesContext& c, VoiceManagerState& state, const SettingsSaver& save,
                      ui::AppWindow* window) {
  // Without a window nothing is collected; a parked query keeps its place.
  if (!window) return;
  // The language is polled here, so a switch renews the labels at the next tick.
  const bool english = window->get_english_ui();
  if (english != state.english) {
    state.english = english;
    auto settings = c.settings->lock();
    show_selected_clone_names(*window, *settings);
  }
  if (!state.query) return;
  auto outcome = state.query->running.outcome.try_recv();
  // Empty means the worker is still busy. Any other receive error falls through and ends the query
  // as NotStarted.
  if (!outcome && outcome.error() == chan::RecvError::empty) return;
  // A worker that ended without an answer ran no query.
  voices::QueryOutcome answer =
      outcome ? std::move(*outcome) : voices::QueryOutcome{voices::query_status::NotStarted{}};
  // Copied before the reset below destroys the query that holds it.
  const std::uint64_t generation = state.query->generation;
  (void)state.query->running.thread.join();
  // Cleared before the staleness check, so even a dropped answer frees the panel for another
  // query.
  state.query.reset();
  window->set_saved_voice_selected(false);
  if (generation != state.generation || !window->get_voice_manager_busy()) return;
  if (auto* failed = std::get_if<voices::VoiceQueryStatus>(&answer)) {
    set_status(state, *window, std::move(*failed));
    return;
  }
  // Filled under the lock and read after it, since the refresh at the end locks the settings
  // again.
  Result<voices::QueryApplied, voices::VoiceQueryStatus> applied;
  {
    auto settings = c.settings->lock();
    auto data = app::voice_data(*settings);
    applied = voices::apply_query_result(data,
                                         std::get<voices::DoubaoSpeakerStatus>(answer),
                                         app::voice_data_saver(*settings, save));
  }
  if (!applied) {
    set_status(state, *window, std::move(applied.error()));
    return;
  }
  set_status(state, *window, voices::query_status::Idle{});
  window->set_voice_delete_pending(applied->delete_pending);
  window->set_voice_manager_state(applied->state);
  refresh_saved_voices(c, *window);
}

std::shared_ptr<VoiceManagerState> install_voice_manager(const VoicesContext& c,
                                                         ui::AppWindow& window,
                                                         VoiceManagerServices services) {
  {
    auto settings = c.settings->lock();
    show_selected_clone_names(window, *settings);
  }
  auto state = std::make_shared<VoiceManagerState>();
  // Starting from the current language keeps the first tick from rebuilding labels that were just
  // shown.
  state->english = window.get_english_ui();
  auto shared = std::make_shared<const VoiceManagerServices>(std::move(services));
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_voice_query_requested([c, state, weak](bool closing) {
    if (auto* w = weak.upgrade()) voice_manager_toggled(c, *state, *w, closing);
  });
  window.on_cancel_voice_query([state, weak] {
    // Cancelling does not stop the worker: it makes the answer stale, and a new query has to wait
    // until the tick has collected the old one.
    if (weak.upgrade()) ++state->generation;
  });
  window.on_voice_library_idle([c, state, weak] {
    if (auto* w = weak.upgrade()) reset_voice_manager(c, *state, *w);
  });
  window.on_query_voices([c, state, shared, weak] {
    if (auto* w = weak.upgrade()) query_voices(c, *state, *shared, *w);
  });
  window.on_select_saved_voice([c, state, shared, weak](const QString& id, bool confirmed) {
    if (auto* w = weak.upgrade())
      use_saved_voice(c, *state, shared->save, *w, id.toStdString(), confirmed);
  });
  // The application owns the timer, which may outlive the window; hence the weak handle, upgraded
  // at each tick.
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [c, state, shared, weak] {
    voice_query_tick(c, *state, shared->save, weak.upgrade());
  });
  timer->start(kVoiceQueryPeriod);
  return state;
}

// The returned state may be discarded, because the callbacks and the timer hold shares of it.
void install_voice_manager(const VoicesContext& c, ui::AppWindow& window) {
  install_voice_manager(
      c, window, VoiceManagerServices{settings_saver(c.settings_store), c.enrollment});
}

}  // namespace velsor::program
