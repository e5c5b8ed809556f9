/*
 * Turns provider language lists and a chosen route into the rows, index lists and chip offsets of
 * a language picker, and builds the start-up labels with their log line. For one provider,
 * single_list_language_models fetches the list, has it turned into rows with a position per usable
 * side, and derives the index lists, picks and chip offsets from those rows. The Qwen path works
 * with two lists, one for sources and one for targets, and places the four codes of a route in
 * them. No state is kept between calls.
 */
#include "velsor/catalog/language_pickers.hpp"

#include <fmt/format.h>
#include "constant_data.hpp"
#include "velsor/catalog/service_names.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velsor::catalog {
namespace {

// Row position of the third chip, which starts a new group.
constexpr std::size_t kThirdChipIndex = 2;

using detail::fatal_constant_data;

// The reference points into the constant LANGUAGES table, so it stays valid after the call. The
// dereference relies on fatal_constant_data not returning.
const LanguageInfo& catalogued(std::string_view code, std::string_view what) {
  const LanguageInfo* row = find_language(code);
  // The constant lists hold only catalogued codes; anything else is a fault of the lists.
  if (row == nullptr) fatal_constant_data(what);
  return *row;
}

// Gives -1 for a code that is not in the list, so callers can tell absent from the first entry.
std::int32_t position_in(std::span<const std::string_view> list, std::string_view code) {
  const auto it = std::find(list.begin(), list.end(), code);
  return it == list.end() ? -1 : static_cast<std::int32_t>(it - list.begin());
}

// Unlike the overload above, a missing value gives 0, also for an empty list. The result alone
// therefore does not prove that the value was found.
std::int32_t position_in(const std::vector<std::int32_t>& list, std::int32_t value) {
  const auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? 0 : static_cast<std::int32_t>(it - list.begin());
}

}  // namespace

std::vector<LanguageOption> language_option_rows(std::span<const std::string_view> codes,
                                                 std::string_view source, std::string_view target,
                                                 provider_wire::ProviderKind provider) {
  std::vector<LanguageOption> rows;
  rows.reserve(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const LanguageInfo& info = catalogued(codes[i], "catalogued speech language");
    const auto position = static_cast<std::int32_t>(i);
    LanguageOption row{info.chinese_name, info.code, info.english_name, info.native_name};
    // The equality test is needed because provider_supports_pair refuses equal codes, and without
    // it the current target would lose its own row. Other codes must work in both directions: with
    // Qwen and zh to ja, yue is usable on neither side, since yue to zh is taken but zh to yue is
    // not.
    if (info.code == target || provider_supports_both_ways(provider, info.code, target))
      row.source_position = position;
    if (info.code == source || provider_supports_both_ways(provider, source, info.code))
      row.target_position = position;
    rows.push_back(row);
  }
  return rows;
}

// Each chip gets the running offset as it stood before its own label's advance is added. For en,
// zh-Hans, ja in English, the offsets are 34, then 34 + 40 = 74, then 74 + 55 + 36 = 165, where 36
// is the extra gap before the third chip.
std::vector<float> language_chip_positions(std::span<const LanguageOption> rows, bool english,
                                           std::size_t start_index) {
  std::vector<float> positions;
  float running = kFirstChipPosition;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The start index counts the chips that stand before rows[0]. With 1 the gap falls before the
    // second row given here, and with 3 it is not added at all.
    if (i + start_index == kThirdChipIndex) running += kThirdChipExtra;
    positions.push_back(running);
    const std::string_view label = english ? rows[i].english_name : rows[i].chinese_name;
    running += label == rows[i].native_name ? kNativeLabelAdvance : kOtherLabelAdvance;
  }
  return positions;
}

// For Qwen this is the source list only; its target list is separate. The Doubao case leaves the
// switch, so a value outside the enum also gets the Doubao list.
std::span<const std::string_view> provider_language_list(provider_wire::ProviderKind provider) {
  switch (provider) {
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return gemini_languages();
    case provider_wire::ProviderKind::OpenAiTranslate:
      return openai_languages();
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return qwen_source_languages();
    case provider_wire::ProviderKind::DoubaoAst:
      break;
  }
  return doubao_languages();
}

SingleListModels single_list_language_models(provider_wire::ProviderKind provider,
                                             const LanguagePair& pair, bool english) {
  SingleListModels m;
  m.source = pair.source;
  m.target = pair.target;
  const auto list = provider_language_list(provider);
  m.rows = language_option_rows(list, m.source, m.target, provider);
  // The usable vectors run parallel to the rows, while the two lists hold only the usable row
  // positions and may be shorter or empty.
  for (const LanguageOption& row : m.rows) {
    if (row.source_position != -1) m.source_list.push_back(row.source_position);
    if (row.target_position != -1) m.target_list.push_back(row.target_position);
    m.source_usable.push_back(row.source_position != -1);
    m.target_usable.push_back(row.target_position != -1);
  }
  // A row is an index into the provider's list, and a pick is an index into the shorter list of
  // usable rows. For OpenAI with en to yue, the target row is -1 and the target pick becomes 0.
  m.source_row = position_in(list, m.source);
  m.target_row = position_in(list, m.target);
  m.source_pick = position_in(m.source_list, m.source_row);
  m.target_pick = position_in(m.target_list, m.target_row);
  m.chip_positions = language_chip_positions(m.rows, english, 0);
  return m;
}

QwenLanguageModels qwen_language_models(const MeetingLanguages& route) {
  QwenLanguageModels m;
  const auto sources = qwen_source_languages();
  const auto targets = qwen_target_languages();
  for (std::string_view code : sources)
    m.source_labels.push_back(catalogued(code, "catalogued Qwen language").native_name);
  for (std::string_view code : targets)
    m.target_labels.push_back(catalogued(code, "catalogued Qwen language").native_name);

  // Writes all five fields even when it returns false, so the second call for the preset replaces
  // everything the failed one left.
  auto place = [&](const MeetingLanguages& r) {
    m.codes = {r.speak().source, r.speak().target, r.listen().source, r.listen().target};
    m.speak_source = position_in(sources, m.codes[0]);
    m.speak_target = position_in(targets, m.codes[1]);
    m.listen_source = position_in(sources, m.codes[2]);
    m.listen_target = position_in(targets, m.codes[3]);
    return m.speak_source >= 0 && m.speak_target >= 0 && m.listen_source >= 0 &&
           m.listen_target >= 0;
  };
  // The stored route comes from a settings file a person can edit: a code Qwen does not take
  // gives the preset route rather than ending the program.
  if (!place(route)) {
    m.fell_back_to_preset = true;
    // The result needs no test, as zh and en stand in both Qwen lists.
    place(MeetingLanguages::zh_en());
  }
  return m;
}

UiLabels startup_ui_labels() {
  using texts::Notice;
  using texts::NoticeKind;
  return UiLabels{
      Notice(NoticeKind::speak_direction_label),
      Notice(NoticeKind::listen_direction_label),
      {model_name(provider_wire::ProviderKind::DoubaoAst),
       model_name(provider_wire::ProviderKind::GeminiLiveTranslate),
       model_name(provider_wire::ProviderKind::OpenAiTranslate),
       model_name(provider_wire::ProviderKind::QwenLiveTranslate)},
      {Notice(NoticeKind::setup_hint_meeting_devices),
       Notice(NoticeKind::setup_hint_meeting_speaker),
       Notice(NoticeKind::setup_hint_process_capture),
       Notice(NoticeKind::setup_hint_system_capture)},
  };
}

std::string log_ui_labels(const UiLabels& labels) {
  // The line names the labels as a Chinese window first shows them, whatever the window's
  // language: a reader of the log compares it across runs.
  const auto shown = [](const texts::Notice& notice) { return texts::render(notice, false); };
  // The provider order comes from startup_ui_labels: Doubao, Gemini, OpenAI, Qwen. Changing it
  // there changes this line too.
  return fmt::format("VELSOR_UI speak={} listen={} providers={},{},{},{}",
                     shown(labels.speak),
                     shown(labels.listen),
                     shown(labels.providers[0]),
                     shown(labels.providers[1]),
                     shown(labels.providers[2]),
                     shown(labels.providers[3]));
}

}  // namespace velsor::catalog
