#pragma once
// Writes what the catalogues give the window into its properties: the meeting-language
// picker models for the selected provider, and the labels start-up hands over. UI thread only
// (they write `AppWindow` properties).
#include "velsor/catalog/language_pickers.hpp"
#include "velsor/catalog/languages.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::pickers {

// Doubao, Gemini and OpenAI get one list for both pickers; Qwen is handed to
// `build_qwen_language_models` with the route the pair stands for. The fixed-Doubao-voice
// choice is taken for the caller's sake: which languages a provider serves does not depend on
// it. Chip positions follow the window's `english_ui`.
void build_language_models(ui::AppWindow& window, provider_wire::ProviderKind provider,
                           bool fixed_doubao_voice, const catalog::LanguagePair& pair);

// Qwen's separate source and target lists and the positions of the route's four codes (a code
// outside Qwen's lists gives the preset route).
void build_qwen_language_models(ui::AppWindow& window, const catalog::MeetingLanguages& route);

// The offered-provider flags, then the ten start-up texts in the window's language.
void apply_ui_labels(ui::AppWindow& window, const catalog::UiLabels& labels);

}  // namespace velsor::pickers
