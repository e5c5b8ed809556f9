/*
 * Reconciles the stored language choice, the languages the next Start carries and the picker
 * models, and turns picks in the window into saved settings. A handler changes the settings under
 * their lock, and apply_from_window then derives the languages in force from them, ends the
 * running directions if those differ, and rebuilds the pickers. A signature of the settings that
 * matter lets the frequent timer calls return early. Where both locks are held, the settings are
 * locked before the active languages; keep that order. Notices and picker models are written after
 * both are released.
 */
#include "meeting/meeting_languages.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>
#include <array>
#include <span>
#include <utility>

#include "meeting/meeting_stop.hpp"
#include "velsor/catalog/language_pickers.hpp"
#include "velsor/core/log.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/pickers/window_models.hpp"

namespace velsor::program {

namespace meeting_languages {

namespace {

using catalog::LanguagePair;
using catalog::MeetingLanguages;

// Every provider but Qwen is handled as the Doubao family here.
bool is_qwen(const app::Settings& settings) {
  return settings.provider == provider_wire::ProviderKind::QwenLiveTranslate;
}

// Part of the signature as well as of the picker plan, so a change to or from one of these two
// voices rebuilds the pickers.
bool fixed_doubao_voice(const app::Settings& settings) {
  return settings.doubao_voice == run_voice::kDoubaoVoiceVv ||
         settings.doubao_voice == run_voice::kDoubaoVoiceJingqiang;
}

// Only equality matters; each value carries its length so that no two value lists read alike.
std::string signature(const app::Settings& settings, bool english) {
  // The dash stands for no stored Qwen languages; a stored set begins with the digits of a length,
  // so the two cannot be confused.
  std::string qwen = "-";
  if (const auto& q = settings.qwen_meeting_languages) {
    qwen = fmt::format("{}:{}{}:{}{}:{}{}:{}",
                       q->speak_input.size(),
                       q->speak_input,
                       q->speak_output.size(),
                       q->speak_output,
                       q->listen_input.size(),
                       q->listen_input,
                       q->listen_output.size(),
                       q->listen_output);
  }
  // With Doubao, another voice, direction zh-en, no Qwen set and a Chinese window this reads
  // false:false:5:zh-en-:false. The provider counts only as Qwen or not, so a switch between two
  // other providers does not cause a rebuild. The window's language is included so that switching
  // it does.
  return fmt::format("{}:{}:{}:{}{}:{}",
                     is_qwen(settings),
                     fixed_doubao_voice(settings),
                     settings.direction.size(),
                     settings.direction,
                     qwen,
                     english);
}

MeetingLanguages route_of(const LanguagePair& pair) {
  switch (pair.kind) {
    case catalog::PairKind::ZhEn:
      return MeetingLanguages::zh_en();
    case catalog::PairKind::EnZh:
      return MeetingLanguages::en_zh();
    case catalog::PairKind::Other:
      break;
  }
  return MeetingLanguages::custom(pair);
}

// Four catalogued codes as separate speak and listen pairs; none when one is not catalogued.
std::optional<MeetingLanguages> separate(const app::QwenMeetingLanguages& q) {
  // The pairs below take the codes of the catalogue entries, not the strings of q, which
  // apply_from_window passes as a temporary.
  const auto* a = catalog::find_language(q.speak_input);
  const auto* b = catalog::find_language(q.speak_output);
  const auto* c = catalog::find_language(q.listen_input);
  const auto* d = catalog::find_language(q.listen_output);
  if (!a || !b || !c || !d) return std::nullopt;
  return MeetingLanguages::per_direction({a->code, b->code}, {c->code, d->code});
}

// The codes resolve_pair may fall back on. Doubao leaves the switch and shares the last return
// with any value outside the enumeration.
std::span<const std::string_view> output_languages(provider_wire::ProviderKind provider) {
  switch (provider) {
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return catalog::gemini_languages();
    case provider_wire::ProviderKind::OpenAiTranslate:
      return catalog::openai_languages();
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return catalog::qwen_target_languages();
    case provider_wire::ProviderKind::DoubaoAst:
      break;
  }
  return catalog::doubao_languages();
}

bool listed(std::span<const std::string_view> list, std::string_view code) {
  for (const auto entry : list) {
    if (entry == code) return true;
  }
  return false;
}

// Looks at the speak direction only, so a separate listen pair is lost here; that suits the
// non-Qwen pickers, which show a single pair. Speak codes that make no valid pair become Chinese
// to English.
LanguagePair pair_of(const MeetingLanguages& languages) {
  const auto speak = languages.speak();
  return LanguagePair::make(speak.source, speak.target)
      .value_or(LanguagePair{catalog::PairKind::ZhEn, "zh", "en"});
}

// What the pickers show for `languages` under these settings.
struct PickerPlan {
  bool qwen = false;
  // Read for the non-Qwen pickers only; build_pickers ignores it when qwen is set.
  bool fixed = false;
  MeetingLanguages languages;
};

void build_pickers(ui::AppWindow& window, const PickerPlan& plan) {
  if (plan.qwen) {
    pickers::build_qwen_language_models(window, plan.languages);
  } else {
    pickers::build_language_models(
        window, provider_wire::ProviderKind::DoubaoAst, plan.fixed, pair_of(plan.languages));
  }
}

// The rows' language code, or nothing for a row that carries none.
std::optional<std::string> row_code(const ui::AppWindow& window, int row) {
  const QVariantList rows = window.get_meeting_language_rows();
  if (row < 0 || row >= rows.size()) return std::nullopt;
  // A missing "code" entry reads as an empty string through QVariant, so it is treated like an
  // empty code.
  const QString code = rows.at(row).toMap().value(QStringLiteral("code")).toString();
  if (code.isEmpty()) return std::nullopt;
  return code.toStdString();
}

void log_save_failure(std::string_view error) {
  log::err("VELSOR_SETTINGS language save failed: {}", error);
}

// A refused save leaves the pickers showing the languages in force: the next reconcile
// rebuilds them from the settings as they are. The notice is put up anew at each refused press,
// so that the screen reader answers the press again rather than only naming the languages left.
void show_failure(MeetingLanguageContext& context, ui::AppWindow& window) {
  window.show_status_notice({});
  window.show_status_notice(Notice(NoticeKind::language_save_failed));
  // No real signature is empty, so the handler's closing apply_from_window gets past its early
  // return and builds the pickers again.
  context.last_signature.clear();
}

}  // namespace

// Changes as little as it can: a pair that works both ways is kept, the source is replaced only
// when the provider does not list it, and the target only when the pair still fails. For example,
// an unlisted source with target en becomes Chinese with en, provided the provider translates
// those two both ways.
MeetingLanguages resolve_pair(provider_wire::ProviderKind provider,
                              const std::optional<MeetingLanguages>& route) {
  const auto speak = route.value_or(MeetingLanguages::zh_en()).speak();
  std::string s(speak.source);
  std::string t(speak.target);
  const bool gemini = provider == provider_wire::ProviderKind::GeminiLiveTranslate;
  const std::string chinese = gemini ? "zh-Hans" : "zh";
  // Must come before the checks below, since listed compares whole strings: a plain zh would not
  // match an entry zh-Hans.
  if (gemini) {
    for (auto* code : {&s, &t}) {
      if (*code == "zh") *code = "zh-Hans";
      if (*code == "pt") *code = "pt-BR";
    }
  }
  auto both_ways = [provider](std::string_view a, std::string_view b) {
    return catalog::provider_supports_both_ways(provider, a, b);
  };
  if (!both_ways(s, t)) {
    const auto list = output_languages(provider);
    if (!listed(list, s)) s = chinese;
    if (!both_ways(s, t)) {
      if (both_ways(s, "en")) {
        t = "en";
      } else if (both_ways(s, chinese)) {
        t = chinese;
      } else {
        // If no entry works with s, t keeps its value and LanguagePair::make has the last word,
        // with Chinese to English when it refuses.
        for (const auto entry : list) {
          if (both_ways(s, entry)) {
            t = std::string(entry);
            break;
          }
        }
      }
    }
  }
  if (auto pair = LanguagePair::make(s, t)) return route_of(*pair);
  return MeetingLanguages::zh_en();
}

app::QwenMeetingLanguages current_qwen_languages(const app::Settings& settings) {
  // Stored codes are normalised on each read, so callers get usable codes even before the
  // corrected set has been written back.
  if (settings.qwen_meeting_languages) return settings.qwen_meeting_languages->normalized();
  // A direction that does not parse counts as Chinese to English, so the four codes can be derived
  // from any text in the settings.
  const auto route =
      catalog::parse_language_route(settings.direction).value_or(MeetingLanguages::zh_en());
  const auto speak = route.speak();
  const auto listen = route.listen();
  app::QwenMeetingLanguages q;
  q.speak_input = std::string(speak.source);
  q.speak_output = std::string(speak.target);
  q.listen_input = std::string(listen.source);
  q.listen_output = std::string(listen.target);
  return q.normalized();
}

// Plans the languages, corrects the settings, then brings the active languages and the pickers
// into line. A refused save still returns true, so it does not hold up a start; only a vanished
// window returns false.
bool apply_from_window(MeetingLanguageContext& context, bool force) {
  auto* window = context.window.upgrade();
  if (window == nullptr) return false;
  const bool translating = window->get_translating();
  const bool english = window->get_english_ui();
  platform::IoResult<void> saved;
  bool fixed = false;
  std::optional<PickerPlan> rebuild;
  {
    auto settings = context.settings->lock();
    // The signature covers neither the active languages nor whether a meeting runs, so a meeting's
    // start or end alone does not get past the check below.
    const std::string before = signature(*settings, english);
    // Cheap while nothing changed: the timer calls this ten times a second.
    if (!force && before == context.last_signature) return true;

    PickerPlan plan{is_qwen(*settings), fixed_doubao_voice(*settings), MeetingLanguages::zh_en()};
    if (!force && translating) {
      // A running meeting keeps its languages.
      plan.languages = *context.active->lock();
    } else if (plan.qwen) {
      // After normalisation the four codes are Qwen's, and so catalogued.
      plan.languages =
          separate(current_qwen_languages(*settings)).value_or(MeetingLanguages::zh_en());
    } else {
      plan.languages = resolve_pair(provider_wire::ProviderKind::DoubaoAst,
                                    catalog::parse_language_route(settings->direction));
    }

    // Corrections go into a copy and are compared with the original, so the file is written only
    // when something really differs, not at each pass.
    app::Settings copy = *settings;
    if (!plan.qwen) {
      // Also rewrites the text in its standard form. While a meeting runs, an unforced pass writes
      // the meeting's own languages here, so a direction changed from elsewhere is set back to
      // them.
      copy.direction = catalog::format_language_route(plan.languages);
    } else if (copy.qwen_meeting_languages) {
      // Only a stored set is corrected. Codes derived from the direction are not written here, so
      // they go on following it until a slot is picked.
      copy.qwen_meeting_languages = current_qwen_languages(*settings);
    }
    if (copy.direction != settings->direction ||
        copy.qwen_meeting_languages != settings->qwen_meeting_languages) {
      saved = keep_for_run(*settings, std::move(copy), context.save);
      if (!saved) log_save_failure(saved.error().message);
      fixed = true;
    }
    {
      // changed ends the running directions, so it may run only on a real difference. An unforced
      // pass during a meeting planned with these same languages and therefore leaves the meeting
      // running.
      auto active = context.active->lock();
      if (*active != plan.languages) {
        context.changed();
        *active = plan.languages;
      }
    }
    // Taken again because the correction may have changed the direction; keeping the earlier value
    // would make the next timer call see a difference and do the work once more.
    auto now = signature(*settings, english);
    if (now != context.last_signature) {
      context.last_signature = std::move(now);
      // Copied out so that the pickers can be built after the locks are released. A forced pass
      // whose signature is unchanged leaves the pickers as they are.
      rebuild = plan;
    }
  }
  // The window is written with no lock held: a property change may run a handler that locks.
  // A fix the file refused is told as an unsaved direction is, until a save writes the file.
  if (fixed) show_settings_save(*window, saved);
  if (rebuild) build_pickers(*window, *rebuild);
  return true;
}

void pick(MeetingLanguageContext& context, int side, int row) {
  auto* window = context.window.upgrade();
  if (window == nullptr) return;
  if ((side != 0 && side != 1) || window->get_translating()) return;
  const auto code = row_code(*window, row);
  if (!code) return;
  bool failed = false;
  bool changed = false;
  {
    auto settings = context.settings->lock();
    // Qwen's languages are chosen one slot at a time.
    if (is_qwen(*settings)) return;
    // Resolved just as apply_from_window does it, so the side that was not picked keeps the
    // language the pickers show, not a raw setting that was never usable.
    const auto current = resolve_pair(provider_wire::ProviderKind::DoubaoAst,
                                      catalog::parse_language_route(settings->direction));
    const auto [s, t] = current.speak();
    std::optional<LanguagePair> next;
    // Picking the other side's language swaps the two.
    if (side == 1) {
      // With zh to en in force, picking ja on side 1 proposes zh to ja, while picking zh there
      // gives en to zh instead of a pair of zh with itself.
      next = *code != s ? LanguagePair::make(s, *code) : pair_of(current.swapped());
    } else {
      next = *code != t ? LanguagePair::make(*code, t) : pair_of(current.swapped());
    }
    // A pair Doubao cannot translate both ways is dropped here: nothing is saved, the languages in
    // force stay, and neither flag is set, so no notice is touched.
    if (next && catalog::provider_supports_both_ways(
                    provider_wire::ProviderKind::DoubaoAst, next->source, next->target)) {
      const auto languages = route_of(*next);
      if (auto written = save_changed(
              *settings,
              context.save,
              [&](app::Settings& s) { s.direction = catalog::format_language_route(languages); });
          !written) {
        failed = true;
        log_save_failure(written.error().message);
      } else {
        auto active = context.active->lock();
        // Runs only after the save succeeded, so a refused pick leaves the directions and the
        // active languages alone.
        context.changed();
        *active = languages;
        changed = true;
      }
    }
  }
  if (failed) {
    show_failure(context, *window);
  } else if (changed) {
    window->show_status_notice({});
    show_settings_written(*window);
  }
  // After a saved change the new direction shows in the signature, so this pass rebuilds the
  // pickers.
  apply_from_window(context, false);
}

void qwen_language_selected(MeetingLanguageContext& context, int slot, int index) {
  auto* window = context.window.upgrade();
  if (window == nullptr) return;
  if (slot < 0 || slot > 3 || window->get_translating()) return;
  // Even slots are inputs and odd slots outputs, so index must be looked up in the list that
  // slot's picker was filled from.
  const bool input_slot = slot % 2 == 0;
  const auto list =
      input_slot ? catalog::qwen_source_languages() : catalog::qwen_target_languages();
  bool failed = false;
  {
    auto settings = context.settings->lock();
    if (!is_qwen(*settings)) return;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return;
    // Starts from all four codes, so the first pick also stores the other three as they were
    // derived from the direction.
    auto languages = current_qwen_languages(*settings);
    const std::array<std::string*, 4> slots{&languages.speak_input,
                                            &languages.speak_output,
                                            &languages.listen_input,
                                            &languages.listen_output};
    *slots[static_cast<std::size_t>(slot)] = std::string(list[static_cast<std::size_t>(index)]);
    if (auto written =
            save_changed(*settings,
                         context.save,
                         [&](app::Settings& s) { s.qwen_meeting_languages = languages; });
        !written) {
      failed = true;
      log_save_failure(written.error().message);
    }
  }
  if (failed) {
    show_failure(context, *window);
  } else {
    window->show_status_notice({});
    show_settings_written(*window);
  }
  // Unlike pick, this handler does not touch the active languages itself. The saved slot changes
  // the signature, and this pass then calls changed and puts the new languages in force.
  apply_from_window(context, false);
}

// Works during a meeting too, unlike the other two pickers. It does not reconcile at the end: the
// direction is part of the signature, so the timer's next pass rebuilds the pickers.
void direction_selected(MeetingLanguageContext& context, int value) {
  auto* window = context.window.upgrade();
  if (window == nullptr) return;
  const bool en_zh = value == 1;
  platform::IoResult<void> saved;
  {
    auto settings = context.settings->lock();
    *context.active->lock() = en_zh ? MeetingLanguages::en_zh() : MeetingLanguages::zh_en();
    // Set before the save and not undone when the save fails, whereas pick leaves the change of
    // the settings to save_changed.
    settings->direction = en_zh ? "en-zh" : "zh-en";
    // The new direction stays in force for this run even when the file keeps the old one.
    saved = context.save(*settings);
    if (!saved) log::err("VELSOR_SETTINGS save failed: {}", saved.error().message);
    // Choosing a direction always ends the running meeting.
    context.changed();
  }
  window->set_translating(false);
  window->show_status_notice({});
  // A direction the file did not take is told, so that the next start's return to the old one
  // comes as no surprise.
  show_settings_save(*window, saved);
  window->show_session_status_text(Notice(NoticeKind::direction_changed));
}

}  // namespace meeting_languages

std::shared_ptr<MeetingLanguageContext> install_meeting_languages(const MeetingContext& mc,
                                                                  ui::AppWindow& window,
                                                                  SettingsSaver save,
                                                                  std::function<void()> changed) {
  // The handlers and the timer each hold a share of the context, so it lives as long as any of
  // them. The window is held weakly, and they do nothing once it is gone.
  auto context = std::make_shared<MeetingLanguageContext>();
  context->window = window.as_weak();
  context->settings = mc.settings;
  context->active = mc.languages;
  context->save = save ? std::move(save) : settings_saver(mc.settings_store);
  // The default copies a MeetingDirections, which holds references: the run markers and the
  // command path must outlive these handlers and the timer.
  context->changed =
      changed ? std::move(changed) : [d = mc.directions()] { stop_meeting_directions(d); };

  window.on_direction_selected(
      [context](int value) { meeting_languages::direction_selected(*context, value); });
  window.on_qwen_meeting_language_selected([context](int slot, int index) {
    meeting_languages::qwen_language_selected(*context, slot, index);
  });
  window.on_meeting_language_selected(
      [context](int side, int row) { meeting_languages::pick(*context, side, row); });
  window.on_apply_meeting_language_slot([context] {
    if (auto* w = context->window.upgrade()) {
      meeting_languages::pick(*context, 0, w->get_meeting_language_slot());
    }
  });
  // start_translation calls this before it reads the languages and gives up the start on false.
  // Being forced, it takes the settings' languages even if the window already says it is
  // translating, as it does after the start click.
  mc.apply_meeting_languages_forced = [context](ui::AppWindow&) {
    return meeting_languages::apply_from_window(*context, true);
  };

  // The signature is still empty, so this first pass always does the full work and fills the
  // pickers before the timer's first tick.
  meeting_languages::apply_from_window(*context, false);
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [context] {
    meeting_languages::apply_from_window(*context, false);
  });
  timer->start(kLanguageReconcilePeriod);
  return context;
}

}  // namespace velsor::program
