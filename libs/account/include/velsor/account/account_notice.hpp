#pragma once
// Which account and sign-in notices report a failure. Pure; any thread.
#include "velsor/texts/notice.hpp"

namespace velsor::account {

// Whether an account or sign-in notice reports a failure, which the window draws in its error
// colour: every notice but those that report progress (waiting for the browser, sending or
// checking a code, syncing) or confirm what the person did (a code sent, signed in or out, an
// account linked, the browser opened again). The words of the service or of the account
// library are always a failure.
bool reports_failure(const texts::Notice& notice);

}  // namespace velsor::account
