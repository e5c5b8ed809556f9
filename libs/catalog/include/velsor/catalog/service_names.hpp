#pragma once
// The names of the translation services as a person reads them: the one table of the whole
// interface. A service goes by its short name wherever it is named (the picker's rows, the
// status header, the transcript's service error, the key dialog, the history rows); the model's
// full name appears where the program describes the model it runs (the picker's row detail, the
// account's price line). Any thread.
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::catalog {

texts::Notice service_name(provider_wire::ProviderKind service);
texts::Notice model_name(provider_wire::ProviderKind service);

}  // namespace velsor::catalog
