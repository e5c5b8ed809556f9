/*
 * Turns an I/O error into a notice, handing the text builder the credential redactor.
 */
#include "velsor/app/io_notice.hpp"

#include "velsor/provider-wire/redact.hpp"

namespace velsor::app {

texts::Notice io_error_notice(const platform::IoError& error) {
  return texts::io_error_notice(error, provider_wire::redact_credentials);
}

}  // namespace velsor::app
