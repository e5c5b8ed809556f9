#pragma once
// What the window's meeting-language pickers and start-up labels hold: picker rows for the
// selected provider, their chip positions, the Qwen source and target lists, and the fixed
// labels start-up hands over. Pure; the window writes the results into its properties.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/catalog/languages.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::catalog {

struct LanguageOption {
  std::string_view chinese_name;
  std::string_view code;
  std::string_view english_name;
  std::string_view native_name;
  // The row's own position when usable against the current target (source side) or source
  // (target side), else -1.
  std::int32_t source_position = -1;
  std::int32_t target_position = -1;
};

// One row per code, in order; a row is usable on a side when it is the current code of the
// other side or the provider translates the pair both ways.
std::vector<LanguageOption> language_option_rows(std::span<const std::string_view> codes,
                                                 std::string_view source, std::string_view target,
                                                 provider_wire::ProviderKind provider);

// First chip's position, and how far a chip moves the next one (its label equals its native
// name, or not); the third chip is pushed further.
inline constexpr float kFirstChipPosition = 34.0F;
inline constexpr float kThirdChipExtra = 36.0F;
inline constexpr float kNativeLabelAdvance = 40.0F;
inline constexpr float kOtherLabelAdvance = 55.0F;

std::vector<float> language_chip_positions(std::span<const LanguageOption> rows, bool english,
                                           std::size_t start_index);

// The picker of Doubao, Gemini and OpenAI: one list for both sides.
struct SingleListModels {
  std::vector<LanguageOption> rows;
  std::vector<std::int32_t> source_list;  // row positions usable as source
  std::vector<std::int32_t> target_list;  // row positions usable as target
  std::int32_t source_row = -1;           // the source code's row (-1 when absent)
  std::int32_t target_row = -1;
  std::int32_t source_pick = 0;  // the source row's position within source_list (0 when absent)
  std::int32_t target_pick = 0;
  std::vector<float> chip_positions;
  std::vector<bool> source_usable;
  std::vector<bool> target_usable;
  std::string_view source;
  std::string_view target;
};

// The provider's list: Doubao zh and en, Gemini 79 codes, OpenAI 13, Qwen its source list.
std::span<const std::string_view> provider_language_list(provider_wire::ProviderKind provider);

SingleListModels single_list_language_models(provider_wire::ProviderKind provider,
                                             const LanguagePair& pair, bool english);

// The Qwen pickers: separate source and target lists, labelled with native names, and the
// positions of the four route codes.
struct QwenLanguageModels {
  std::vector<std::string_view> source_labels;
  std::vector<std::string_view> target_labels;
  std::array<std::string_view, 4> codes;  // speak source, speak target, listen source, target
  std::int32_t speak_source = 0;
  std::int32_t speak_target = 0;
  std::int32_t listen_source = 0;
  std::int32_t listen_target = 0;
  // A code outside Qwen's lists (an edited settings file) gave the preset route instead.
  bool fell_back_to_preset = false;
};

QwenLanguageModels qwen_language_models(const MeetingLanguages& route);

// ---- Start-up labels ----

// The labels start-up gives the window, each shown in the window's language.
struct UiLabels {
  texts::Notice speak;
  texts::Notice listen;
  std::array<texts::Notice, 4> providers;  // Doubao, Gemini, OpenAI, Qwen
  std::array<texts::Notice, 4> hints;
};

// The labels start-up gives the window.
UiLabels startup_ui_labels();
// Which providers are offered, in provider order.
inline constexpr std::array<bool, 4> kOfferedProviders = {true, false, false, true};
// "VELSOR_UI speak={} listen={} providers={},{},{},{}" with the labels in Chinese, printed once
// at start-up.
std::string log_ui_labels(const UiLabels& labels);

}  // namespace velsor::catalog
