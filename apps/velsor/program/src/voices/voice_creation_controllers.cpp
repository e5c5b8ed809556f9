#include "voices/voice_creation_controllers.hpp"

#include <QCoreApplication>
#include <QTimer>

#include "velsor/app/voice_data.hpp"
#include "velsor/core/log.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/voice_form_rules.hpp"
#include "velsor/workers/reference_worker.hpp"
#include "voices/voice_manager_controllers.hpp"

namespace velsor::program {

namespace {

void show_feedback(ui::AppWindow& window, std::uint32_t code, texts::Notice detail = {}) {
  window.set_voice_creation_state(static_cast<int>(code));
  window.show_voice_creation_status_text(std::move(detail));
}

void show_status(ui::AppWindow& window, const voices::CreationStatus& status) {
  window.set_voice_training_state(status.training);
  show_feedback(window, status.code);
}

void write_form(ui::AppWindow& window, const voices::CreationForm& form) {
  window.set_voice_slot_id(qtext(form.display_name));
  window.set_voice_name(qtext(form.voice_name));
  window.set_voice_reference_text(qtext(form.reference_text));
  window.set_voice_preview_text(qtext(form.preview_text));
  window.set_voice_preview_edited(form.preview_edited);
  window.set_voice_audio_english(form.english);
  window.set_voice_use_existing_slot(form.use_existing_slot);
  window.set_voice_allow_retrain(form.allow_retrain);
}

providers::ProviderCredentials creation_keys(const VoicesContext& v) {
  return v.effective_keys ? *v.effective_keys->lock() : providers::ProviderCredentials{};
}

void show_form_status(const VoicesContext& v, ui::AppWindow& window) {
  auto settings = v.settings->lock();
  show_status(window,
              voices::form_status(read_form(window), app::voice_data(*settings), creation_keys(v)));
}

// The form's status after an edit: the status of the target it now describes, but the refusal
// the last press showed for a field while that field still fails its check. So a field's error
// goes once the person has mended the field, and only then.
void show_edited_status(const VoicesContext& v, ui::AppWindow& window) {
  const auto form = read_form(window);
  const auto shown = static_cast<std::uint32_t>(window.get_voice_creation_state());
  voices::CreationStatus status;
  {
    const auto data = app::voice_data(*v.settings->lock());
    const auto keys = creation_keys(v);
    status = voices::form_status(form, data, keys);
    if (voices::field_refusal_stands(shown, form, data, keys)) status.code = shown;
  }
  show_status(window, status);
}

// The target the form's fields describe now, if they describe one.
std::optional<app::CreationTarget> shown_target(const VoicesContext& v, ui::AppWindow& window) {
  const auto form = read_form(window);
  auto target = voices::creation_target_from_form(
      form, app::voice_data(*v.settings->lock()), creation_keys(v));
  if (!target) return std::nullopt;
  return std::move(*target);
}

// The prepared reference, when the reference page is open on the form's tab and idle.
std::shared_ptr<const std::vector<std::uint8_t>> prepared_reference(const VoicesContext& v,
                                                                    bool doubao_tab) {
  if (!v.voice_reference) return nullptr;
  const auto& state = *v.voice_reference;
  if (!state.page_active || state.relaxed_limits != doubao_tab || state.job || state.recording ||
      state.preview || !state.reference)
    return nullptr;
  return std::shared_ptr<const std::vector<std::uint8_t>>(state.reference, &state.reference->bytes);
}

bool key_matches(const providers::ProviderCredentials& keys, const app::CreationTarget& target,
                 const std::string& used) {
  const auto key = voices::key_for_target(keys, target);
  return key && *key == used;
}

void retry_pending(const VoicesContext& v, VoiceCreationController& c,
                   const VoiceCreationServices& services, ui::AppWindow& window) {
  auto completed = std::move(*c.pending);
  c.pending.reset();
  Result<void> recorded;
  {
    auto settings = v.settings->lock();
    const auto keys = creation_keys(v);
    completed.account_unchanged = completed.account_unchanged && c.context &&
                                  key_matches(keys, completed.target, c.context->api_key);
    auto data = app::voice_data(*settings);
    recorded =
        voices::record_outcome(data, completed, app::voice_data_saver(*settings, services.save));
  }
  if (!recorded) {
    log::err("VELSOR_VOICES creation result not recorded: {}", recorded.error());
    c.pending = std::move(completed);
    show_feedback(window, voices::creation_code::kResultNotSaved);
    return;
  }
  refresh_saved_voices(v, window);
  show_form_status(v, window);
}

// What became of an attempt, as a toast says it to a person who left the form meanwhile: the
// form's own message for a failure, a result not saved or a changed account, and its ready line
// for a voice made. An earlier attempt looked up and found to have made nothing failed at nothing:
// its voice does not exist, and the press that looked it up created none with the form closed.
texts::Notice closed_form_outcome(const voices::CompletedCreation& completed, bool recorded,
                                  bool nothing_made) {
  if (!recorded) return ui::VoiceFormRules::message_notice(voices::creation_code::kResultNotSaved);
  if (!completed.account_unchanged)
    return ui::VoiceFormRules::message_notice(voices::creation_code::kAccountChanged);
  if (nothing_made) return texts::Notice(texts::NoticeKind::voice_not_created);
  if (const auto* failure = std::get_if<voices::CreationFailure>(&completed.result))
    return ui::VoiceFormRules::message_notice(static_cast<int>(failure->code));
  if (std::holds_alternative<app::QwenClonedVoice>(completed.result))
    return texts::Notice(texts::NoticeKind::voice_form_voice_ready);
  return {};
}

// The job's one result (or the channel closed without it) recorded, and told on `window` when
// there is one to tell it on.
void settle_job(const VoicesContext& v, VoiceCreationController& c,
                const VoiceCreationServices& services, ui::AppWindow* window,
                std::expected<voices::CreationJobResult, chan::RecvError> received) {
  voices::CreationJobResult result =
      received ? std::move(*received) : voices::CreationJobResult{voices::vanished_job_failure()};
  (void)c.job->thread.join();
  c.job.reset();
  const auto context = std::move(*c.context);
  c.context.reset();

  voices::CompletedCreation completed{std::move(result), context.target, context.attempt_id, false};
  completed.account_unchanged = key_matches(creation_keys(v), context.target, context.api_key);
  Result<void> recorded;
  {
    auto settings = v.settings->lock();
    auto data = app::voice_data(*settings);
    recorded =
        voices::record_outcome(data, completed, app::voice_data_saver(*settings, services.save));
  }
  if (!recorded) {
    log::err("VELSOR_VOICES creation result not recorded: {}", recorded.error());
    c.context = context;  // the retry compares the key again
    c.pending = completed;
  }
  if (window == nullptr) return;
  window->set_voice_creation_busy(false);
  refresh_saved_voices(v, *window);
  const auto* failure = std::get_if<voices::CreationFailure>(&completed.result);
  // A look-up's only failure that is not unknown is a list with nothing new: the earlier attempt
  // made nothing, and its name is free.
  const bool nothing_made = context.looks_up && failure != nullptr && !failure->result_unknown;
  if (!window->get_voice_creation_running()) {
    if (recorded && completed.account_unchanged && failure != nullptr && !nothing_made)
      c.unseen_failure = VoiceCreationController::UnseenFailure{context.target, *failure};
    // No one reads the form's status rows now: the outcome is told as the window tells any
    // work that ends in the background, by a toast, which a screen reader hears too.
    window->show_toast_text(closed_form_outcome(completed, recorded.has_value(), nothing_made));
    return;
  }
  const bool same_target = shown_target(v, *window) == context.target;
  if (!recorded) {
    show_feedback(*window, voices::creation_code::kResultNotSaved);
    return;
  }
  if (!same_target) return;
  if (!completed.account_unchanged) {
    show_feedback(*window, voices::creation_code::kAccountChanged);
    return;
  }
  if (failure != nullptr) {
    // The press that looked the earlier attempt up asked for a voice, so it is created now, once,
    // as a new attempt with a receipt of its own.
    if (nothing_made) {
      create_voice(v, c, services, *window);
      return;
    }
    show_feedback(*window, failure->code, failure->detail);
  } else if (std::holds_alternative<app::QwenClonedVoice>(completed.result)) {
    window->set_voice_training_state(voices::training_state::kReady);
    show_feedback(*window, voices::creation_code::kNone);
  } else {
    show_form_status(v, *window);
  }
}

}  // namespace

voices::CreationForm read_form(ui::AppWindow& window) {
  voices::CreationForm form;
  form.doubao_tab = !window.get_voice_provider_qwen();
  form.workspace_problem = window.get_voice_choice_kind();
  form.display_name = window.get_voice_slot_id().toStdString();
  form.voice_name = window.get_voice_name().toStdString();
  form.reference_text = window.get_voice_reference_text().toStdString();
  form.preview_text = window.get_voice_preview_text().toStdString();
  form.preview_edited = window.get_voice_preview_edited();
  form.english = window.get_voice_audio_english();
  form.use_existing_slot = window.get_voice_use_existing_slot();
  form.allow_retrain = window.get_voice_allow_retrain();
  return form;
}

void open_voice_creation(const VoicesContext& v, VoiceCreationController& c,
                         ui::AppWindow& window) {
  // Voices are created on the Qwen tab only: on the Doubao tab the library lists the saved
  // Doubao voices, and the form that opens there closes again.
  const bool doubao_tab = !window.get_voice_provider_qwen();
  if (doubao_tab) {
    window.set_voice_creation_running(false);
    return;
  }
  if (c.form_open) {
    const auto shown = read_form(window);
    c.snapshot.display_name = shown.display_name;
    c.snapshot.voice_name = shown.voice_name;
    c.snapshot.reference_text = shown.reference_text;
    c.snapshot.preview_text = shown.preview_text;
    c.snapshot.preview_edited = shown.preview_edited;
    c.snapshot.english = shown.english;
    c.snapshot.use_existing_slot = shown.use_existing_slot;
    c.snapshot.allow_retrain = shown.allow_retrain;
  }
  c.form_open = true;
  if (v.voice_reference) {
    const auto& ref = *v.voice_reference;
    const std::pair fingerprint{ref.generation, ref.revision};
    if (ref.page_active && ref.relaxed_limits == doubao_tab && ref.reference &&
        !ref.reading_script.empty() && c.reference_fingerprint != fingerprint) {
      c.reference_fingerprint = fingerprint;
      c.snapshot.reference_text = ref.reading_script;
      c.snapshot.english = ref.english_script;
      c.snapshot.preview_text = voices::relocalized_preview(
          c.snapshot.preview_text, c.snapshot.preview_edited, ref.english_script);
    }
  }
  {
    auto settings = v.settings->lock();
    if (c.snapshot.display_name.empty()) {
      const auto& receipts = settings->voice_creations;
      for (auto it = receipts.rbegin(); it != receipts.rend(); ++it) {
        const auto* qwen = std::get_if<app::QwenCreationTarget>(&it->target);
        if (qwen == nullptr) continue;
        c.snapshot.display_name = it->name;
        c.snapshot.voice_name = qwen->preferred_name;
        break;
      }
    }
  }
  write_form(window, c.snapshot);
  show_form_status(v, window);
  if (auto unseen = std::exchange(c.unseen_failure, std::nullopt);
      unseen && shown_target(v, window) == unseen->target)
    show_feedback(window, unseen->failure.code, unseen->failure.detail);
  window.set_voice_creation_busy(c.job.has_value());
  if (c.pending) show_feedback(window, voices::creation_code::kResultNotSaved);
}

void voice_creation_form_changed(const VoicesContext& v, VoiceCreationController& c,
                                 ui::AppWindow& window) {
  if (c.job || c.pending) return;
  const std::string preview = window.get_voice_preview_text().toStdString();
  const std::string wanted = voices::relocalized_preview(
      preview, window.get_voice_preview_edited(), window.get_voice_audio_english());
  if (wanted != preview) window.set_voice_preview_text(qtext(wanted));
  show_edited_status(v, window);
}

void voice_creation_field_edited(const VoicesContext& v, VoiceCreationController& c,
                                 ui::AppWindow& window) {
  // Only a field's own refusal is the edit's business: the answer of the last press to anything
  // else (no reference, the service failed) stands until the next press.
  if (c.job || c.pending ||
      !voices::field_refusal(static_cast<std::uint32_t>(window.get_voice_creation_state())))
    return;
  show_edited_status(v, window);
}

void create_voice(const VoicesContext& v, VoiceCreationController& c,
                  const VoiceCreationServices& services, ui::AppWindow& window) {
  if (!window.get_voice_creation_running() || window.get_translating() ||
      !window.get_voice_provider_qwen())
    return;
  if (c.job) return;
  if (c.pending) {
    retry_pending(v, c, services, window);
    return;
  }
  const auto form = read_form(window);
  std::expected<voices::PreparedCreation, voices::CreationRefusal> prepared;
  {
    auto settings = v.settings->lock();
    auto data = app::voice_data(*settings);
    prepared = voices::prepare_creation(data,
                                        creation_keys(v),
                                        form,
                                        prepared_reference(v, form.doubao_tab),
                                        app::voice_data_saver(*settings, services.save));
  }
  if (!prepared) {
    // The refusal answers this press: its line goes and comes back, so that a screen reader
    // hears it also when the press before was refused for the same reason.
    show_feedback(window, voices::creation_code::kNone);
    if (prepared.error().status) show_status(window, *prepared.error().status);
    show_feedback(window, prepared.error().code);
    return;
  }
  c.context = VoiceCreationController::JobContext{
      prepared->input.api_key, prepared->input.target, prepared->attempt_id, prepared->looks_up};
  const app::CreationTarget target = prepared->input.target;
  const bool looks_up = prepared->looks_up;
  auto started = services.start(std::move(prepared->input), services.connection);
  if (!started) {
    log::err("VELSOR_VOICES creation thread refused: {}", started.error().system_text);
    // Nothing was sent: a new attempt made nothing, an earlier one stays as unknown as it was.
    c.pending = voices::CompletedCreation{
        looks_up ? voices::vanished_job_failure()
                 : voices::CreationFailure{{}, voices::creation_code::kServiceFailed, false},
        target,
        c.context->attempt_id,
        true};
    // The press that records the attempt is asked for as for any result not saved, and the
    // person learns why nothing ran.
    show_feedback(
        window, voices::creation_code::kResultNotSaved, thread_refused_notice(started.error()));
    return;
  }
  c.job = std::move(*started);
  window.set_voice_creation_busy(true);
  // What an earlier attempt at this target showed (its voice ready) is not this attempt's.
  show_status(window, voices::CreationStatus{});
}

void creation_progress_tick(const VoicesContext& v, VoiceCreationController& c,
                            const VoiceCreationServices& services, ui::AppWindow* window) {
  // The window opens the form by itself; its opening is noticed here.
  const bool open = window != nullptr && window->get_voice_creation_running();
  if (open && !c.seen_open) open_voice_creation(v, c, *window);
  c.seen_open = open;

  if (!c.job) return;
  auto received = c.job->result.try_recv();
  if (!received && received.error() == chan::RecvError::empty) return;
  settle_job(v, c, services, window, std::move(received));
}

void finish_creation_at_quit(const VoicesContext& v, VoiceCreationController& c,
                             const VoiceCreationServices& services,
                             std::chrono::milliseconds limit) {
  if (!c.job) return;
  auto received = c.job->result.recv_timeout(limit);
  if (!received && received.error() == chan::RecvError::timeout) {
    // The thread is let go with the controller; the receipt saved before the upload stays
    // pending, which the next start reads as a result unknown.
    log::err("VELSOR_VOICES creation still under way at quit; its result is unknown");
    return;
  }
  // No one reads the window any more: the result is only recorded.
  settle_job(v, c, services, nullptr, std::move(received));
}

std::shared_ptr<VoiceCreationController> install_voice_creation(const VoicesContext& v,
                                                                ui::AppWindow& window,
                                                                VoiceCreationServices services) {
  auto c = std::make_shared<VoiceCreationController>();
  auto shared = std::make_shared<const VoiceCreationServices>(std::move(services));
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_voice_form_provider_changed([v, c, weak] {
    if (auto* w = weak.upgrade()) voice_creation_form_changed(v, *c, *w);
  });
  // Reading the form's flags changes nothing: the slot's status comes from the voice library.
  window.on_voice_creation_poll([weak] { (void)weak.upgrade(); });
  window.on_create_voice([v, c, shared, weak] {
    if (auto* w = weak.upgrade()) create_voice(v, *c, *shared, *w);
  });
  window.on_reset_voice_preview_text([v, c, weak] {
    if (auto* w = weak.upgrade()) voice_creation_form_changed(v, *c, *w);
  });
  // The texts that leave the target as it was; the identifier and the language raise
  // `voice_form_provider_changed` above.
  for (auto changed : {&ui::AppWindow::voice_slot_id_changed,
                       &ui::AppWindow::voice_reference_text_changed,
                       &ui::AppWindow::voice_preview_text_changed}) {
    QObject::connect(&window, changed, &window, [v, c, weak] {
      if (auto* w = weak.upgrade()) voice_creation_field_edited(v, *c, *w);
    });
  }
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [v, c, shared, weak] {
    creation_progress_tick(v, *c, *shared, weak.upgrade());
  });
  timer->start(kCreationPollPeriod);
  // With the timer as its context, the wait ends with the controllers' timer.
  QObject::connect(
      QCoreApplication::instance(), &QCoreApplication::aboutToQuit, timer, [v, c, shared] {
        finish_creation_at_quit(v, *c, *shared);
      });
  return c;
}

void install_voice_creation(const VoicesContext& v, ui::AppWindow& window) {
  install_voice_creation(
      v, window, VoiceCreationServices{settings_saver(v.settings_store), v.enrollment});
}

}  // namespace velsor::program
