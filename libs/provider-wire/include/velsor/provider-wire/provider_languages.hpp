#pragma once
// The language codes the Gemini and OpenAI live translations accept, in each service's own
// order. Constant data: any thread.
#include <span>
#include <string_view>

namespace velsor::provider_wire::gemini {

// The codes this service translates; the language catalogue shows them.
std::span<const std::string_view> languages();

}  // namespace velsor::provider_wire::gemini

namespace velsor::provider_wire::openai {

// The codes this service translates; the language catalogue shows them.
std::span<const std::string_view> languages();

}  // namespace velsor::provider_wire::openai
