/*
 * Turns catalog data into Qt values and stores them on the window for the meeting language pickers
 * and the translated labels. Qwen gets separate source and target label lists for a route, while
 * the other providers share one list of rows, with index lists and usable flags for each side.
 * build_language_models chooses between the two and hands Qwen pairs to
 * build_qwen_language_models. Texts that depend on the interface language are made for the
 * language set at the time of the call, so a language change needs a new call.
 */
#include "velsor/pickers/window_models.hpp"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <span>
#include <string_view>

#include "velsor/texts/notice.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// A string_view has to become a QString that owns its characters. Other element types, here bool,
// float and int32, are wrapped in a QVariant as they are.
template <typename T>
QVariantList values(std::span<const T> items) {
  QVariantList list;
  list.reserve(static_cast<qsizetype>(items.size()));
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, std::string_view>)
      list.append(text(item));
    else
      list.append(QVariant::fromValue(item));
  }
  return list;
}

// A vector of bool packs its bits and has no contiguous bool array, so it cannot be viewed as a
// span and passed to values().
QVariantList flags(const std::vector<bool>& items) {
  QVariantList list;
  for (bool item : items) list.append(item);
  return list;
}

QVariantList option_rows(std::span<const catalog::LanguageOption> rows) {
  QVariantList list;
  for (const catalog::LanguageOption& row : rows) {
    list.append(QVariantMap{{"chinese_name", text(row.chinese_name)},
                            {"code", text(row.code)},
                            {"english_name", text(row.english_name)},
                            {"native_name", text(row.native_name)},
                            {"source_position", row.source_position},
                            {"target_position", row.target_position}});
  }
  return list;
}

// The two Chinese and English directions have routes of their own. Any other pair leaves the
// switch and becomes a custom route that carries the pair itself.
catalog::MeetingLanguages route_of(const catalog::LanguagePair& pair) {
  switch (pair.kind) {
    case catalog::PairKind::ZhEn:
      return catalog::MeetingLanguages::zh_en();
    case catalog::PairKind::EnZh:
      return catalog::MeetingLanguages::en_zh();
    case catalog::PairKind::Other:
      break;
  }
  return catalog::MeetingLanguages::custom(pair);
}

}  // namespace

void build_language_models(ui::AppWindow& window, provider_wire::ProviderKind provider,
                           bool /*fixed_doubao_voice*/, const catalog::LanguagePair& pair) {
  if (provider == provider_wire::ProviderKind::QwenLiveTranslate) {
    build_qwen_language_models(window, route_of(pair));
    return;
  }
  // The chosen rows, usable flags and index lists come from one call, so they belong to the same
  // row order. Replace them together, or a stored index may point at another language.
  const catalog::SingleListModels m =
      catalog::single_list_language_models(provider, pair, window.get_english_ui());
  window.set_meeting_picker_qwen_lists(false);
  window.set_meeting_picker_single_list(true);
  window.set_meeting_picker_source_row(m.source_row);
  window.set_meeting_picker_target_row(m.target_row);
  // The row the swap applies as the language the person speaks: the one the other side
  // speaks now.
  window.set_meeting_language_slot(m.target_row);
  window.set_meeting_picker_source_pick(m.source_pick);
  window.set_meeting_picker_target_pick(m.target_pick);
  window.set_meeting_picker_chip_positions(values(std::span<const float>(m.chip_positions)));
  window.set_meeting_picker_source_code(text(m.source));
  window.set_meeting_picker_target_code(text(m.target));
  // Both sides and the meeting-language handlers get the same rows, so a row number means the same
  // language in all three.
  const QVariantList rows = option_rows(m.rows);
  window.set_meeting_picker_source_rows(rows);
  window.set_meeting_picker_target_rows(rows);
  // The list the meeting-language handlers read a picked row's code from.
  window.set_meeting_language_rows(rows);
  window.set_meeting_picker_source_usable(flags(m.source_usable));
  window.set_meeting_picker_target_usable(flags(m.target_usable));
  window.set_meeting_picker_source_list(values(std::span<const std::int32_t>(m.source_list)));
  window.set_meeting_picker_target_list(values(std::span<const std::int32_t>(m.target_list)));
}

void build_qwen_language_models(ui::AppWindow& window, const catalog::MeetingLanguages& route) {
  const catalog::QwenLanguageModels m = catalog::qwen_language_models(route);
  window.set_meeting_picker_single_list(false);
  // This path also resets the per-route flag and the highlight, which the single-list path leaves
  // untouched.
  window.set_meeting_picker_per_route(false);
  window.set_meeting_picker_highlight(-1);
  window.set_qwen_source_labels(values(std::span<const std::string_view>(m.source_labels)));
  window.set_qwen_target_labels(values(std::span<const std::string_view>(m.target_labels)));
  window.set_qwen_speak_source(m.speak_source);
  window.set_qwen_speak_target(m.speak_target);
  window.set_qwen_listen_source(m.listen_source);
  window.set_qwen_listen_target(m.listen_target);
  window.set_qwen_route_codes(values(std::span<const std::string_view>(m.codes)));
  // Switched on last, so that whatever follows this flag finds the labels, rows and codes already
  // stored.
  window.set_meeting_picker_qwen_lists(true);
}

void apply_ui_labels(ui::AppWindow& window, const catalog::UiLabels& labels) {
  const bool english = window.get_english_ui();
  const auto shown = [english](const texts::Notice& notice) {
    return QString::fromStdString(texts::render(notice, english));
  };
  window.set_offered_providers(values(std::span<const bool>(catalog::kOfferedProviders)));
  window.set_speak_direction_label(shown(labels.speak));
  window.set_listen_direction_label(shown(labels.listen));
  // Providers and hints are matched by position alone. A new order in the catalog arrays must be
  // repeated here, or a name lands on the wrong provider.
  window.set_doubao_display_name(shown(labels.providers[0]));
  window.set_gemini_display_name(shown(labels.providers[1]));
  window.set_openai_display_name(shown(labels.providers[2]));
  window.set_qwen_display_name(shown(labels.providers[3]));
  window.set_setup_hint_meeting_devices(shown(labels.hints[0]));
  window.set_setup_hint_meeting_speaker(shown(labels.hints[1]));
  window.set_setup_hint_process_capture(shown(labels.hints[2]));
  window.set_setup_hint_system_capture(shown(labels.hints[3]));
}

}  // namespace velsor::pickers
