#pragma once
// What a person reads of a failed translation: a typed notice, never the failure's own words,
// so that no internal detail reaches the window. Pure; any thread.
#include <string_view>

#include "velsor/providers/engine_error.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::providers {

// The notice the failing code made; else, for a missing key, its own notice; else the notice
// of the failure's code of the service or of the managed run ("RTC_SESSION_LIMIT",
// "INSUFFICIENT_BALANCE"); else the generic network message. A proxy's refusal of the person
// is a notice its failure carries (ws_proxy::proxy_refusal).
texts::Notice failure_notice(const EngineError& error);

// The notice of one code of the service or of a managed run, or none for a code that has no
// notice of its own.
texts::Notice code_notice(std::string_view code);

}  // namespace velsor::providers
