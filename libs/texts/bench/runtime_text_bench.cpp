// Cost of one runtime text lookup through the shipped table: a text that matches a late, short
// row, a flagged row with a nested text, and a text that matches nothing (the whole scan); and
// the same as the interface shows it on this build (with the Linux counterparts).
#include <benchmark/benchmark.h>

#include "velsor/texts/runtime_text.hpp"

namespace {

using velsor::texts::RuntimeTextCatalog;
using velsor::texts::translate_runtime_text;

void BM_BuildCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RuntimeTextCatalog::build());
}
BENCHMARK(BM_BuildCatalogue);

void BM_Translate(benchmark::State& state, const char* text, bool to_english) {
  translate_runtime_text("保存", true, 0);  // build the shared catalogue outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(translate_runtime_text(text, to_english, 0));
}
BENCHMARK_CAPTURE(BM_Translate, short_row, "保存", true);
BENCHMARK_CAPTURE(BM_Translate, flagged_nested, "保存设置失败：余额不足，请充值后重试", true);
BENCHMARK_CAPTURE(BM_Translate, no_match, "这段文字不在表里，会原样返回", true);
BENCHMARK_CAPTURE(BM_Translate, english_to_chinese, "Speak queued: 12 s", false);

// What the interface shows on this build: in a Chinese interface on Linux a stored text is first
// matched for a counterpart and, when it has none, scanned again as English.
void BM_Show(benchmark::State& state, const char* text, bool english) {
  velsor::texts::show_runtime_text("保存", true);  // build the catalogue outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(velsor::texts::show_runtime_text(text, english));
}
BENCHMARK_CAPTURE(BM_Show, windows_text_in_chinese, "Windows 音频路由已就绪", false);
BENCHMARK_CAPTURE(BM_Show, windows_text_in_english, "Windows 音频路由已就绪", true);
BENCHMARK_CAPTURE(BM_Show, no_match_in_chinese, "这段文字不在表里，会原样返回", false);

}  // namespace
