#include "velsor/pickers/voice_options.hpp"

#include <fmt/format.h>

#include <QVariantList>
#include <algorithm>
#include <array>

#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

using run_voice::is_builtin_doubao_voice;
using run_voice::kDoubaoVoiceJingqiang;
using run_voice::kDoubaoVoiceVv;
using run_voice::kQwenRealtimeVoice;

struct VoiceRow {
  std::string_view chinese;
  std::string_view english;
  std::string_view value;
};

constexpr std::array<VoiceRow, 7> kQwenVoices = {{
    {"系统音色 · Tina · 甜美温暖", "System · Tina · Sweet, warm", "Tina"},
    {"系统音色 · Serena · 温柔", "System · Serena · Gentle", "Serena"},
    {"系统音色 · Cindy · 台湾口音", "System · Cindy · Taiwanese accent", "Cindy"},
    {"系统音色 · Ethan · 阳光", "System · Ethan · Sunny", "Ethan"},
    {"系统音色 · Raymond · 清亮", "System · Raymond · Clear", "Raymond"},
    {"系统音色 · Harvey · 低沉温和", "System · Harvey · Deep, mild", "Harvey"},
    {"实时克隆输入声音", "Clone input voice in real time", kQwenRealtimeVoice},
}};
constexpr std::int32_t kQwenRealtimeIndex = 6;

constexpr std::array<VoiceRow, 3> kDoubaoVoices = {{
    {"实时克隆输入声音", "Clone input voice in real time", ""},
    {"系统音色 · VV · 女声", "System · VV · Female", kDoubaoVoiceVv},
    {"系统音色 · 京腔侃爷 · 男声", "System · Jingqiangkanye · Male", kDoubaoVoiceJingqiang},
}};

constexpr std::string_view kSavedVoicePrefixZh = "我的预先音色";
constexpr std::string_view kSavedVoicePrefixEn = "My saved voice";

QVariantList to_list(const std::vector<std::string>& texts) {
  QVariantList list;
  for (const std::string& text : texts) list.push_back(QString::fromStdString(text));
  return list;
}

}  // namespace

int qwen_voice_index(std::string_view name) {
  for (std::size_t i = 0; i < kQwenVoices.size() - 1; ++i)
    if (kQwenVoices[i].value == name) return static_cast<int>(i);
  return 0;
}

VoiceOptions voice_options::build(const app::Settings& settings, bool english) {
  VoiceOptions options;
  for (const VoiceRow& row : kQwenVoices) {
    options.qwen_labels.emplace_back(english ? row.english : row.chinese);
    options.qwen_values.emplace_back(row.value);
  }
  const std::string_view prefix = english ? kSavedVoicePrefixEn : kSavedVoicePrefixZh;
  for (auto it = settings.qwen_clones.rbegin(); it != settings.qwen_clones.rend(); ++it) {
    options.qwen_labels.push_back(fmt::format("{} · {}", prefix, it->name));
    options.qwen_values.push_back(it->voice.voice_id);
  }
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

  const std::string_view effective =
      is_builtin_doubao_voice(settings.doubao_voice) ? std::string_view(settings.doubao_voice) : "";
  for (std::size_t i = 0; i < kDoubaoVoices.size(); ++i) {
    options.doubao_labels.emplace_back(english ? kDoubaoVoices[i].english
                                               : kDoubaoVoices[i].chinese);
    options.doubao_values.emplace_back(kDoubaoVoices[i].value);
    if (kDoubaoVoices[i].value == effective) options.doubao_index = static_cast<std::int32_t>(i);
  }
  options.doubao_service_default = effective.empty();
  return options;
}

void voice_options::refresh(ui::AppWindow& window, const app::Settings& settings) {
  const VoiceOptions options = build(settings, window.get_english_ui());
  window.set_voice_modes(to_list(options.qwen_labels));
  window.set_voice_option_ids(to_list(options.qwen_values));
  window.set_voice_option_details(to_list(options.doubao_labels));
  window.set_voice_option_labels(to_list(options.doubao_values));
  window.set_voice_mode_index(options.qwen_index);
  window.set_voice_option_index(options.doubao_index);
  window.set_voice_picker_enabled(options.qwen_realtime);
  window.set_voice_clone_available(options.doubao_service_default);
  window.set_voice_options_busy(false);
}

}  // namespace velsor::pickers
