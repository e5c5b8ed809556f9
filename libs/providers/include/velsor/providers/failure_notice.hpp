#pragma once
// What a person reads of a failed translation: a typed notice, never the failure's own words,
// so that no internal detail reaches the window. Pure; any thread.
#include <string_view>

#include "velsor/providers/engine_error.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::providers {

// The notice the failing code made; else, for a missing key, its own notice; else the notice
// of the failure's code of the service or of the managed run ("RTC_SESSION_LIMIT",
// "INSUFFICIENT_BALANCE"); else a proxy's refusal of the person; else the generic network
// message.
texts::Notice failure_notice(const EngineError& error);

// An HTTP proxy's refusal of the person (its 407 or 403), in the program's own words ("HTTP proxy
// refused CONNECT (status 407)"): trying again sends the same credential, so the refusal itself
// is what a person can act on. No notice for any other failure.
texts::Notice proxy_refusal_notice(const EngineError& error);

// The notice of one code of the service or of a managed run, or none for a code that has no
// notice of its own.
texts::Notice code_notice(std::string_view code);

}  // namespace velsor::providers
