#pragma once
// Whether a failure means the direction's connection to the translation service is gone. Pure;
// any thread.
#include "velsor/providers/engine_error.hpp"

namespace velsor::providers {

// True for every network failure and for the protocol failures whose text is one of the lost
// connection's fixed texts (compared whole, byte for byte).
bool is_connection_loss(const EngineError& error);

}  // namespace velsor::providers
