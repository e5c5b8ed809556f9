#pragma once
// The service of an archived session. The archive stores it as a text ("{access} · {model}" for
// a meeting, "{model} · {access}" for a venue, or a short service name in older files), which
// stays as it is so that stored files stay readable; the program reads that text into typed
// values, and the history renders those in the window's language. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/app/archive_records.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::app {

// The service of a new session of `mode`, in that mode's order.
ArchivedService archived_service(SessionMode mode, ServiceAccess access,
                                 provider_wire::ProviderKind provider);
// The text the file stores for a service: the unknown text as it was read, else the parts it
// knows, spelt as they were read.
std::string stored_text_of(const ArchivedService& service);
// The text a session of `mode` stores for its service.
std::string stored_service_text(SessionMode mode, ServiceAccess access,
                                provider_wire::ProviderKind provider);
// The typed service of a stored text; a text with any part this build does not know is kept
// whole in `unknown`.
ArchivedService read_service_text(std::string_view stored);
// The service as the history shows it: "{service} · {access}" in the reader's language, the
// parts it knows, or the stored text as it is.
std::string service_display_text(const ArchivedService& service, bool english);

}  // namespace velsor::app
