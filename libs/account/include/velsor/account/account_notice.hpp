#pragma once
// What a person reads of a failed account action. The account service refuses with its own code
// and words ("{code}: {message}"), the account library with words of its own: the code is read
// as the protocol token it is, and never shown. Pure; any thread.
#include <string_view>

#include "velsor/texts/notice.hpp"

namespace velsor::account {

// The service's code that a refusal begins with, or empty when it carries none.
std::string_view refusal_code(std::string_view failure);

// The notice of a failed account action: a phone number that belongs to another account (on
// linking) has its own notice; the service's other refusals show its words without the code;
// the library's words are shown as they are. Credentials are the caller's to mask.
texts::Notice account_failure_notice(std::string_view failure);

// Whether the failure says that the phone number belongs to another account.
bool phone_taken(std::string_view failure);

// Whether an account or sign-in notice reports a failure, which the window draws in its error
// colour: every notice but those that report progress (waiting for the browser, sending or
// checking a code, syncing) or confirm what the person did (a code sent, signed in or out, an
// account linked, the browser opened again). The words of the service or of the account
// library are always a failure.
bool reports_failure(const texts::Notice& notice);

}  // namespace velsor::account
