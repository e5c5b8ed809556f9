/*
 * Decides whether an error counts as a lost connection: a network error does whatever its reason,
 * a protocol error only for the reasons listed below, and other kinds do not.
 */
#include "velsor/providers/connection_loss.hpp"

namespace velsor::providers {

bool is_connection_loss(const EngineError& error) {
  if (error.is_network()) return true;
  if (!error.is_protocol()) return false;
  switch (error.reason()) {
    case FailureReason::connection_lost:
    case FailureReason::write_timed_out:
    case FailureReason::speak_unavailable:
    case FailureReason::listen_unavailable:
      return true;
    default:
      return false;
  }
}

}  // namespace velsor::providers
