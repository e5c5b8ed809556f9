/*
 * Builds the rows, values and selected positions of the Qwen and Doubao voice pickers from the
 * settings and writes them into the window. build does the work without touching the window: fixed
 * rows come first, then saved clones, with labels and values appended in step so that one index
 * fits both. refresh writes the whole result, while show_labels builds it again and writes only
 * the texts.
 */
#include "velsor/pickers/voice_options.hpp"

#include <fmt/format.h>

#include <QVariantList>
#include <algorithm>
#include <array>

#include "velsor/texts/notice.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

using run_voice::is_builtin_doubao_voice;
using run_voice::kDoubaoVoiceJingqiang;
using run_voice::kDoubaoVoiceVv;
using run_voice::kQwenRealtimeVoice;

using texts::NoticeKind;

// The label is kept as a notice kind and rendered on each build, so the tables serve both
// interface languages.
struct VoiceRow {
  NoticeKind label;
  std::string_view value;
};

// Row order is the index the window uses. Real-time cloning has to stay last: qwen_voice_index
// skips the final row, and saved clones start right after it at index 7.
constexpr std::array<VoiceRow, 7> kQwenVoices = {{
    {NoticeKind::voice_qwen_tina, "Tina"},
    {NoticeKind::voice_qwen_serena, "Serena"},
    {NoticeKind::voice_qwen_cindy, "Cindy"},
    {NoticeKind::voice_qwen_ethan, "Ethan"},
    {NoticeKind::voice_qwen_raymond, "Raymond"},
    {NoticeKind::voice_qwen_harvey, "Harvey"},
    {NoticeKind::voice_clone_realtime, kQwenRealtimeVoice},
}};
constexpr std::int32_t kQwenRealtimeIndex = 6;

// The first row's empty value is what a settings voice that is not built in is matched to.
constexpr std::array<VoiceRow, 3> kDoubaoVoices = {{
    {NoticeKind::voice_clone_realtime, ""},
    {NoticeKind::voice_doubao_vv, kDoubaoVoiceVv},
    {NoticeKind::voice_doubao_jingqiang, kDoubaoVoiceJingqiang},
}};

std::string label(NoticeKind kind, bool english) {
  return texts::render(texts::Notice(kind), english);
}

QVariantList to_list(const std::vector<std::string>& texts) {
  QVariantList list;
  for (const std::string& text : texts) list.push_back(QString::fromStdString(text));
  return list;
}

// A chosen saved Doubao clone is what a Doubao run speaks with: the picker lists it after the
// built-in voices and selects it, or selects nothing once it is no longer saved. The picker
// offers no other saved clone; those are chosen in the voice library, which asks first for a
// postpaid one.
void list_chosen_doubao_clone(const app::Settings& settings, std::string_view prefix,
                              VoiceOptions& options) {
  if (settings.selected_doubao_clone.empty()) return;
  // Cleared before the lookup, so a chosen clone that is no longer saved does not show as the
  // service default either.
  options.doubao_service_default = false;
  const auto* saved =
      app::find_doubao_clone(settings.doubao_clones, settings.selected_doubao_clone);
  if (saved == nullptr) {
    options.doubao_index = -1;
    return;
  }
  options.doubao_labels.push_back(fmt::format("{} · {}", prefix, saved->name));
  options.doubao_values.push_back(saved->voice.speaker_id);
  // The clone was just appended, so the last position is its own: after the three built-in rows it
  // is index 3.
  options.doubao_index = static_cast<std::int32_t>(options.doubao_values.size() - 1);
}

}  // namespace

// The name is first mapped to the voice a run would speak with, so the picker and the run agree
// for unknown names. Row 0 is the fallback if the mapped name is not in the table.
int qwen_voice_index(std::string_view name) {
  const std::string_view effective = run_voice::qwen_system_voice(name);
  for (std::size_t i = 0; i < kQwenVoices.size() - 1; ++i)
    if (kQwenVoices[i].value == effective) return static_cast<int>(i);
  return 0;
}

VoiceOptions voice_options::build(const app::Settings& settings, bool english) {
  VoiceOptions options;
  for (const VoiceRow& row : kQwenVoices) {
    options.qwen_labels.push_back(label(row.label, english));
    options.qwen_values.emplace_back(row.value);
  }
  const std::string prefix = label(NoticeKind::voice_saved_prefix, english);
  // Walked backwards, so the clone stored last is listed first: clones {A, B} become row 7 for B
  // and row 8 for A.
  for (auto it = settings.qwen_clones.rbegin(); it != settings.qwen_clones.rend(); ++it) {
    options.qwen_labels.push_back(fmt::format("{} · {}", prefix, it->name));
    options.qwen_values.push_back(it->voice.voice_id);
  }
  // A selected clone outranks real-time cloning, which outranks the system voice. The search
  // starts behind the fixed rows, so a clone id is never matched to a system voice; without a
  // match the index stays -1.
  if (!settings.selected_qwen_clone.empty()) {
    options.qwen_index = -1;
    for (std::size_t i = kQwenVoices.size(); i < options.qwen_values.size(); ++i) {
      if (options.qwen_values[i] == settings.selected_qwen_clone) {
        options.qwen_index = static_cast<std::int32_t>(i);
        break;
      }
    }
  } else if (settings.qwen_realtime_clone) {
    options.qwen_index = kQwenRealtimeIndex;
  } else {
    options.qwen_index = qwen_voice_index(settings.qwen_voice);
  }
  options.qwen_realtime = settings.qwen_realtime_clone && settings.selected_qwen_clone.empty();

  // A stored voice that is not built in becomes the empty value and so selects row 0.
  const std::string_view effective =
      is_builtin_doubao_voice(settings.doubao_voice) ? std::string_view(settings.doubao_voice) : "";
  for (std::size_t i = 0; i < kDoubaoVoices.size(); ++i) {
    options.doubao_labels.push_back(label(kDoubaoVoices[i].label, english));
    options.doubao_values.emplace_back(kDoubaoVoices[i].value);
    if (kDoubaoVoices[i].value == effective) options.doubao_index = static_cast<std::int32_t>(i);
  }
  options.doubao_service_default = effective.empty();
  // Must follow the loop and the assignment above: it appends behind the built-in rows and
  // overrides both the index and the default flag.
  list_chosen_doubao_clone(settings, prefix, options);
  return options;
}

namespace {

// The pickers' rows as the window shows them, in the language `options` was built in.
void write_labels(ui::AppWindow& window, const VoiceOptions& options) {
  window.set_voice_modes(to_list(options.qwen_labels));
  window.set_voice_option_details(to_list(options.doubao_labels));
}

}  // namespace

// Rows and values are set before the indexes that point into them. Note the pairing:
// voice_option_ids takes the Qwen values and voice_option_labels the Doubao values.
void voice_options::refresh(ui::AppWindow& window, const app::Settings& settings) {
  const VoiceOptions options = build(settings, window.get_english_ui());
  write_labels(window, options);
  window.set_voice_option_ids(to_list(options.qwen_values));
  window.set_voice_option_labels(to_list(options.doubao_values));
  window.set_voice_mode_index(options.qwen_index);
  window.set_voice_option_index(options.doubao_index);
  window.set_voice_picker_enabled(options.qwen_realtime);
  window.set_voice_clone_available(options.doubao_service_default);
  window.set_voice_options_busy(false);
}

// The stored indexes stay right only while `settings` gives the same rows as at the last refresh;
// after a change to the voices, call refresh instead.
void voice_options::show_labels(ui::AppWindow& window, const app::Settings& settings) {
  write_labels(window, build(settings, window.get_english_ui()));
}

}  // namespace velsor::pickers
