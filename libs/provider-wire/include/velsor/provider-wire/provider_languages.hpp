#pragma once
// The language codes the Gemini and OpenAI live translations accept, in each service's own
// order. Constant data: any thread.
#include <span>
#include <string_view>

namespace velsor::gemini {

// The codes this service translates; the language catalogue shows them.
std::span<const std::string_view> languages();

}  // namespace velsor::gemini

namespace velsor::openai {

// The codes this service translates; the language catalogue shows them.
std::span<const std::string_view> languages();

}  // namespace velsor::openai
